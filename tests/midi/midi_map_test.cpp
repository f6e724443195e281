// SPDX-License-Identifier: MIT
// Which control a message moves, the default map, values both ways and the
// words a tooltip shows.
#include "midi/midi_map.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zarn::test {
namespace {

// Checks how a MIDI message finds its control and how values scale between the two sides. Fixed
// tables and small maps go through ControlFor, with Bind and Forget changing which control owns an
// input. ControlValue and MidiValue are tested apart from the map, first each way alone and then
// chained into a round trip. Channels count from 0 in messages and bindings but from 1 in the
// tooltip text.
constexpr TMidiInput kCcIn = TMidiInput::ControlChange;
constexpr TMidiInput kNoteIn = TMidiInput::Note;

// The message lists kind, channel, number and value in that order. An empty control means the
// message must move nothing.
struct ControlCase {
    TMidiMessage message;
    std::optional<TControl> control;
};

// The default map, on channel 1 (0 on the wire).
const ControlCase kDefaultCases[] = {
    {{TMidiKind::ControlChange, 0, 16, 5}, TControl::Delay1},
    {{TMidiKind::ControlChange, 0, 48, 5}, TControl::Delay1},  // the fine part
    {{TMidiKind::ControlChange, 0, 17, 5}, TControl::Delay2},
    {{TMidiKind::ControlChange, 0, 49, 5}, TControl::Delay2},
    {{TMidiKind::ControlChange, 0, 18, 5}, TControl::Wet},
    {{TMidiKind::ControlChange, 0, 50, 5}, TControl::Wet},
    {{TMidiKind::ControlChange, 0, 20, 127}, TControl::Mute},
    {{TMidiKind::ControlChange, 0, 21, 127}, TControl::Move},
    {{TMidiKind::ControlChange, 0, 22, 127}, TControl::Reset},
    {{TMidiKind::ControlChange, 0, 52, 127}, std::nullopt},  // buttons have no pair
    {{TMidiKind::ControlChange, 0, 53, 127}, std::nullopt},
    {{TMidiKind::ControlChange, 1, 16, 5}, std::nullopt},  // another channel
    {{TMidiKind::ControlChange, 0, 19, 5}, std::nullopt},
    {{TMidiKind::NoteOn, 0, 16, 5}, std::nullopt},  // a note is not the CC
};

TEST(MidiMap, DefaultMapControls) {
    const TMidiMap map = DefaultMidiMap();
    for (const ControlCase& c : kDefaultCases) {
        // EXPECT lets the loop go on after a failure, so the channel and number printed here are
        // what tells the failing row apart.
        EXPECT_EQ(map.ControlFor(c.message), c.control)
            << c.message.channel << " " << c.message.number;
    }
}

TEST(MidiMap, NotesAndTheirOffsReachTheNotesBinding) {
    TMidiMap map;
    map.Bind(TControl::Mute, {kNoteIn, 9, 60});
    EXPECT_EQ(map.ControlFor({TMidiKind::NoteOn, 9, 60, 100}), TControl::Mute);
    // The note-off finds the same binding as the note-on, so channel and number decide and the
    // velocity of 0 does not matter. A CC with the same channel and number still misses, because
    // the input kind differs.
    EXPECT_EQ(map.ControlFor({TMidiKind::NoteOff, 9, 60, 0}), TControl::Mute);
    EXPECT_EQ(map.ControlFor({TMidiKind::ControlChange, 9, 60, 127}), std::nullopt);
}

TEST(MidiMap, ABindingMovesFromTheControlThatHadIt) {
    TMidiMap map = DefaultMidiMap();
    // CC 16 belongs to Delay1 in the default map. Binding it to Wet leaves Delay1 with nothing,
    // and the fine part 16 + 32 = 48 goes along to Wet.
    map.Bind(TControl::Wet, {kCcIn, 0, 16});
    EXPECT_EQ(map.Get(TControl::Wet), (TMidiBinding{kCcIn, 0, 16}));
    EXPECT_EQ(map.Get(TControl::Delay1), std::nullopt);
    EXPECT_EQ(map.ControlFor({TMidiKind::ControlChange, 0, 48, 1}), TControl::Wet);
    map.Forget(TControl::Wet);
    // Forgetting Wet does not hand CC 16 back to Delay1.
    EXPECT_EQ(map.ControlFor({TMidiKind::ControlChange, 0, 16, 1}), std::nullopt);
}

TEST(MidiMap, AControlsOwnBindingComesBeforeAFinePart) {
    TMidiMap map = DefaultMidiMap();
    // CC 48 now has two claims: Mute's own binding and the fine part of Delay1's CC 16. The own
    // binding wins, and Delay1 still answers to CC 16.
    map.Bind(TControl::Mute, {kCcIn, 0, 48});
    EXPECT_EQ(map.ControlFor({TMidiKind::ControlChange, 0, 48, 1}), TControl::Mute);
    EXPECT_EQ(map.ControlFor({TMidiKind::ControlChange, 0, 16, 1}), TControl::Delay1);
}

// The fine part is the CC number plus 32, so 0 gives 32 and 31 gives 63. From 32 up there is none,
// and a button has none even on CC 20.
TEST(MidiMap, FineCcOnlyForASliderOnCc0To31) {
    EXPECT_EQ(FineCc(TControl::Delay1, {kCcIn, 0, 0}), 32);
    EXPECT_EQ(FineCc(TControl::Wet, {kCcIn, 3, 31}), 63);
    EXPECT_EQ(FineCc(TControl::Delay1, {kCcIn, 0, 32}), std::nullopt);
    EXPECT_EQ(FineCc(TControl::Mute, {kCcIn, 0, 20}), std::nullopt);
    EXPECT_EQ(FineCc(TControl::Mute, {kNoteIn, 0, 20}), std::nullopt);
}

// The value is in the slider's own unit, 0 to 1000 for a delay and 0 to 100 for Wet, while midi
// runs from 0 to max.
struct ValueCase {
    TControl slider;
    int midi;
    int max;
    int value;
};

const ValueCase kValueCases[] = {
    {TControl::Delay1, 0, 127, 0},          {TControl::Delay1, 127, 127, 1000},
    {TControl::Delay1, 64, 127, 504},                                    // 503.9 to the nearest
    {TControl::Delay2, 1, 127, 8},                                       // 7.87
    {TControl::Wet, 64, 127, 50},                                        // 50.39
    {TControl::Wet, 127, 127, 100},         {TControl::Wet, 1, 127, 1},  // 0.79
    {TControl::Delay1, 16383, 16383, 1000}, {TControl::Delay1, 8192, 16383, 500},
    {TControl::Delay1, 9, 16383, 1},  // 0.55 rounds up
    {TControl::Delay1, 8, 16383, 0},  // 0.49 rounds down
};

TEST(MidiValues, ControlValueToTheNearest) {
    for (const ValueCase& c : kValueCases) {
        // The result is midi times the slider's range over max, rounded: 8192 * 1000 / 16383 is
        // 500.03, so 500.
        EXPECT_EQ(ControlValue(c.slider, c.midi, c.max), c.value) << c.midi << "/" << c.max;
    }
}

TEST(MidiValues, MidiValueToTheNearest) {
    EXPECT_EQ(MidiValue(TControl::Delay1, 0, kMidi7Max), 0);
    EXPECT_EQ(MidiValue(TControl::Delay1, 1000, kMidi7Max), 127);
    EXPECT_EQ(MidiValue(TControl::Delay1, 375, kMidi7Max), 48);  // 47.6
    EXPECT_EQ(MidiValue(TControl::Wet, 25, kMidi7Max), 32);      // 31.75
    EXPECT_EQ(MidiValue(TControl::Wet, 100, kMidi14Max), 16383);
    // An exact half goes up.
    EXPECT_EQ(MidiValue(TControl::Delay2, 500, kMidi14Max), 8192);  // 8191.5
}

// The reason for 14 bits: each of the 1,001 delay positions has a MIDI value
// of its own that sends it back.
TEST(MidiValues, EveryDelayAndWetSurvivesTheRoundTripAt14Bits) {
    // One millisecond is about 16.4 steps of the 14-bit scale, so rounding cannot reach a
    // neighbour: 1 ms gives 16, which is 0.98 ms and rounds back to 1.
    for (int ms = 0; ms <= 1000; ++ms) {
        ASSERT_EQ(
            ControlValue(TControl::Delay1, MidiValue(TControl::Delay1, ms, kMidi14Max), kMidi14Max),
            ms);
    }
    for (int percent = 0; percent <= 100; ++percent) {
        ASSERT_EQ(
            ControlValue(TControl::Wet, MidiValue(TControl::Wet, percent, kMidi14Max), kMidi14Max),
            percent);
        // Wet has only 101 positions, so 7 bits are enough too: 1 percent gives 1.27, sent as 1,
        // which reads back as 0.79 and rounds to 1.
        ASSERT_EQ(
            ControlValue(TControl::Wet, MidiValue(TControl::Wet, percent, kMidi7Max), kMidi7Max),
            percent);
    }
}

// A value beyond either end gives that end of the other scale, so 200 of 127 is a full 1000 and -1
// is 0.
TEST(MidiValues, OutOfRangeIsClamped) {
    EXPECT_EQ(ControlValue(TControl::Delay1, 200, kMidi7Max), 1000);
    EXPECT_EQ(ControlValue(TControl::Delay1, -1, kMidi7Max), 0);
    EXPECT_EQ(MidiValue(TControl::Wet, 101, kMidi7Max), 127);
}

TEST(BindingText, AsTheTooltipShowsIt) {
    // The pair is shown only where a fine part exists: CC 40 is above 31 and Mute is a button, so
    // both show one number.
    EXPECT_EQ(BindingText(TControl::Delay1, {kCcIn, 0, 16}), "CC 16/48, channel 1");
    EXPECT_EQ(BindingText(TControl::Delay1, {kCcIn, 0, 40}), "CC 40, channel 1");
    EXPECT_EQ(BindingText(TControl::Mute, {kCcIn, 0, 20}), "CC 20, channel 1");
    EXPECT_EQ(BindingText(TControl::Mute, {kNoteIn, 9, 60}), "note 60, channel 10");
}

}  // namespace
}  // namespace zarn::test
