// SPDX-License-Identifier: MIT
// Slider conversions, SetDelay/SetWet and the sweep, with no port open: commands are
// dropped, only the fields move. Needs neither a pty nor Qt.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <string>

#include "app/delay_engine.h"
#include "board/fpga_com_base.h"
#include "board/fpga_zarn.h"
#include "tests/engine/engine_state.h"

namespace zarn {
namespace {

// A single-precision number as mantissa m (2^23 <= m < 2^24) times 2^(e-23).
struct Single {
    // Zero only until NearestSingle fills it in; its results keep the leading bit set, so the
    // mantissa has a full 24 significant bits.
    std::uint64_t m = 0;
    // Zero or below in NearestSingle's results, since its ratios do not exceed 1.
    int e = 0;
};

// Round an integer to 24 significant bits, ties to even (as the FPU does).
std::uint64_t RoundTo24Bits(std::uint64_t x) {
    int bits = 0;
    for (std::uint64_t t = x; t != 0; t >>= 1) {
        ++bits;
    }
    // Numbers that already fit come back unchanged, zero among them, and the shift by drop - 1
    // below cannot go negative.
    if (bits <= 24) {
        return x;
    }
    const int drop = bits - 24;
    const std::uint64_t half = std::uint64_t{1} << (drop - 1);
    const std::uint64_t rest = x & ((std::uint64_t{1} << drop) - 1);
    std::uint64_t q = x >> drop;
    // A tie goes to the even neighbour: 2^24 + 1 has q = 2^23, which is even, and falls to 2^24,
    // while 2^24 + 3 has an odd q and rises to 2^24 + 4.
    if (rest > half || (rest == half && (q & 1))) {
        ++q;
    }
    // If the increment carried q up to 2^24, shifting back still gives the right number, so no
    // renormalising is needed here.
    return q << drop;
}

// The single nearest to n/d for 0 < n/d <= 1, by exact integer arithmetic.
Single NearestSingle(std::uint64_t n, std::uint64_t d) {
    Single s;
    // Lowers the exponent until n * 2^-e reaches d, which puts the ratio in [1, 2). For 678/1000
    // one step is enough, as 1356 >= 1000. With n = 0 the condition would stay true, so callers
    // must handle the zero end of a slider themselves.
    while ((n << -s.e) < d) {
        --s.e;
    }
    // The ratio is in [1, 2), so 23 further bits put the quotient in [2^23, 2^24), the range a
    // mantissa needs.
    const std::uint64_t num = n << (23 - s.e);
    s.m = num / d;
    const std::uint64_t r = num % d;
    // Compares twice the remainder with d, which decides above, below or exactly half without a
    // fraction.
    if (2 * r > d || (2 * r == d && (s.m & 1))) {
        ++s.m;
    }
    // Rounding up can carry the mantissa to 2^24; halving it and raising the exponent keeps the
    // same value in range.
    if (s.m == (std::uint64_t{1} << 24)) {
        s.m >>= 1;
        ++s.e;
    }
    return s;
}

// Adds no rounding of its own: m fits in 24 bits, so the cast is exact, and ldexp only moves the
// exponent.
float ToFloat(const Single& s) {
    return std::ldexp(static_cast<float>(s.m), s.e - 23);
}

// What a delay slider at p must give: seconds = single(1 - p/1000), then
// trunc(single(seconds * 48000)).
std::int32_t ExpectedDelaySamples(int p) {
    // The ratio is zero here, and NearestSingle would not leave its loop.
    if (p == kDelaySliderMax) {
        return 0;
    }
    const Single sec = NearestSingle(kDelaySliderMax - p, kDelaySliderMax);
    // The integer product is exact, so it is rounded once, just as one single-precision
    // multiplication rounds.
    const std::uint64_t scaled = RoundTo24Bits(sec.m * kSampleRate);
    // The value is scaled * 2^(e - 23), so the right shift drops the fraction. At p = 500, m is
    // 2^23 and e is -1: 2^23 * 48000 >> 24 = 24000.
    return static_cast<std::int32_t>(scaled >> (23 - sec.e));
}

// Wet: fraction = single(1 - p/100); x 2^24 is exact, so only the truncation acts.
std::int32_t ExpectedWet(int p) {
    if (p == kWetSliderMax) {
        return 0;
    }
    const Single f = NearestSingle(kWetSliderMax - p, kWetSliderMax);
    // m * 2^(e - 23) times 2^24 is m * 2^(e + 1). Position 0 shifts left by 1 to 16777216;
    // position 75 has e = -2 and shifts right by 1 to 4194304.
    const int shift = f.e + 1;
    return static_cast<std::int32_t>(shift >= 0 ? f.m << shift : f.m >> -shift);
}

// Holds a whole engine on a link that is not connected, so the tests read results from the
// engine's own getters instead of from sent bytes.
class EngineWithoutPort : public ::testing::Test {
  protected:
    EngineWithoutPort() { device.SetAddress(kZarnAddress); }

    std::int32_t DelayAt(int p) {
        engine.SetDelay(1, DelaySliderSeconds(p));
        return engine.Delay1();
    }
    std::int32_t WetAt(int p) {
        engine.SetWet(WetSliderFraction(p));
        return engine.Wet();
    }

    // The order matters: members are built from top to bottom, and each of the next two is built
    // from the one above it.
    TFPGACOMBase link;
    TFPGAZarn device{link};
    TDelayEngine engine{device};
};

struct SliderCase {
    // True runs the position through the delay conversion, false through the wet one.
    bool delay;
    int position;
    // Samples for a delay, or a fraction scaled so that 2^24 is full for wet.
    std::int32_t result;
};

class SliderTable : public EngineWithoutPort, public ::testing::WithParamInterface<SliderCase> {};

TEST_P(SliderTable, PositionGivesItsValue) {
    const SliderCase& c = GetParam();
    EXPECT_EQ(c.delay ? DelayAt(c.position) : WetAt(c.position), c.result);
}

// Hand-written values that do not depend on the rounding model above. Position 322 would be 678 *
// 48 = 32544 in exact arithmetic, but gives 32543; 327 loses a sample in the same way, while 500
// and 625 come out exact.
INSTANTIATE_TEST_SUITE_P(
    Positions, SliderTable,
    ::testing::Values(SliderCase{true, 0, 48000}, SliderCase{true, 322, 32543},
                      SliderCase{true, 327, 32303}, SliderCase{true, 500, 24000},
                      SliderCase{true, 625, 18000}, SliderCase{true, 1000, 0},
                      SliderCase{false, 0, 16777216}, SliderCase{false, 1, 16609444},
                      SliderCase{false, 75, 4194304}, SliderCase{false, 100, 0}),
    [](const auto& info) {
        // The prefix keeps test names unique, since position 0 is in the table for both sliders.
        return std::string(info.param.delay ? "Delay" : "Wet") +
               std::to_string(info.param.position);
    });

TEST_F(EngineWithoutPort, EveryDelayPositionFollowsTheRoundingRules) {
    int offTheGrid = 0;
    for (int p = 0; p <= kDelaySliderMax; ++p) {
        const std::int32_t expected = ExpectedDelaySamples(p);
        // NearestSingle cannot take a zero numerator, so the last position is checked only through
        // DelayAt.
        if (p != kDelaySliderMax) {
            EXPECT_EQ(DelaySliderSeconds(p),
                      ToFloat(NearestSingle(kDelaySliderMax - p, kDelaySliderMax)))
                << "position " << p;
        }
        EXPECT_EQ(DelayAt(p), expected) << "position " << p;
        if (expected != (kDelaySliderMax - p) * 48) {
            ++offTheGrid;
            // Rounding only ever loses the last sample.
            EXPECT_EQ(expected, (kDelaySliderMax - p) * 48 - 1) << "position " << p;
        }
    }
    // The count comes from the model's values, so it pins ExpectedDelaySamples too; the comparison
    // with DelayAt then ties the engine to it.
    EXPECT_EQ(offTheGrid, 55);
}

TEST_F(EngineWithoutPort, EveryWetPositionFollowsTheRoundingRules) {
    for (int p = 0; p <= kWetSliderMax; ++p) {
        if (p != kWetSliderMax) {
            EXPECT_EQ(WetSliderFraction(p),
                      ToFloat(NearestSingle(kWetSliderMax - p, kWetSliderMax)))
                << "position " << p;
        }
        EXPECT_EQ(WetAt(p), ExpectedWet(p)) << "position " << p;
    }
}

struct SetDelayCase {
    const char* name;
    // Passed to SetDelay as it is, so it may lie outside 1 and 2.
    std::int32_t line;
    float seconds;
    std::int32_t samples;
    // Which line must take the new value; the other one must keep its old value.
    bool secondLine;

    // Makes gtest print the case by name in place of its raw bytes.
    friend void PrintTo(const SetDelayCase& c, std::ostream* os) { *os << c.name; }
};

class SetDelayEdges : public EngineWithoutPort,
                      public ::testing::WithParamInterface<SetDelayCase> {};

TEST_P(SetDelayEdges, ClampsLineAndTime) {
    const SetDelayCase& c = GetParam();
    // Differs from every expected result in the table, so a write to the wrong line shows up.
    constexpr std::int32_t kUntouched = 777;
    engine.SetDelay(1, test::SecondsFor(kUntouched));
    engine.SetDelay(2, test::SecondsFor(kUntouched));
    engine.SetDelay(c.line, c.seconds);
    EXPECT_EQ(c.secondLine ? engine.Delay2() : engine.Delay1(), c.samples);
    EXPECT_EQ(c.secondLine ? engine.Delay1() : engine.Delay2(), kUntouched);
}

constexpr float kInf = std::numeric_limits<float>::infinity();

// The upper clamp is 65520 samples, or 1.365 s at 48000 per second. Converting a NaN, an infinity
// or a too large float to an integer is undefined in C++, so such input has to be settled before
// the conversion.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetDelayEdges,
    ::testing::Values(SetDelayCase{"Line0IsLine1", 0, 0.5F, 24000, false},
                      SetDelayCase{"NegativeLineIsLine1", -5, 0.25F, 12000, false},
                      SetDelayCase{"Line7IsLine2", 7, 0.5F, 24000, true},
                      SetDelayCase{"Line2", 2, 0.375F, 18000, true},
                      SetDelayCase{"TwoSecondsClampTo65520", 1, 2.0F, 65520, false},
                      SetDelayCase{"NegativeIsZero", 1, -0.3F, 0, false},
                      SetDelayCase{"MinusZero", 1, -0.0F, 0, false},
                      SetDelayCase{"SingleOf1365", 1, 1.365F, 65520, false},
                      // The single just below 1.365 stays below the clamp and loses a sample.
                      SetDelayCase{"JustBelowClamp", 1, std::nextafter(1.365F, 0.0F), 65519, false},
                      SetDelayCase{"PlusInfinity", 2, kInf, 65520, true},
                      SetDelayCase{"MinusInfinity", 2, -kInf, 0, true},
                      SetDelayCase{"NotANumberIsZero", 1, std::numeric_limits<float>::quiet_NaN(),
                                   0, false},
                      SetDelayCase{"TinyTruncatesToZero", 1, 1e-6F, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct SetWetCase {
    const char* name;
    float fraction;
    std::int32_t wet;

    friend void PrintTo(const SetWetCase& c, std::ostream* os) { *os << c.name; }
};

class SetWetEdges : public EngineWithoutPort, public ::testing::WithParamInterface<SetWetCase> {};

TEST_P(SetWetEdges, ClampsToFull) {
    engine.SetWet(GetParam().fraction);
    EXPECT_EQ(engine.Wet(), GetParam().wet);
}

// Just below one is 1 - 2^-24, which scales exactly to 16777215. The smallest denormal is still
// far below 1 after scaling and truncates to 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetWetEdges,
    ::testing::Values(SetWetCase{"AboveOneIsFull", 1.5F, 16777216},
                      SetWetCase{"One", 1.0F, 16777216}, SetWetCase{"NegativeIsZero", -0.2F, 0},
                      SetWetCase{"Quarter", 0.25F, 4194304},
                      SetWetCase{"JustBelowOne", std::nextafter(1.0F, 0.0F), 16777215},
                      SetWetCase{"PlusInfinity", kInf, 16777216},
                      SetWetCase{"NotANumberIsZero", std::numeric_limits<float>::quiet_NaN(), 0},
                      SetWetCase{"Denormal", std::numeric_limits<float>::denorm_min(), 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Also pins the state of a new engine: position 100, going up, not moving.
TEST_F(EngineWithoutPort, SweepDoesNothingWhileStopped) {
    engine.SetDelay(1, 0.375F);
    engine.SetDelay(2, 0.5F);
    engine.SweepStep();
    EXPECT_EQ(engine.SweepPos(), 100);
    EXPECT_EQ(engine.SweepDirection(), 1);
    EXPECT_EQ(engine.Delay1(), 18000);
    EXPECT_EQ(engine.Delay2(), 24000);
}

// The step after StopSweep must leave 150 alone, and the one after StartSweep must go on to 151,
// which makes the second delay 255 - 151 = 104.
TEST_F(EngineWithoutPort, StopKeepsThePlaceAndStartGoesOnFromIt) {
    ASSERT_TRUE(test::SweepTo(engine, 150, 1));
    engine.StopSweep();
    engine.SweepStep();
    EXPECT_FALSE(engine.Moving());
    EXPECT_EQ(engine.SweepPos(), 150);
    engine.StartSweep();
    engine.SweepStep();
    EXPECT_EQ(engine.SweepPos(), 151);
    EXPECT_EQ(engine.Delay1(), 151);
    EXPECT_EQ(engine.Delay2(), 104);
}

struct TurnCase {
    std::int32_t pos;
    std::int32_t step;
    std::int32_t nextPos;
    std::int32_t nextStep;
};

class SweepTurn : public EngineWithoutPort, public ::testing::WithParamInterface<TurnCase> {};

TEST_P(SweepTurn, OneStep) {
    const TurnCase& c = GetParam();
    // Without this check, a position that was not reached would show up as a wrong step instead.
    ASSERT_TRUE(test::SweepTo(engine, c.pos, c.step));
    engine.SweepStep();
    EXPECT_EQ(engine.SweepPos(), c.nextPos);
    EXPECT_EQ(engine.SweepDirection(), c.nextStep);
    EXPECT_EQ(engine.Delay1(), c.nextPos);
    EXPECT_EQ(engine.Delay2(), 255 - c.nextPos);
}

// 241 and 9 are themselves reached: 240 going up still moves to 241, and the next step both
// reverses and moves back to 240.
INSTANTIATE_TEST_SUITE_P(Positions, SweepTurn,
                         ::testing::Values(TurnCase{241, 1, 240, -1}, TurnCase{9, -1, 10, 1},
                                           TurnCase{240, 1, 241, 1}, TurnCase{10, -1, 9, -1},
                                           TurnCase{100, 1, 101, 1}, TurnCase{100, -1, 99, -1}),
                         [](const auto& info) {
                             return "From" + std::to_string(info.param.pos) +
                                    (info.param.step > 0 ? "Up" : "Down");
                         });

TEST_F(EngineWithoutPort, LongSweepStaysBetweenItsTurningPoints) {
    engine.StartSweep();
    std::int32_t prev = engine.SweepPos();
    int turnsAtTop = 0;
    int turnsAtBottom = 0;
    constexpr int kTicks = 10000;  // 100 s of sweep, about 21 full swings
    for (int i = 0; i < kTicks; ++i) {
        const std::int32_t prevStep = engine.SweepDirection();
        engine.SweepStep();
        // Holds at the turns too: no tick stands still or skips a position.
        ASSERT_EQ(std::abs(engine.SweepPos() - prev), 1) << "tick " << i;
        ASSERT_GE(engine.Delay1(), 9) << "tick " << i;
        ASSERT_LE(engine.Delay1(), 241) << "tick " << i;
        ASSERT_EQ(engine.Delay1() + engine.Delay2(), 255) << "tick " << i;
        // The direction changes in the same step that moves back, so prev is the turning point
        // itself.
        if (engine.SweepDirection() != prevStep) {
            if (prev == 241) {
                ++turnsAtTop;
                EXPECT_EQ(engine.SweepPos(), 240);
            } else {
                ++turnsAtBottom;
                EXPECT_EQ(prev, 9);
                EXPECT_EQ(engine.SweepPos(), 10);
            }
        }
        prev = engine.SweepPos();
    }
    // One swing is 2 x 232 ticks; from 100 the first turn comes after 141.
    EXPECT_EQ(turnsAtTop, 22);
    // The first turn at the bottom is on tick 142 + 232 = 374; the 9626 ticks left hold 20 more
    // whole swings.
    EXPECT_EQ(turnsAtBottom, 21);
}

}  // namespace
}  // namespace zarn
