// SPDX-License-Identifier: MIT
// The timers on the Win32 message loop: their rate at Windows' default timer
// resolution, one-shots, and timers that go away in a tick.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "event_loop/poll_timer.h"
#include "event_loop/poll_timer_win.h"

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

// 10 ms must mean 10 ms, not SetTimer's 15.6. A loaded machine makes some
// ticks late, so the test takes the median gap between ticks: late ticks move
// it only when most of them are late.
TEST(PollTimerWin, TenMillisecondTimerTicksEveryTenMilliseconds) {
    constexpr int kTicks = 201;
    constexpr auto kMostTime = 60s;
    std::vector<Clock::time_point> at;
    TPollTimer timer(10, [&at] { at.push_back(Clock::now()); });
    EXPECT_TRUE(timer.IsActive());
    EXPECT_EQ(timer.Interval(), 10);
    const auto end = Clock::now() + kMostTime;
    win::RunMessageLoop(
        {}, [&] { return at.size() >= static_cast<std::size_t>(kTicks) || Clock::now() >= end; });
    ASSERT_EQ(at.size(), static_cast<std::size_t>(kTicks));
    std::vector<double> gaps;
    for (std::size_t i = 1; i < at.size(); ++i) {
        gaps.push_back(std::chrono::duration<double, std::milli>(at[i] - at[i - 1]).count());
    }
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    const double median = gaps[gaps.size() / 2];
    RecordProperty("median_gap_ms", std::to_string(median));
    RecordProperty("high_resolution_timer", win::HighResolutionTimer() ? "yes" : "no");
    EXPECT_GE(median, 9.0);
    EXPECT_LE(median, 12.0);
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
