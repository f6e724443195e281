// SPDX-License-Identifier: MIT
// The simulator reads no faster than the line delivers, and no slower once the
// line is full: a reader that wakes late takes what the line carried meanwhile.
#include "sim/pacer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>

namespace zarn::sim::test {
namespace {

using Clock = Pacer::Clock;
using std::chrono::milliseconds;

constexpr double kRate = 11520;  // 115,200 baud 8N1
constexpr std::size_t kPlenty = 1 << 20;

std::size_t BytesIn(milliseconds t) {
    return static_cast<std::size_t>(kRate * static_cast<double>(t.count()) / 1000.0);
}

// A reader on a line that always has bytes waiting: from `from` to `to` it
// wakes every `step` and takes all it is allowed. Returns the bytes taken.
std::size_t ReadBusy(Pacer& pacer, Clock::time_point from, Clock::time_point to,
                     milliseconds step) {
    std::size_t total = 0;
    for (Clock::time_point t = from; t < to; t += step) {
        const std::size_t n = pacer.Allowance(t, kPlenty);
        pacer.Consumed(n, t);
        total += n;
    }
    return total;
}

enum class Before { Busy, Idle, RanDry, Stopped };

struct LateCase {
    const char* what;
    Before before;
    milliseconds late;
    std::size_t atLeast;
    std::size_t atMost;
};

TEST(Pacer, WhatAReaderMayTakeAfterWakingLate) {
    const LateCase cases[] = {
        // Not scheduled, or waiting for its disk, on a loaded machine: the line
        // carried on meanwhile.
        {"busy line, 300 ms late", Before::Busy, milliseconds(300), BytesIn(milliseconds(299)),
         BytesIn(milliseconds(301)) + 2},
        {"busy line, later than the busy bound", Before::Busy, milliseconds(5000),
         BytesIn(milliseconds(999)), BytesIn(milliseconds(1000)) + 2},
        // The line ran dry before the reader slept: only the UART's slack.
        {"idle line, 300 ms late", Before::Idle, milliseconds(300), 1,
         BytesIn(milliseconds(2)) + 2},
        // It waited for bytes: however full the line was, it ran dry first.
        {"waited 300 ms for bytes", Before::RanDry, milliseconds(300), 1,
         BytesIn(milliseconds(2)) + 2},
        // SIGSTOP, then SIGCONT.
        {"stood still for 10 s", Before::Stopped, milliseconds(10000), 1, 1},
    };
    for (const LateCase& c : cases) {
        SCOPED_TRACE(c.what);
        Pacer pacer(kRate);
        const Clock::time_point t0{};
        Clock::time_point t = t0 + milliseconds(100);
        ReadBusy(pacer, t0, t, milliseconds(1));
        if (c.before == Before::Idle) {
            const std::size_t allowed = pacer.Allowance(t, kPlenty);
            ASSERT_GT(allowed, 1U);
            pacer.Consumed(allowed - 1, t);  // the line had fewer bytes than allowed
        }
        t += c.late;
        if (c.before == Before::Stopped) {
            pacer.Stood(t);
        } else if (c.before == Before::RanDry) {
            pacer.RanDry();
        }
        const std::size_t allowed = pacer.Allowance(t, kPlenty);
        EXPECT_GE(allowed, c.atLeast);
        EXPECT_LE(allowed, c.atMost);
    }
}

// Across a late wake-up a full line loses no time: what the reader took from
// start to end is what the line carries in that time.
TEST(Pacer, FullLineKeepsItsRateThroughALateWakeUp) {
    Pacer pacer(kRate);
    const Clock::time_point t0{};
    std::size_t taken = ReadBusy(pacer, t0, t0 + milliseconds(1000), milliseconds(3));
    taken += ReadBusy(pacer, t0 + milliseconds(1400), t0 + milliseconds(2400), milliseconds(3));
    const std::size_t line = BytesIn(milliseconds(2400));
    EXPECT_GE(taken + BytesIn(milliseconds(4)), line);
    EXPECT_LE(taken, line + BytesIn(milliseconds(4)));
}

}  // namespace
}  // namespace zarn::sim::test
