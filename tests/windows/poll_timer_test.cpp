// SPDX-License-Identifier: MIT
// The timers on the Win32 message loop: their rate at Windows' default timer
// resolution, one-shots, and timers that go away in a tick.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "poll_timer.h"
#include "poll_timer_win.h"

namespace zarn::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Runs the message loop for `span`.
void RunFor(Clock::duration span) {
    const auto end = Clock::now() + span;
    TOneShotTimer wake([] {});
    wake.Start(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(span).count()));
    win::RunMessageLoop({}, [end] { return Clock::now() >= end; });
}

// 10 ms must mean 100 ticks a second, not SetTimer's 64; 3 s leave room for
// a late start and a tick lost at either end.
TEST(PollTimerWin, TenMillisecondTimerTicksOneHundredTimesASecond) {
    constexpr auto kSpan = 3s;
    int ticks = 0;
    TPollTimer timer(10, [&ticks] { ++ticks; });
    EXPECT_TRUE(timer.IsActive());
    EXPECT_EQ(timer.Interval(), 10);
    const auto start = Clock::now();
    RunFor(kSpan);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double rate = ticks / seconds;
    RecordProperty("ticks_per_second", std::to_string(rate));
    RecordProperty("high_resolution_timer", win::HighResolutionTimer() ? "yes" : "no");
    EXPECT_NEAR(rate, 100.0, 2.0) << ticks << " ticks in " << seconds << " s";
}

TEST(PollTimerWin, OneShotFiresOnceAfterItsDelayAndNotWhenStopped) {
    int fired = 0;
    int stoppedFired = 0;
    TOneShotTimer once([&fired] { ++fired; });
    TOneShotTimer stopped([&stoppedFired] { ++stoppedFired; });
    EXPECT_FALSE(once.IsActive());
    const auto start = Clock::now();
    Clock::time_point firedAt{};
    TOneShotTimer probe([] {});
    once.Start(30);
    stopped.Start(30);
    stopped.Stop();
    win::RunMessageLoop({}, [&] {
        if (fired == 1 && firedAt == Clock::time_point{}) {
            firedAt = Clock::now();
        }
        return Clock::now() - start > 300ms;
    });
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(stoppedFired, 0);
    EXPECT_FALSE(once.IsActive());
    EXPECT_GE(firedAt - start, 29ms);
}

// The controller drops its timers from inside handlers (a window closed in a
// tick): the loop must not touch them afterwards.
TEST(PollTimerWin, ATimerDestroyedByAnotherTickNeverFiresAgain) {
    int victimTicks = 0;
    auto victim = std::make_unique<TPollTimer>(10, [&victimTicks] { ++victimTicks; });
    TPollTimer killer(10, [&victim] { victim.reset(); });
    RunFor(200ms);
    const int after = victimTicks;
    RunFor(100ms);
    EXPECT_EQ(victim, nullptr);
    EXPECT_EQ(victimTicks, after);
}

TEST(PollTimerWin, QuitEndsTheLoopWithItsCode) {
    PostQuitMessage(7);
    EXPECT_EQ(win::RunMessageLoop({}), 7);
}

}  // namespace
}  // namespace zarn::test
