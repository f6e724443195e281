// SPDX-License-Identifier: MIT
// The MIDI hub on a real controller, with a recording view and a pty as COM1:
// what a controller's bytes send to the board (the bytes of the same slider
// move), 14-bit pairs and batches, pickup, learn, and the feedback it gets
// back.
#include "midi/midi_hub.h"

#include <gtest/gtest.h>
#include <algorithm>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/delay_engine.h"
#include "tests/support/controller_rig.h"
#include "tests/support/startup_writes.h"
#include "tests/support/timer_events.h"
#include "tests/support/wire_format.h"

namespace zarn::test {
namespace {

using Clock = std::chrono::steady_clock;
using Placements = std::vector<std::pair<TSlider, int>>;

struct MidiRig : ControllerRig {
    MidiRig() {
        hub.OnSettingsChanged = [this] { ++saved; };
        hub.OnLearnChanged = [this](std::optional<TControl> l) { learnChanges.push_back(l); };
    }
    void Midi(const char* hex) { hub.Receive(FromHex(hex)); }
    // The feedback so far, as hex, and forgotten.
    std::string TakeSent() {
        std::string s = ToHex(sent);
        sent.clear();
        return s;
    }
    int Ms(TSlider slider) const {
        return (slider == TSlider::Wet ? kWetSliderMax : kDelaySliderMax) -
               controller.Position(slider);
    }
    // The window's own move: its handler, as the slider's change event runs it.
    void WindowMoves(TSlider slider, int value) {
        controller.CommandSlider(slider,
                                 (slider == TSlider::Wet ? kWetSliderMax : kDelaySliderMax) - value,
                                 TChangeSource::Window);
    }

    std::string sent;
    std::vector<Clock::time_point> sentAt;
    int saved = 0;
    std::vector<std::optional<TControl>> learnChanges;
    TMidiHub hub{controller, [this](const std::string& bytes) {
                     sent += bytes;
                     sentAt.push_back(Clock::now());
                 }};
};

// What the board gets from `act` on a started rig.
Writes BoardWrites(const std::function<void(MidiRig&)>& act) {
    MidiRig rig;
    rig.Start();
    act(rig);
    rig.Settle();
    return rig.log.writes;
}

struct MoveCase {
    const char* name;
    const char* midi;
    TSlider slider;
    int value;  // ms or percent
};

const MoveCase kMoveCases[] = {
    {"Delay1From7Bits", "B0 10 40", TSlider::Delay1, 504},
    {"Delay1ToTheEnd", "B0 10 7F", TSlider::Delay1, 1000},
    {"Delay2From14Bits", "B0 11 20 31 05", TSlider::Delay2, 250},
    {"Delay2ToZero", "B0 11 00", TSlider::Delay2, 0},
    {"WetUp", "B0 12 7F", TSlider::Wet, 100},
    {"Wet14Bits", "B0 12 40 32 01", TSlider::Wet, 50},
    {"WetDown", "B0 12 00", TSlider::Wet, 0},
};

// A knob's move and the window's move of the same slider to the same value
// give the board the same writes, and the window the same thumb.
TEST(MidiHub, ACcReachesTheBoardAsTheSameSliderMove) {
    for (const MoveCase& c : kMoveCases) {
        Placements placed;
        const Writes midi = BoardWrites([&](MidiRig& rig) {
            rig.hub.SetPickup(false);
            rig.Midi(c.midi);
            EXPECT_EQ(rig.Ms(c.slider), c.value) << c.name;
            placed = rig.view.placed;
        });
        const Writes window = BoardWrites([&](MidiRig& rig) {
            const int max = c.slider == TSlider::Wet ? kWetSliderMax : kDelaySliderMax;
            rig.view.PlaceSlider(c.slider, max - c.value);
            rig.controller.tbDelay1Change(c.slider, max - c.value);
        });
        EXPECT_EQ(ToHex(midi), ToHex(window)) << c.name;
        const int max = c.slider == TSlider::Wet ? kWetSliderMax : kDelaySliderMax;
        const Placements thumb = {{c.slider, max - c.value}};
        EXPECT_EQ(placed, thumb) << c.name;
    }
    // And against the wire format written out on its own.
    EXPECT_EQ(ToHex(BoardWrites([](MidiRig& rig) {
                  rig.hub.SetPickup(false);
                  rig.Midi("B0 10 40 30 05");
              })),
              ToHex(wire::UpdateDelays(24000, kStartDelay2, kStartWet)));
}

struct BatchCase {
    const char* name;
    std::vector<const char*> reads;
    int runs;
    int ms;
};

const BatchCase kBatchCases[] = {
    {"PairInOneBatchRunsOnce", {"B0 10 40 30 05"}, 1, 500},
    {"SeveralMovesRunTheLast", {"B0 10 10 10 20 10 40"}, 1, 504},
    {"RealTimeInsideDoesNotSplitIt", {"B0 10 F8 40 30 F8 05"}, 1, 500},
    {"PairAcrossBatchesRunsEach", {"B0 10 40", "B0 30 05"}, 2, 500},
    // Once a fine part came, an MSB alone sets the value with LSB 0.
    {"MsbAfterAPairIs14Bit", {"B0 10 40 30 05", "B0 10 7F"}, 2, 992},
    {"FineWithoutCoarseMovesNothing", {"B0 30 05"}, 0, 375},
};

TEST(MidiHub, ABatchRunsEachControlsLastValueOnce) {
    for (const BatchCase& c : kBatchCases) {
        MidiRig rig;
        rig.Start();
        rig.hub.SetPickup(false);
        int runs = 0;
        const int token = rig.controller.AddChangeObserver([&](TChangeName n, TChangeSource s) {
            runs += n == TChangeName::Delay1 && s == TChangeSource::Midi;
        });
        for (const char* read : c.reads) {
            rig.Midi(read);
        }
        EXPECT_EQ(runs, c.runs) << c.name;
        EXPECT_EQ(rig.Ms(TSlider::Delay1), c.ms) << c.name;
        rig.controller.RemoveChangeObserver(token);
    }
}

struct PickupStep {
    const char* midi;  // a controller's bytes, or none
    int windowMs;      // else the window moves Delay 1 here
    int ms;            // Delay 1 afterwards
};

struct PickupCase {
    const char* name;
    bool pickup;
    std::vector<PickupStep> steps;
};

// Delay 1 starts at 375 ms: 47.6 of 127, 6144 of 16383.
const PickupCase kPickupCases[] = {
    {"FarValueIsIgnored", true, {{"B0 10 64", 0, 375}, {"B0 10 50", 0, 375}}},
    {"NearTakesOver", true, {{"B0 10 64", 0, 375}, {"B0 10 32", 0, 394}, {"B0 10 64", 0, 787}}},
    {"JustTooFarThenJustNear", true, {{"B0 10 34", 0, 375}, {"B0 10 33", 0, 402}}},
    {"CrossingTakesOver", true, {{"B0 10 1E", 0, 375}, {"B0 10 46", 0, 551}}},
    {"CrossingDownward", true, {{"B0 10 70", 0, 375}, {"B0 10 10", 0, 126}}},
    {"CrossingWithinOneBatch", true, {{"B0 10 1E 10 46 10 50", 0, 630}}},
    {"TheFirstValueNeverCrosses", true, {{"B0 10 00", 0, 375}}},
    {"AnotherSourceDropsPickup",
     true,
     {{"B0 10 30", 0, 378}, {nullptr, 800, 800}, {"B0 10 31", 0, 800}, {"B0 10 65", 0, 795}}},
    {"AnotherSourceLeavingItAtTheKnobsValueKeepsIt",
     true,
     {{"B0 10 30", 0, 378}, {nullptr, 800, 800}, {nullptr, 378, 378}, {"B0 10 00", 0, 0}}},
    {"FourteenBitsNear", true, {{"B0 10 40 30 00", 0, 375}, {"B0 10 31 30 00", 0, 383}}},
    {"PickupOff", false, {{"B0 10 64", 0, 787}, {nullptr, 100, 100}, {"B0 10 00", 0, 0}}},
};

TEST(MidiHub, Pickup) {
    for (const PickupCase& c : kPickupCases) {
        MidiRig rig;
        rig.Start();
        rig.hub.SetPickup(c.pickup);
        int step = 0;
        for (const PickupStep& s : c.steps) {
            if (s.midi) {
                rig.Midi(s.midi);
            } else {
                rig.WindowMoves(TSlider::Delay1, s.windowMs);
            }
            EXPECT_EQ(rig.Ms(TSlider::Delay1), s.ms) << c.name << " step " << step;
            ++step;
        }
    }
}

// A delay the sweep holds is refused as the channel's set is; the knob waits
// for the control again.
TEST(MidiHub, ADelayWhileTheSweepRunsIsDroppedAndTheKnobWaits) {
    MidiRig rig;
    rig.Start();
    rig.Midi("B0 15 7F");
    ASSERT_TRUE(rig.controller.Moving());
    // The sweep's delays are a few ms, 0 of 127.
    ASSERT_TRUE(RunUntil([&] { return rig.controller.Engine().Delay1() < 1000; }));
    rig.Midi("B0 10 00");
    EXPECT_EQ(rig.controller.Position(TSlider::Delay1), kStartDelay1Position);
    rig.Midi("B0 15 00");
    ASSERT_FALSE(rig.controller.Moving());
    // The board holds the sweep's delay now, not the thumb's: the knob at
    // the thumb's 378 ms is far from it.
    rig.Midi("B0 10 30");
    EXPECT_EQ(rig.controller.Position(TSlider::Delay1), kStartDelay1Position);
    rig.Midi("B0 10 01");
    EXPECT_EQ(rig.Ms(TSlider::Delay1), 8);
}

TEST(MidiHub, ButtonsAreAbsoluteAndResetFiresOnItsEdge) {
    // One rig at a time records the board's writes.
    const Writes reset =
        BoardWrites([](MidiRig& r) { r.controller.CommandReset(TChangeSource::Window); });
    ASSERT_FALSE(reset.empty());
    MidiRig rig;
    rig.Start();
    rig.Midi("B0 14 7F");
    EXPECT_TRUE(rig.controller.Muted());
    rig.Midi("B0 14 40");  // 64 is on, and on it stays
    EXPECT_TRUE(rig.controller.Muted());
    rig.Midi("B0 14 3F");
    EXPECT_FALSE(rig.controller.Muted());
    rig.Midi("B0 14 7F 14 00");  // a pad's press and release in one read
    EXPECT_FALSE(rig.controller.Muted());
    rig.Settle();
    EXPECT_EQ(ToHex(rig.log.writes),
              ToHex(Append(wire::MuteWrites(true), wire::MuteWrites(false))));

    const std::pair<const char*, bool> presses[] = {{"B0 16 7F", true},
                                                    {"B0 16 7F", false},
                                                    {"B0 16 00", false},
                                                    {"B0 16 41", true},
                                                    {"B0 16 00 16 7F 16 00", true}};
    for (const auto& [midi, fires] : presses) {
        rig.log.writes.clear();
        rig.Midi(midi);
        rig.Settle();
        EXPECT_EQ(ToHex(rig.log.writes), fires ? ToHex(reset) : std::vector<std::string>{}) << midi;
    }
}

TEST(MidiHub, TheHintsNameEveryBindingFromTheStart) {
    MidiRig rig;
    const std::pair<TControl, const char*> notes[] = {
        {TControl::Delay1, "MIDI: CC 16/48, channel 1."},
        {TControl::Delay2, "MIDI: CC 17/49, channel 1."},
        {TControl::Wet, "MIDI: CC 18/50, channel 1."},
        {TControl::Mute, "MIDI: CC 20, channel 1."},
        {TControl::Move, "MIDI: CC 21, channel 1."},
        {TControl::Reset, "MIDI: CC 22, channel 1."}};
    for (const auto& [control, note] : notes) {
        const std::string& hint = rig.view.hints[control];
        EXPECT_TRUE(hint.ends_with(std::string(" ") + note)) << hint;
    }
}

TEST(MidiHub, LearnBindsTheNextCcAndMovesNothing) {
    MidiRig rig;
    rig.Start();
    rig.hub.Learn(TControl::Wet);
    EXPECT_EQ(rig.hub.Learning(), TControl::Wet);
    EXPECT_TRUE(rig.view.hints[TControl::Wet].ends_with(
        "MIDI: learning: move a knob, fader or key on the controller (Escape cancels)."));
    rig.Midi("93 3C 7F 83 3C 00");  // a slider takes no note
    EXPECT_EQ(rig.hub.Learning(), TControl::Wet);
    rig.Midi("B3 07 7F 07 10 07 00");  // the knob's whole turn in one read
    EXPECT_EQ(rig.hub.Learning(), std::nullopt);
    EXPECT_EQ(rig.hub.LearnedBinding(), (TMidiBinding{TMidiInput::ControlChange, 3, 7}));
    EXPECT_EQ(rig.hub.Settings().map.Get(TControl::Wet),
              (TMidiBinding{TMidiInput::ControlChange, 3, 7}));
    EXPECT_EQ(rig.Ms(TSlider::Wet), 25);
    EXPECT_EQ(rig.saved, 1);
    EXPECT_EQ(rig.learnChanges,
              (std::vector<std::optional<TControl>>{TControl::Wet, std::nullopt}));
    EXPECT_TRUE(rig.view.hints[TControl::Wet].ends_with(" MIDI: CC 7/39, channel 4."))
        << rig.view.hints[TControl::Wet];
    rig.Settle();
    EXPECT_TRUE(rig.log.writes.empty());
    rig.Midi("B3 07 21");  // near 25 %: it follows now
    EXPECT_EQ(rig.Ms(TSlider::Wet), 26);
    rig.Midi("B0 12 7F");  // the old binding is gone
    EXPECT_EQ(rig.Ms(TSlider::Wet), 26);
}

TEST(MidiHub, AButtonLearnsANoteAndTakesItFromAnotherControl) {
    MidiRig rig;
    rig.Start();
    rig.hub.Learn(TControl::Mute);
    rig.Midi("89 3C 00");  // a release binds nothing
    EXPECT_EQ(rig.hub.Learning(), TControl::Mute);
    rig.Midi("99 3C 64");
    EXPECT_EQ(rig.hub.Settings().map.Get(TControl::Mute), (TMidiBinding{TMidiInput::Note, 9, 60}));
    EXPECT_FALSE(rig.controller.Muted());
    rig.Midi("99 3C 64");
    EXPECT_TRUE(rig.controller.Muted());
    rig.Midi("99 3C 00");  // note-on at velocity 0 is the release
    EXPECT_FALSE(rig.controller.Muted());

    rig.hub.Learn(TControl::Move);
    rig.Midi("B0 10 40");  // Delay 1's CC
    EXPECT_EQ(rig.hub.Settings().map.Get(TControl::Move),
              (TMidiBinding{TMidiInput::ControlChange, 0, 16}));
    EXPECT_EQ(rig.hub.Settings().map.Get(TControl::Delay1), std::nullopt);
    EXPECT_FALSE(rig.view.hints[TControl::Delay1].find("MIDI:") != std::string::npos)
        << rig.view.hints[TControl::Delay1];
    EXPECT_FALSE(rig.controller.Moving());
    EXPECT_EQ(rig.saved, 2);
}

TEST(MidiHub, CancelAndForget) {
    MidiRig rig;
    rig.Start();
    rig.hub.Learn(TControl::Delay1);
    rig.hub.Learn(TControl::Delay2);  // learning another ends the first
    rig.hub.CancelLearn();
    EXPECT_EQ(rig.hub.LearnedBinding(), std::nullopt);
    EXPECT_EQ(rig.learnChanges, (std::vector<std::optional<TControl>>{
                                    TControl::Delay1, TControl::Delay2, std::nullopt}));
    EXPECT_TRUE(rig.view.hints[TControl::Delay2].ends_with(" MIDI: CC 17/49, channel 1."));
    EXPECT_EQ(rig.saved, 0);

    rig.hub.Forget(TControl::Delay1);
    EXPECT_EQ(rig.saved, 1);
    EXPECT_EQ(rig.view.hints[TControl::Delay1].find("MIDI:"), std::string::npos);
    rig.hub.SetPickup(false);
    rig.Midi("B0 10 00 30 00");
    EXPECT_EQ(rig.Ms(TSlider::Delay1), 375);
    EXPECT_EQ(rig.saved, 2);
    EXPECT_EQ(ParseMidiSettings(MidiSettingsJson(rig.hub.Settings())).settings, rig.hub.Settings());
}

TEST(MidiHub, FeedbackGoesOutAtOnceThenAtMostEveryInterval) {
    MidiRig rig;
    rig.Start();
    rig.WindowMoves(TSlider::Delay1, 500);  // 8192 of 16383
    EXPECT_EQ(rig.TakeSent(), "B0 10 40 B0 30 00");
    rig.WindowMoves(TSlider::Delay1, 250);  // 4096: within the interval, it waits
    rig.controller.CommandMute(true, TChangeSource::Window);
    EXPECT_EQ(rig.TakeSent(), "");
    rig.hub.FlushFeedback();
    EXPECT_EQ(rig.TakeSent(), "B0 14 7F B0 10 20 B0 30 00");
    rig.hub.FlushFeedback();
    EXPECT_EQ(rig.TakeSent(), "");
    // And the timer sends what waits without being asked.
    rig.WindowMoves(TSlider::Wet, 100);
    ASSERT_TRUE(RunUntil([&] { return !rig.sent.empty(); }));
    EXPECT_EQ(rig.TakeSent(), "B0 12 7F B0 32 7F");
    rig.controller.CommandReset(TChangeSource::Window);       // Reset shows nothing
    rig.controller.CommandMute(true, TChangeSource::Window);  // so it is already
    rig.hub.FlushFeedback();
    EXPECT_EQ(rig.TakeSent(), "");
}

TEST(MidiHub, ConnectedSendsEveryBoundValue) {
    MidiRig rig;
    rig.Start();
    rig.hub.Connected();
    EXPECT_EQ(rig.TakeSent(),
              "B0 14 00 B0 15 00 B0 10 30 B0 30 00 B0 11 40 B0 31 00 B0 12 20 B0 32 00");
    TMidiSettings s;
    s.map.Bind(TControl::Mute, {TMidiInput::Note, 9, 60});
    s.map.Forget(TControl::Delay2);
    s.map.Bind(TControl::Wet, {TMidiInput::ControlChange, 2, 40});  // no pair: 7 bits
    rig.hub.SetSettings(s);
    rig.controller.CommandMute(true, TChangeSource::Window);
    rig.TakeSent();
    rig.hub.Connected();
    EXPECT_EQ(rig.TakeSent(), "99 3C 7F B0 15 00 B0 10 30 B0 30 00 B2 28 20");
}

TEST(MidiHub, ConnectedBeforeStartUpSendsOnceItIsDone) {
    MidiRig rig;
    rig.hub.Connected();
    EXPECT_EQ(rig.TakeSent(), "");
    rig.Start();
    EXPECT_EQ(rig.TakeSent(),
              "B0 14 00 B0 15 00 B0 10 30 B0 30 00 B0 11 40 B0 31 00 B0 12 20 B0 32 00");
}

TEST(MidiHub, NothingIsEchoedToTheKnobThatMoved) {
    MidiRig rig;
    rig.Start();
    rig.hub.SetPickup(false);
    rig.Midi("B0 12 41");  // 51 %, which feedback would send as 8355, not the knob's 8320
    rig.Midi("B0 14 7F");
    EXPECT_EQ(rig.Ms(TSlider::Wet), 51);
    EXPECT_TRUE(rig.controller.Muted());
    rig.hub.FlushFeedback();
    EXPECT_EQ(rig.TakeSent(), "");
    // Another hand's change of the same control does go out.
    rig.WindowMoves(TSlider::Wet, 50);
    rig.hub.FlushFeedback();
    EXPECT_EQ(rig.TakeSent(), "B0 12 40 B0 32 00");
}

TEST(MidiHub, TheSweepsChangesGoOutAtMost25ASecond) {
    MidiRig rig;
    rig.Start();
    rig.controller.CommandSweep(true, TChangeSource::Window);
    EXPECT_EQ(rig.TakeSent(), "B0 15 7F");
    rig.sentAt.clear();
    // The sweep's delays are a few ms: small values of Delay 1 and Delay 2.
    ASSERT_TRUE(RunUntil([&] { return rig.sentAt.size() >= 6; }));
    const std::string sent = rig.TakeSent();
    EXPECT_NE(sent.find("B0 10 00 B0 30"), std::string::npos) << sent;
    EXPECT_NE(sent.find("B0 11 00 B0 31"), std::string::npos) << sent;
    for (std::size_t i = 1; i < rig.sentAt.size(); ++i) {
        EXPECT_GE(rig.sentAt[i] - rig.sentAt[i - 1], kFeedbackInterval - 1ms);
    }
    rig.controller.CommandSweep(false, TChangeSource::Window);
}

// The sweep's feedback goes out from its ticks: its own pace timer, due a
// tick after the 40 ms, never fires while the ticks keep their pace. A tick
// that came late (a loaded machine) may leave the timer first; that is its job.
TEST(MidiHub, TheSweepsFeedbackWakesTheLoopForNothingButItsTicks) {
    using Clock = std::chrono::steady_clock;
    MidiRig rig;
    rig.Start();
    std::vector<Clock::time_point> ticks;
    const int observer =
        rig.controller.AddChangeObserver([&](TChangeName name, TChangeSource source) {
            if (name == TChangeName::Delay1 && source == TChangeSource::Sweep) {
                ticks.push_back(Clock::now());
            }
        });
    rig.controller.CommandSweep(true, TChangeSource::Window);
    ASSERT_TRUE(RunUntil([&] { return !ticks.empty(); }));
    const TTimerEvents events;
    const std::size_t sent0 = rig.sentAt.size();
    ASSERT_TRUE(RunUntil([&] { return rig.sentAt.size() >= sent0 + 6; }));
    rig.controller.CommandSweep(false, TChangeSource::Window);
    rig.controller.RemoveChangeObserver(observer);
    // A fire between two ticks no further apart than two ticks' time.
    constexpr auto kOnPace = std::chrono::milliseconds(2 * kMainTimerMs);
    int onPace = 0;
    for (const Clock::time_point fired : events.Fired()) {
        const auto after = std::upper_bound(ticks.begin(), ticks.end(), fired);
        if (after != ticks.begin() && after != ticks.end() && *after - *(after - 1) <= kOnPace) {
            ++onPace;
        }
    }
    EXPECT_EQ(onPace, 0) << "the feedback's own timer fired between two ticks on time ("
                         << events.Count() << " fires in all)";
    // What the last tick left still goes out.
    rig.TakeSent();
    ASSERT_TRUE(RunUntil([&] { return !rig.TakeSent().empty(); }));
}

TEST(MidiHub, LearnAnnouncementsSayWhatHappened) {
    EXPECT_EQ(LearnAnnouncement(TControl::Delay1, true, std::nullopt),
              "Learning MIDI for Delay 1: move a knob, fader or key on the controller; Escape "
              "cancels.");
    EXPECT_EQ(LearnAnnouncement(TControl::Move, false, TMidiBinding{TMidiInput::Note, 9, 60}),
              "Move It ! is now on MIDI note 60, channel 10.");
    EXPECT_EQ(LearnAnnouncement(TControl::Mute, false, std::nullopt),
              "MIDI learn for Mute cancelled.");
}

}  // namespace
}  // namespace zarn::test
