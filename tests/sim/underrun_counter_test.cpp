// SPDX-License-Identifier: MIT
// The underrun count from the times a device asks for its blocks.
#include "sim/underrun_counter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarn::sim::test {
namespace {

using Clock = UnderrunCounter::Clock;
using us = std::chrono::microseconds;

constexpr int kRate = 48000;
constexpr std::size_t kBlock = 256;  // 5,333 us
constexpr std::size_t kFill = 4;     // blocks the device takes at once when it opens

struct UnderrunCase {
    const char* name;
    // Extra wait before the request of block k; the device asks on its own
    // clock otherwise (drift in parts per million).
    std::vector<std::pair<std::size_t, us>> pauses;
    std::vector<std::pair<std::size_t, us>> lateAndMadeUp;
    double driftPpm;
    us startWait;  // after the first fill
    std::uint64_t underruns;
    double silenceMs;
};

void PrintTo(const UnderrunCase& c, std::ostream* os) {
    *os << c.name;
}

class SimUnderrunCounter : public ::testing::TestWithParam<UnderrunCase> {};

TEST_P(SimUnderrunCounter, CountsTheTimesTheDeviceFellBehindItsClock) {
    const UnderrunCase& c = GetParam();
    UnderrunCounter counter(kRate);
    constexpr std::size_t kBlocks = 60 * kRate / kBlock;  // a minute
    const double period = 1e6 * kBlock / kRate * (1 + c.driftPpm * 1e-6);
    Clock::time_point start{};
    double shift = 0;  // the device's pauses so far, us
    for (std::size_t k = 0; k < kBlocks; ++k) {
        for (const auto& [at, pause] : c.pauses) {
            shift += at == k ? static_cast<double>(pause.count()) : 0;
        }
        // The device asks for block k once block k - kFill has played.
        double t = k < kFill ? 0 : static_cast<double>(k - kFill) * period + shift;
        t += k < kFill ? 0 : static_cast<double>(c.startWait.count());
        // A late request, and the next ones as soon as it is served.
        for (const auto& [at, late] : c.lateAndMadeUp) {
            const double due = static_cast<double>(at - kFill) * period + shift +
                               static_cast<double>(c.startWait.count()) +
                               static_cast<double>(late.count());
            if (k >= at && t < due) {
                t = due;
            }
        }
        counter.Block(kBlock, start + us(static_cast<std::int64_t>(t)));
    }
    EXPECT_EQ(counter.Count(), c.underruns);
    EXPECT_NEAR(counter.SilenceMs(), c.silenceMs, 0.05);
}

const UnderrunCase kUnderrunCases[] = {
    {"PlaysOn", {}, {}, 0, us(0), 0, 0},
    {"WaitsAfterItsFirstFill", {}, {}, 0, us(1'400'000), 0, 0},
    {"AFastClock", {}, {}, -100, us(0), 0, 0},
    {"ASlowClock", {}, {}, 100, us(0), 0, 0},
    {"ARequestLateByTwentyMsMadeUpAtOnce", {}, {{3000, us(20'000)}}, 0, us(0), 0, 0},
    {"OnePause", {{3000, us(3'000)}}, {}, 0, us(0), 1, 3.0},
    {"TwoPausesAndALateRequest",
     {{3000, us(1'300)}, {7000, us(5'200)}},
     {{5000, us(15'000)}},
     50,
     us(500'000),
     2,
     6.5},
    {"APauseTooShortToHear", {{3000, us(500)}}, {}, 0, us(0), 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, SimUnderrunCounter, ::testing::ValuesIn(kUnderrunCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zarn::sim::test
