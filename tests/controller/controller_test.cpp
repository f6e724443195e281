// SPDX-License-Identifier: MIT
// The controller with a recording view and a pty as COM1: what each handler
// sends, write for write, and what it asks the window to show.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/delay_controller.h"
#include "app/delay_engine.h"
#include "board/fpga_com_base.h"
#include "serial/simple232.h"
#include "tests/support/controller_link.h"
#include "tests/support/controller_rig.h"
#include "tests/support/pty_pair.h"
#include "tests/support/recording_view.h"
#include "tests/support/startup_writes.h"
#include "tests/support/wire_format.h"
#include "tests/support/write_log.h"

namespace zarn::test {
namespace {

using Rig = ControllerRig;

TEST(ControllerStartup, SendsTheSetUpAndShowsTheStartValues) {
    Rig r;
    r.controller.FormCreate();
    EXPECT_EQ(r.view.dialogs, 1);
    EXPECT_EQ(ToHex(r.log.writes), ToHex(StartupWrites()));
    const std::string all = r.log.Joined();
    EXPECT_EQ(ToHex(r.com1.ReadExactly(all.size())), ToHex(all));
    EXPECT_EQ(r.view.values, (std::vector<std::string>{"375 ms", "500 ms", "25 %"}));
    const std::vector<std::pair<TSlider, int>> placed = {
        {TSlider::Delay1, 625}, {TSlider::Delay2, 500}, {TSlider::Wet, 75}};
    EXPECT_EQ(r.view.placed, placed);
    EXPECT_EQ(r.controller.Engine().SweepPos(), 100);
    EXPECT_EQ(r.controller.Engine().SweepDirection(), 1);
    EXPECT_FALSE(r.controller.Moving());

    r.log.writes.clear();
    r.controller.FormCreate();  // runs once
    EXPECT_EQ(r.view.dialogs, 1);
    EXPECT_TRUE(r.log.writes.empty());
}

// A line that lags behind the start-up (the codec runs fill what the system
// may hold, as a USB adapter's FIFO does) still gets the whole stream: every
// delay update of the start-up reaches the board, none replaces another.
TEST(ControllerStartup, LaggingLineStillGetsTheWholeStartUpStream) {
    Rig r;
    const std::size_t filler = FillLeaving(r.com1, 300);
    ASSERT_GT(filler, 0u);
    r.controller.FormCreate();
    ASSERT_TRUE(LinkOf(r.controller).Port().Owing()) << "the line took the whole start-up";

    // The mute frame, a command of its own, waits in the link until the line
    // has taken the rest.
    std::string wire;
    const std::string want = std::string(filler, 'F') + Joined(StartupWrites());
    for (int i = 0; i < 2000 && wire.size() < want.size(); ++i) {
        LinkOf(r.controller).Port().TimerTick();
        wire += r.com1.ReadAvailable(2ms);
    }
    wire += r.com1.ReadAvailable();
    EXPECT_EQ(ToHex(r.log.writes), ToHex(StartupWrites()));
    ASSERT_EQ(wire.size(), want.size());
    EXPECT_EQ(ToHex(wire.substr(filler)), ToHex(want.substr(filler)));
}

TEST(ControllerStartup, CancelledDialogSendsNothingYetTheWindowWorks) {
    Rig r;
    r.view.cancelWhenUnscripted = true;
    r.controller.FormCreate();
    EXPECT_EQ(r.view.values, (std::vector<std::string>{"375 ms", "500 ms", "25 %"}));
    r.controller.btMuteClick();
    r.controller.tbDelay1Change(TSlider::Delay1, 0);
    r.controller.btMoveClick();
    r.controller.tmMainTimer();
    EXPECT_EQ(r.view.muteCaption, kUnmuteCaption);
    EXPECT_EQ(r.view.values[0], "1000 ms");
    EXPECT_TRUE(r.log.writes.empty());
    EXPECT_EQ(r.com1.ReadAvailable(), std::string());
}

// What the user does after start-up, one step at a time.
enum class Do { Mute, Reset, Move, Tick, Delay1Top, Delay2Bottom, WetTop };

struct ActionCase {
    const char* name;
    std::vector<Do> steps;
    std::function<Writes()> writes;  // everything sent after start-up
    const char* muteCaption;
    const char* moveCaption;
    bool delaysEnabled;
    std::vector<std::string> values;
};

const std::vector<std::string> kStartValues = {"375 ms", "500 ms", "25 %"};

// The sweep's first tick from its start (100, +1): position 101.
constexpr std::uint32_t kFirstSweep1 = 101;
constexpr std::uint32_t kFirstSweep2 = 255 - 101;

const ActionCase kActions[] = {
    {"MuteThenUnmute",
     {Do::Mute, Do::Mute},
     [] { return Append(wire::MuteWrites(true), wire::MuteWrites(false)); },
     kMuteCaption,
     kMoveCaption,
     true,
     kStartValues},
    {"MutedShowsUnmute",
     {Do::Mute},
     [] { return wire::MuteWrites(true); },
     kUnmuteCaption,
     kMoveCaption,
     true,
     kStartValues},
    {"ResetReloadsTheWindowsValues",
     {Do::Reset},
     [] { return wire::ProgramLoad(Program(), kStartDelay1, kStartDelay2, kStartWet); },
     kMuteCaption,
     kMoveCaption,
     true,
     kStartValues},
    {"MoveSendsNothingUntilTheTick",
     {Do::Move},
     [] { return Writes{}; },
     kMuteCaption,
     kStopCaption,
     false,
     kStartValues},
    {"OneSweepTick",
     {Do::Move, Do::Tick},
     [] { return wire::UpdateDelays(kFirstSweep1, kFirstSweep2, kStartWet); },
     kMuteCaption,
     kStopCaption,
     false,
     kStartValues},
    {"StopKeepsTheSweepDelaysForReset",
     {Do::Move, Do::Tick, Do::Move, Do::Tick, Do::Reset},
     [] {
         return Append(wire::UpdateDelays(kFirstSweep1, kFirstSweep2, kStartWet),
                       wire::ProgramLoad(Program(), kFirstSweep1, kFirstSweep2, kStartWet));
     },
     kMuteCaption,
     kMoveCaption,
     true,
     kStartValues},
    {"WetDuringTheSweepSendsTheSweepDelays",
     {Do::Move, Do::Tick, Do::WetTop},
     [] {
         return Append(wire::UpdateDelays(kFirstSweep1, kFirstSweep2, kStartWet),
                       wire::UpdateDelays(kFirstSweep1, kFirstSweep2, 16777216));
     },
     kMuteCaption,
     kStopCaption,
     false,
     {"375 ms", "500 ms", "100 %"}},
    {"Delay2AtTheBottomIsZero",
     {Do::Delay2Bottom},
     [] { return wire::UpdateDelays(kStartDelay1, 0, kStartWet); },
     kMuteCaption,
     kMoveCaption,
     true,
     {"375 ms", "0 ms", "25 %"}},
    {"Delay1AtTheTopIsOneSecond",
     {Do::Delay1Top},
     [] { return wire::UpdateDelays(48000, kStartDelay2, kStartWet); },
     kMuteCaption,
     kMoveCaption,
     true,
     {"1000 ms", "500 ms", "25 %"}},
};

class ControllerActionTest : public ::testing::TestWithParam<ActionCase> {};

TEST_P(ControllerActionTest, SendsAndShows) {
    const ActionCase& c = GetParam();
    Rig r;
    r.controller.FormCreate();
    r.com1.ReadAvailable();
    r.log.writes.clear();
    for (Do step : c.steps) {
        switch (step) {
            case Do::Mute:
                r.controller.btMuteClick();
                break;
            case Do::Reset:
                r.controller.btResetClick();
                break;
            case Do::Move:
                r.controller.btMoveClick();
                break;
            case Do::Tick:
                r.controller.tmMainTimer();
                break;
            case Do::Delay1Top:
                r.controller.tbDelay1Change(TSlider::Delay1, 0);
                break;
            case Do::Delay2Bottom:
                r.controller.tbDelay1Change(TSlider::Delay2, kDelaySliderMax);
                break;
            case Do::WetTop:
                r.controller.tbDelay1Change(TSlider::Wet, 0);
                break;
        }
        // A slider change held back while the line is busy goes out when its
        // timer fires; no event loop runs here, so fire it by hand.
        if (r.controller.SliderSendWaiting()) {
            r.controller.FlushSliderDelays();
        }
    }
    EXPECT_EQ(ToHex(r.log.writes), ToHex(c.writes()));
    const std::string all = r.log.Joined();
    EXPECT_EQ(ToHex(r.com1.ReadExactly(all.size())), ToHex(all));
    EXPECT_EQ(r.view.muteCaption, c.muteCaption);
    EXPECT_EQ(r.view.moveCaption, c.moveCaption);
    EXPECT_EQ(r.view.delaysEnabled, c.delaysEnabled);
    EXPECT_EQ(r.view.values, c.values);
}

INSTANTIATE_TEST_SUITE_P(Steps, ControllerActionTest, ::testing::ValuesIn(kActions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ControllerSliders, HeldBackChangeSendsOnlyTheLatestPositions) {
    Rig r;
    r.controller.FormCreate();
    r.log.writes.clear();
    // Start-up's 1,534 bytes keep the line busy for about 133 ms: the first
    // moves right after it wait, and only the last position goes out.
    r.controller.tbDelay1Change(TSlider::Delay1, 100);
    r.controller.tbDelay1Change(TSlider::Delay1, 200);
    r.controller.tbDelay1Change(TSlider::Delay1, 300);
    if (r.controller.SliderSendWaiting()) {
        r.controller.FlushSliderDelays();
    }
    ASSERT_GE(r.log.writes.size(), wire::kUpdateDelaysWrites);
    const Writes last = Writes(r.log.writes.end() - wire::kUpdateDelaysWrites, r.log.writes.end());
    EXPECT_EQ(ToHex(last), ToHex(wire::UpdateDelays(33600, kStartDelay2, kStartWet)));
    EXPECT_LE(r.log.writes.size(), 3 * wire::kUpdateDelaysWrites);
    EXPECT_FALSE(r.controller.SliderSendWaiting());
}

// The sweep changes what the board holds every tick; the status line follows
// at a reading pace, not at 100 redraws a second.
TEST(ControllerStatus, SweepRedrawsTheStatusLineAtAReadingPace) {
    Rig r;
    r.controller.FormCreate();
    r.controller.btMoveClick();
    const int before = r.view.StatusShown();
    const auto start = std::chrono::steady_clock::now();
    constexpr int kTicks = 50;
    for (int i = 0; i < kTicks; ++i) {
        r.controller.tmMainTimer();
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.view.status.rfind("board: ", 0), 0u) << r.view.status;
    // One at the start of the sweep, then one per interval that passed.
    const auto intervals = elapsed / kLiveStatusInterval;
    EXPECT_LE(r.view.StatusShown() - before, 2 + static_cast<int>(intervals));
}

// A screen reader hears the status line when the user or the connection
// changed it: the start, the sweep's start, the way back to the port line;
// never the sweep's figures moving on.
TEST(ControllerStatus, OnlyNewsIsAnnounced) {
    Rig r;
    r.controller.FormCreate();
    ASSERT_EQ(r.view.announced.size(), 1u);
    EXPECT_EQ(r.view.announced[0].rfind("COM1 ", 0), 0u) << r.view.announced[0];
    r.controller.btMoveClick();
    const int before = r.view.StatusShown();
    // Ticks until the sweep has redrawn the line a few times; bounded.
    constexpr int kRedraws = 3;
    constexpr int kMaxTicks = 2000;
    for (int i = 0; i < kMaxTicks && r.view.StatusShown() - before < kRedraws; ++i) {
        r.controller.tmMainTimer();
        std::this_thread::sleep_for(std::chrono::milliseconds(kMainTimerMs));
    }
    ASSERT_GE(r.view.StatusShown() - before, kRedraws);
    ASSERT_EQ(r.view.announced.size(), 2u);
    EXPECT_EQ(r.view.announced[1].rfind("board: ", 0), 0u) << r.view.announced[1];
    r.controller.btMoveClick();
    r.controller.btMuteClick();  // the line stays as it is: nothing to say
    EXPECT_EQ(r.view.announced.size(), 2u);
    r.controller.tbDelay1Change(TSlider::Delay1, kStartDelay1Position);
    r.controller.tbDelay1Change(TSlider::Delay2, kStartDelay2Position);
    ASSERT_EQ(r.view.announced.size(), 3u);
    EXPECT_EQ(r.view.announced[2], r.view.announced[0]);
}

}  // namespace
}  // namespace zarn::test
