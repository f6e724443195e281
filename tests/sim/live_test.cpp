// SPDX-License-Identifier: MIT
// The live sound without a device: the processing core's joins, the live
// stream against the render sample for sample, and the built-in sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "sim/audio_core.h"
#include "sim/live_stream.h"
#include "sim/render.h"
#include "sim/test_signal.h"
#include "sim/text_util.h"
#include "tests/sim/sim_process.h"
#include "tests/sim/wav_files.h"

namespace zarn::sim::test {
namespace {

constexpr std::uint32_t kWetFull = 1u << 24;
constexpr float kSineLevel = 0.5f;
constexpr double kSineHz = 100;  // a period of 480 samples

std::vector<float> Sine(std::size_t frames) {
    std::vector<float> s(frames);
    for (std::size_t n = 0; n < frames; ++n) {
        s[n] = kSineLevel * static_cast<float>(std::sin(2 * std::numbers::pi * kSineHz *
                                                        static_cast<double>(n) / kRenderRate));
    }
    return s;
}

std::vector<float> Process(AudioCore& core, const std::vector<float>& mono) {
    std::vector<float> out(mono.size() * kOutChannels);
    core.Process(mono.data(), 1, out.data(), mono.size());
    return out;
}

struct JoinCase {
    const char* name;
    std::vector<TimedChange> changes;  // all joins over by kSettle
};

void PrintTo(const JoinCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr std::int64_t kJump = 2000;
constexpr std::size_t kFrames = 4000;
constexpr std::int64_t kSettle = 3000;

TimedChange At(std::int64_t sample, Setting setting, std::int64_t value) {
    return {sample, {setting, value}};
}

std::vector<TimedChange> SweepSteps() {
    // Steps of a twentieth of the sine's period every 10 samples, far faster
    // than the demo's sweep, so the joins overlap.
    std::vector<TimedChange> c{At(0, Setting::Wet, kWetFull / 2), At(0, Setting::Delay1, 100)};
    for (int k = 1; k <= 50; ++k) {
        c.push_back(At(kJump + 10 * k, Setting::Delay1, 100 + 24 * k));
    }
    return c;
}

class SimAudioJoin : public ::testing::TestWithParam<JoinCase> {};

// A 100 Hz sine moves at most 0.0066 from one sample to the next; a jump
// that puts the delayed copy half a period away would step it by up to 1.
TEST_P(SimAudioJoin, HasNoStepAndSettlesOnThePlainMix) {
    const auto in = Sine(kFrames);
    AudioCore joined;
    for (const auto& c : GetParam().changes) {
        joined.Schedule(c);
    }
    const auto out = Process(joined, in);
    // The same settings in force from the start, without any join.
    AudioCore plain;
    for (auto c : GetParam().changes) {
        c.sample = 0;
        plain.Schedule(c);
    }
    const auto settled = Process(plain, in);

    const float natural =
        static_cast<float>(2 * std::numbers::pi * kSineHz / kRenderRate) * kSineLevel;
    float largest = 0;
    for (std::size_t n = 1; n < kFrames; ++n) {
        largest = std::max(largest, std::abs(out[n * 2] - out[(n - 1) * 2]));
    }
    RecordProperty("largest step, times the sine's own", Printf("%.2f", largest / natural));
    EXPECT_LT(largest, 2.5f * natural) << "a step in the left line";
    for (std::size_t n = kSettle; n < kFrames; ++n) {
        ASSERT_EQ(out[n * 2], settled[n * 2]) << n;
        ASSERT_EQ(out[n * 2 + 1], settled[n * 2 + 1]) << n;
    }
}

const JoinCase kJoinCases[] = {
    {"DelayHalfAPeriod", {At(0, Setting::Wet, kWetFull), At(kJump, Setting::Delay1, 240)}},
    {"DelayFromLongToShort",
     {At(0, Setting::Wet, kWetFull), At(0, Setting::Delay1, 1000), At(kJump, Setting::Delay1, 5)}},
    {"WetFullOn", {At(0, Setting::Delay1, 240), At(kJump, Setting::Wet, kWetFull)}},
    {"DelayAndWetOnOneSample",
     {At(0, Setting::Wet, kWetFull / 4), At(kJump, Setting::Delay1, 240),
      At(kJump, Setting::Wet, kWetFull)}},
    {"OverlappingSweepSteps", SweepSteps()},
};

INSTANTIATE_TEST_SUITE_P(Cases, SimAudioJoin, ::testing::ValuesIn(kJoinCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What the joins add, against switching each setting on its sample: with
// white noise, how much of that difference lies under 400 Hz (a rumble) next
// to the output's own content there; with the 100 Hz sine, the largest step.
struct JoinCostCase {
    const char* name;
    std::vector<TimedChange> changes;
    double lowBelowOutputDb;  // the least margin of the difference under 400 Hz
};

void PrintTo(const JoinCostCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr std::size_t kCostFrames = 2 * kRenderRate;
constexpr double kRumbleHz = 400;
constexpr std::int64_t kDemoWet = kWetFull / 4;         // the program's start-up wet level
constexpr std::int64_t kSweepTick = kRenderRate / 100;  // 10 ms

// The demo's sweep (both delays move one sample every tick, against each
// other), every `tick` samples, at wet `wet`.
std::vector<TimedChange> Sweep(std::int64_t tick, std::int64_t wet) {
    std::vector<TimedChange> c{At(0, Setting::Wet, wet), At(0, Setting::Delay1, 100),
                               At(0, Setting::Delay2, 155)};
    int pos = 100;
    int step = 1;
    for (std::int64_t n = tick; n < static_cast<std::int64_t>(kCostFrames); n += tick) {
        step = pos > 240 ? -step : step;
        step = pos < 10 ? -step : step;
        pos += step;
        c.push_back(At(n, Setting::Delay1, pos));
        c.push_back(At(n, Setting::Delay2, 255 - pos));
    }
    return c;
}

// Slider moves: both delays jump far every 100 ms.
std::vector<TimedChange> Jumps() {
    constexpr std::int64_t kEvery = kRenderRate / 10;
    const std::int64_t delays[] = {18000, 32543, 240, 24000, 5, 1000, 47000, 0, 12345, 600};
    std::vector<TimedChange> c{At(0, Setting::Wet, kWetFull / 2)};
    std::int64_t n = 0;
    for (std::size_t k = 0; n < static_cast<std::int64_t>(kCostFrames); ++k, n += kEvery) {
        c.push_back(At(n, Setting::Delay1, delays[k % std::size(delays)]));
        c.push_back(At(n, Setting::Delay2, delays[(k + 3) % std::size(delays)]));
    }
    return c;
}

// Each setting switched on its own sample, without a join.
std::vector<float> Switched(const std::vector<TimedChange>& changes, const std::vector<float>& in) {
    std::vector<float> out(in.size() * kOutChannels);
    std::int64_t delay[2] = {0, 0};
    float wet = 0;
    std::size_t next = 0;
    for (std::size_t n = 0; n < in.size(); ++n) {
        for (; next < changes.size() && changes[next].sample <= static_cast<std::int64_t>(n);
             ++next) {
            const SettingChange& c = changes[next].change;
            if (c.setting == Setting::Wet) {
                wet = static_cast<float>(c.value) / kWetFull;
            } else {
                delay[c.setting == Setting::Delay1 ? 0 : 1] = c.value;
            }
        }
        for (std::size_t k = 0; k < 2; ++k) {
            const auto back = static_cast<std::int64_t>(n) - delay[k];
            const float d = back >= 0 ? in[static_cast<std::size_t>(back)] : 0.0f;
            out[n * kOutChannels + k] = (1 - wet) * in[n] + wet * d;
        }
    }
    return out;
}

// Energy of channel `ch` of `x` under kRumbleHz (two second-order Butterworth
// sections, 24 dB per octave), or all of it.
double Energy(const std::vector<float>& x, std::size_t ch, bool low) {
    const double w = 2 * std::numbers::pi * kRumbleHz / kRenderRate;
    const double alpha = std::sin(w) / std::numbers::sqrt2;
    const double a0 = 1 + alpha;
    const double b0 = (1 - std::cos(w)) / 2 / a0;
    const double b1 = 2 * b0;
    const double a1 = -2 * std::cos(w) / a0;
    const double a2 = (1 - alpha) / a0;
    double s[2][4] = {};  // x1 x2 y1 y2 per section
    double e = 0;
    for (std::size_t n = ch; n < x.size(); n += kOutChannels) {
        double v = x[n];
        if (low) {
            for (auto& z : s) {
                const double y = b0 * v + b1 * z[0] + b0 * z[1] - a1 * z[2] - a2 * z[3];
                z[1] = z[0];
                z[0] = v;
                z[3] = z[2];
                z[2] = y;
                v = y;
            }
        }
        e += v * v;
    }
    return e;
}

double Db(double ratio) {
    return 10 * std::log10(ratio);
}

class SimAudioJoinCost : public ::testing::TestWithParam<JoinCostCase> {};

TEST_P(SimAudioJoinCost, AddsNoRumbleAndNoStep) {
    const auto& changes = GetParam().changes;
    std::string error;
    auto noise = OpenSignalSource(kNoiseSource, error);
    std::vector<float> in(kCostFrames);
    noise->Fill(in.data(), in.size());
    AudioCore core;
    for (const auto& c : changes) {
        core.Schedule(c);
    }
    const auto out = Process(core, in);
    const auto switched = Switched(changes, in);
    std::vector<float> added(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        added[i] = out[i] - switched[i];
    }

    AudioCore sineCore;
    for (const auto& c : changes) {
        sineCore.Schedule(c);
    }
    const auto sine = Process(sineCore, Sine(kCostFrames));
    const float natural =
        static_cast<float>(2 * std::numbers::pi * kSineHz / kRenderRate) * kSineLevel;

    for (std::size_t ch = 0; ch < kOutChannels; ++ch) {
        const double addedLow = Energy(added, ch, true);
        const double lowMargin = Db(Energy(out, ch, true) / addedLow);
        float largest = 0;
        for (std::size_t n = 1; n < kCostFrames; ++n) {
            largest = std::max(largest, std::abs(sine[n * 2 + ch] - sine[(n - 1) * 2 + ch]));
        }
        const std::string line = ch == 0 ? "line 1" : "line 2";
        RecordProperty(line + " added, dB below the output",
                       Printf("%.1f", Db(Energy(out, ch, false) / Energy(added, ch, false))));
        RecordProperty(line + " added under 400 Hz, %",
                       Printf("%.1f", 100 * addedLow / Energy(added, ch, false)));
        RecordProperty(line + " added under 400 Hz, dB below the output there",
                       Printf("%.1f", lowMargin));
        RecordProperty(line + " largest step of the sine, times its own",
                       Printf("%.2f", largest / natural));
        EXPECT_GT(lowMargin, GetParam().lowBelowOutputDb) << line << ": a rumble under 400 Hz";
        EXPECT_LT(largest, 2.5f * natural) << line << ": a step";
    }
}

const JoinCostCase kJoinCostCases[] = {
    {"DemoSweep", Sweep(kSweepTick, kDemoWet), 20},
    {"DemoSweepAtFullWet", Sweep(kSweepTick, kWetFull), 20},
    {"SweepTwiceAsFast", Sweep(kSweepTick / 2, kWetFull / 2), 20},
    {"SliderJumps", Jumps(), 10},
};

INSTANTIATE_TEST_SUITE_P(Cases, SimAudioJoinCost, ::testing::ValuesIn(kJoinCostCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SimAudioCore, MuteSwitchesAtOnceAndTheLinesRunOnBehindIt) {
    const auto in = Sine(kFrames);
    AudioCore core;
    for (const auto& c : {At(0, Setting::Wet, kWetFull / 2), At(0, Setting::Delay2, 300),
                          At(1000, Setting::Mute, 1), At(1500, Setting::Mute, 0)}) {
        core.Schedule(c);
    }
    const auto out = Process(core, in);
    EXPECT_NE(out[999 * 2], 0.0f);
    for (std::size_t n = 1000; n < 1500; ++n) {
        ASSERT_EQ(out[n * 2], 0.0f) << n;
        ASSERT_EQ(out[n * 2 + 1], 0.0f) << n;
    }
    // Unmuted: the mix as if nothing had happened, its delayed half included.
    const float x = in[1500];
    const float delayed = in[1200];
    EXPECT_FLOAT_EQ(out[1500 * 2 + 1], 0.5f * x + 0.5f * delayed);
}

// The live stream places each change in the block after its arrival, at the
// point of the block that matches its point between the two block requests;
// with that placement the render gives the same samples.
TEST(SimLiveStream, MatchesTheRenderSampleForSample) {
    using Clock = LiveStream::Clock;
    constexpr std::size_t kBlock = 480;  // 10 ms
    constexpr std::size_t kBlocks = 60;
    constexpr std::size_t kLoop = 4000;  // the source loops 7 times

    TempDir dir;
    Wav loop;
    loop.rate = kRenderRate;
    loop.channels = 2;
    const auto sine = Sine(kLoop);
    for (std::size_t n = 0; n < kLoop; ++n) {
        // Left a sine, right a click every 500 samples.
        loop.samples.push_back(sine[n]);
        loop.samples.push_back(n % 500 == 7 ? 1.0f : 0.0f);
    }
    WriteWav(dir.File("loop.wav"), loop);
    std::string error;
    auto source = OpenSignalSource(dir.File("loop.wav"), error);
    ASSERT_TRUE(source) << error;
    LiveStream live(std::move(source));

    const Clock::time_point t0{};
    auto blockTime = [&](std::size_t k) { return t0 + std::chrono::milliseconds(10 * k); };
    // What arrives: before the first block, then in some blocks' time a
    // sweep step a quarter of the way and a mute three quarters of the way.
    struct Arrival {
        Clock::time_point at;
        SettingChange change;
        std::int64_t sample;  // where it must land
    };
    std::vector<Arrival> arrivals = {
        {t0 - std::chrono::milliseconds(1), {Setting::Wet, kWetFull / 2}, 0},
        {t0 - std::chrono::milliseconds(1), {Setting::Delay1, 300}, 0},
        {t0 - std::chrono::milliseconds(1), {Setting::Delay2, 1000}, 0},
    };
    for (std::size_t k = 2; k < kBlocks; k += 3) {
        const auto quarter = blockTime(k - 1) + std::chrono::microseconds(2500);
        const auto late = blockTime(k - 1) + std::chrono::microseconds(7500);
        const auto first = static_cast<std::int64_t>(k * kBlock);
        arrivals.push_back({quarter,
                            {Setting::Delay1, static_cast<std::int64_t>(300 + 7 * k)},
                            first + static_cast<std::int64_t>(kBlock / 4)});
        arrivals.push_back({quarter,
                            {Setting::Delay2, static_cast<std::int64_t>(1000 - 9 * k)},
                            first + static_cast<std::int64_t>(kBlock / 4)});
        arrivals.push_back({late,
                            {Setting::Mute, static_cast<std::int64_t>(k % 2)},
                            first + static_cast<std::int64_t>(3 * kBlock / 4)});
    }

    std::vector<float> got(kBlocks * kBlock * kOutChannels);
    std::size_t next = 0;
    for (std::size_t k = 0; k < kBlocks; ++k) {
        for (; next < arrivals.size() && arrivals[next].at < blockTime(k); ++next) {
            live.Push(arrivals[next].change, arrivals[next].at);
        }
        live.Render(got.data() + k * kBlock * kOutChannels, kBlock, blockTime(k));
    }
    ASSERT_EQ(next, arrivals.size());
    EXPECT_EQ(live.Latency().changes, arrivals.size());
    // Each change lands one block interval (10 ms) after its arrival.
    EXPECT_NEAR(live.Latency().maxMs, 10.0, 1e-6);

    Wav looped;
    looped.rate = kRenderRate;
    looped.channels = 2;
    while (looped.Frames() < kBlocks * kBlock) {
        looped.samples.insert(looped.samples.end(), loop.samples.begin(), loop.samples.end());
    }
    WriteWav(dir.File("looped.wav"), looped);
    std::vector<TimelineEntry> timeline;
    for (const auto& a : arrivals) {
        timeline.push_back({static_cast<double>(a.sample) * 1e6 / kRenderRate, a.change});
    }
    ASSERT_TRUE(Render(dir.File("looped.wav"), dir.File("out.wav"), timeline, error)) << error;
    const Wav rendered = ReadWav(dir.File("out.wav"));
    ASSERT_GE(rendered.samples.size(), got.size());
    std::size_t silent = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i], rendered.samples[i]) << "frame " << i / 2 << " channel " << i % 2;
        silent += got[i] == 0.0f ? 1 : 0;
    }
    EXPECT_GT(silent, got.size() / 4) << "the mutes took effect";
}

TEST(SimSignalSource, BuiltInSignals) {
    std::string error;
    auto clicks = OpenSignalSource(kClicksSource, error);
    ASSERT_TRUE(clicks);
    ASSERT_EQ(clicks->Channels(), 1);
    std::vector<float> c(3 * kClickPeriod);
    clicks->Fill(c.data(), 100);
    clicks->Fill(c.data() + 100, c.size() - 100);
    for (std::size_t n = 0; n < c.size(); ++n) {
        ASSERT_EQ(c[n], n % kClickPeriod == 0 ? kClickLevel : 0.0f) << n;
    }

    auto noise = OpenSignalSource(kNoiseSource, error);
    ASSERT_TRUE(noise);
    ASSERT_EQ(noise->Channels(), 1);
    std::vector<float> w(kRenderRate);
    noise->Fill(w.data(), w.size());
    double sum = 0;
    double power = 0;
    for (float v : w) {
        ASSERT_LE(std::abs(v), kNoiseLevel);
        sum += v;
        power += static_cast<double>(v) * v;
    }
    EXPECT_NEAR(sum / w.size(), 0.0, 0.01);
    // Uniform in +-L: power L^2 / 3.
    EXPECT_NEAR(power / w.size(), kNoiseLevel * kNoiseLevel / 3, 0.002);
}

}  // namespace
}  // namespace zarn::sim::test
