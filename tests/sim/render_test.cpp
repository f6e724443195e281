// SPDX-License-Identifier: MIT
// The render: a recording played through the board as it stood over time, with
// timelines written out by hand.
#include "sim/render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/sim/sim_process.h"
#include "tests/sim/wav_files.h"

namespace zarn::sim::test {
namespace {

// Checks the render with clicks: a test puts single full-scale samples into a silent recording,
// gives a timeline of settings, and looks for the clicks and their echoes at sample positions
// worked out by hand. The fixture's Run writes the input, renders it and reads the result back.
// Since a click is one sample long, the distance from click to echo is the delay in samples. The
// last test drives DelayLine directly, without files.
constexpr float kTolerance = 1e-5f;
// Full wet is 1 << 24 in these tests, so this gives the dry click and its echo 0.5 each.
constexpr std::uint32_t kWetHalf = 1u << 23;

// Microseconds of sample n, exactly on it.
double AtSample(std::int64_t n) {
    // The product is taken in double: at 48,000 samples per second, sample 300 is 6,250 us.
    return n * 1e6 / kRenderRate;
}

TimelineEntry Entry(double time_us, Setting setting, std::int64_t value) {
    return {time_us, {setting, value}};
}

class SimRender : public ::testing::Test {
  protected:
    Wav Run(const Wav& in, const std::vector<TimelineEntry>& timeline) {
        WriteWav(dir_.File("in.wav"), in);
        std::string error;
        // An ASSERT needs a function that returns void, so a failed render is only noted here and
        // ReadWav still runs.
        EXPECT_TRUE(Render(dir_.File("in.wav"), dir_.File("out.wav"), timeline, error)) << error;
        return ReadWav(dir_.File("out.wav"));
    }
    static Wav Clicks(int channels, std::size_t frames, const std::vector<std::size_t>& at,
                      int channel = 0) {
        Wav w;
        w.rate = kRenderRate;
        w.channels = channels;
        w.samples.assign(frames * channels, 0.0f);
        for (auto n : at) {
            // Samples are interleaved, so frame 10 of channel 1 in a stereo file is index 21. Each
            // n must be below frames.
            w.samples[n * channels + channel] = 1.0f;
        }
        return w;
    }
    TempDir dir_;
};

TEST_F(SimRender, MonoFeedsBothLinesEachWithItsDelay) {
    const std::vector<TimelineEntry> t = {Entry(0, Setting::Delay1, 100),
                                          Entry(0, Setting::Delay2, 300),
                                          Entry(0, Setting::Wet, kWetHalf)};
    Wav out = Run(Clicks(1, 1000, {50}), t);
    EXPECT_EQ(out.rate, kRenderRate);
    ASSERT_EQ(out.channels, 2);
    ASSERT_EQ(out.Frames(), 1000u + 300) << "the input and the echo still in the lines";
    for (std::size_t n = 0; n < out.Frames(); ++n) {
        const float left = n == 50 || n == 150 ? 0.5f : 0.0f;
        const float right = n == 50 || n == 350 ? 0.5f : 0.0f;
        ASSERT_NEAR(out.At(n, 0), left, kTolerance) << n;
        ASSERT_NEAR(out.At(n, 1), right, kTolerance) << n;
    }
}

TEST_F(SimRender, StereoFeedsLineOneFromLeftAndLineTwoFromRight) {
    Wav in = Clicks(2, 600, {10}, 0);
    in.samples[200 * 2 + 1] = 1.0f;  // a click on the right at 200
    const std::vector<TimelineEntry> t = {Entry(0, Setting::Delay1, 40),
                                          Entry(0, Setting::Delay2, 70),
                                          Entry(0, Setting::Wet, 1u << 24)};
    // At full wet the dry signal is gone, so the left has only 10 + 40 = 50 and the right only 200
    // + 70 = 270. A line fed from the wrong side would show up as an extra click.
    Wav out = Run(in, t);
    for (std::size_t n = 0; n < out.Frames(); ++n) {
        ASSERT_NEAR(out.At(n, 0), n == 50 ? 1.0f : 0.0f, kTolerance) << n;
        ASSERT_NEAR(out.At(n, 1), n == 270 ? 1.0f : 0.0f, kTolerance) << n;
    }
}

// A change begins on the first sample at or after its arrival, as a crossfade
// that has the new delay's echoes in place kJoinFadeSamples later.
TEST_F(SimRender, SettingsBeginOnTheFirstSampleAtOrAfterTheirArrivalAndHoldAfterTheJoin) {
    // Wet full, delay 10; the delay goes to 20 exactly on sample 300 and to 30
    // a hair after sample 1000 (so from 1001); mute from 1500 to 1600.
    constexpr std::size_t kJoined = kJoinFadeSamples;
    // One microsecond is far less than a sample, so the second delay change falls between samples
    // 1000 and 1001.
    const std::vector<TimelineEntry> t = {
        Entry(0, Setting::Wet, 1u << 24),          Entry(0, Setting::Delay1, 10),
        Entry(AtSample(300), Setting::Delay1, 20), Entry(AtSample(1000) + 1, Setting::Delay1, 30),
        Entry(AtSample(1500), Setting::Mute, 1),   Entry(AtSample(1600), Setting::Mute, 0)};
    // The click at 280 is heard twice: at 290 through the old delay of 10 and, faintly, at 300
    // through the new delay of 20. The clicks at 300 + kJoined and 1001 + kJoined enter once a
    // fade is over, so they meet the new delay alone.
    Wav out = Run(Clicks(1, 1700, {100, 280, 300 + kJoined, 970, 971, 1001 + kJoined}), t);
    auto at = [&](std::size_t n) { return out.At(n, 0); };
    EXPECT_NEAR(at(110), 1.0f, kTolerance);
    EXPECT_NEAR(at(290), 1.0f, kTolerance) << "280 + 10, before the change";
    EXPECT_GT(at(300), 0.0f) << "a change on sample 300 begins on sample 300: 280 + 20";
    EXPECT_LT(at(300), 0.1f) << "... at the start of its fade";
    EXPECT_NEAR(at(300 + kJoined + 20), 1.0f, kTolerance) << "in place after the join";
    EXPECT_NEAR(at(300 + kJoined + 10), 0.0f, kTolerance) << "the old delay is gone";
    EXPECT_NEAR(at(1000), 0.0f, kTolerance) << "970 + 30: at 1000 the change of 1000 + 1 us "
                                               "has not begun";
    EXPECT_GT(at(1001), 0.0f) << "971 + 30";
    EXPECT_NEAR(at(1001 + kJoined + 30), 1.0f, kTolerance);
    for (std::size_t n = 1500; n < 1600; ++n) {
        ASSERT_EQ(out.At(n, 0), 0.0f);
    }
}

TEST_F(SimRender, MuteSilencesBothLinesAndDryIsUntouchedAtWetZero) {
    // The click at 150 and its echo time of 155 both lie inside the mute. The timeline sets no
    // wet, so the click at 10 passes whole and has no echo at 15.
    Wav in = Clicks(1, 400, {10, 150, 300});
    const std::vector<TimelineEntry> t = {Entry(0, Setting::Delay1, 5),
                                          Entry(AtSample(100), Setting::Mute, 1),
                                          Entry(AtSample(200), Setting::Mute, 0)};
    Wav out = Run(in, t);
    // The tail of 5 samples is written even though no echo can be heard in it.
    ASSERT_EQ(out.Frames(), 405u);
    EXPECT_NEAR(out.At(10, 0), 1.0f, kTolerance);
    EXPECT_NEAR(out.At(15, 0), 0.0f, kTolerance);
    for (std::size_t n = 100; n < 200; ++n) {
        ASSERT_EQ(out.At(n, 0), 0.0f) << n;
        ASSERT_EQ(out.At(n, 1), 0.0f) << n;
    }
    EXPECT_NEAR(out.At(300, 1), 1.0f, kTolerance);
}

TEST_F(SimRender, OverlongDelayAndOverfullWetAreLimited) {
    const std::vector<TimelineEntry> t = {Entry(0, Setting::Delay1, 1'000'000),
                                          Entry(0, Setting::Wet, 3u << 24)};
    Wav out = Run(Clicks(1, 100, {0}), t);
    // The length shows the delay held at kMaxDelaySamples. The wet of three times full acts as
    // full: the echo is 1.0 rather than 3.0, and the dry click is gone.
    ASSERT_EQ(out.Frames(), 100u + kMaxDelaySamples);
    EXPECT_NEAR(out.At(kMaxDelaySamples, 0), 1.0f, kTolerance);
    EXPECT_NEAR(out.At(0, 0), 0.0f, kTolerance);
}

TEST_F(SimRender, RefusesOtherRatesAndChannelCounts) {
    Wav in = Clicks(1, 100, {0});
    in.rate = 44100;
    WriteWav(dir_.File("cd.wav"), in);
    std::string error;
    EXPECT_FALSE(CheckRenderInput(dir_.File("cd.wav"), error));
    EXPECT_NE(error.find("44100"), std::string::npos) << error;

    Wav four = Clicks(4, 100, {0});
    WriteWav(dir_.File("four.wav"), four);
    EXPECT_FALSE(Render(dir_.File("four.wav"), dir_.File("out.wav"), {}, error));
    EXPECT_NE(error.find("4 channels"), std::string::npos) << error;

    WriteFile(dir_.File("text.wav"), "not a sound file");
    EXPECT_FALSE(CheckRenderInput(dir_.File("text.wav"), error));
    EXPECT_FALSE(CheckRenderInput(dir_.File("missing.wav"), error));

    // This input is valid, so the two refusals below can only come from the output path: first the
    // input itself, then a folder that does not exist.
    WriteWav(dir_.File("ok.wav"), Clicks(1, 10, {0}));
    EXPECT_FALSE(Render(dir_.File("ok.wav"), dir_.File("ok.wav"), {}, error));
    EXPECT_FALSE(Render(dir_.File("ok.wav"), dir_.File("no/such/dir/out.wav"), {}, error));
}

TEST_F(SimRender, DelayLineReachesItsLongestDelay) {
    DelayLine line;
    // The click is push 0 and the loop ends with push kMaxDelaySamples - 1, so the next push looks
    // back exactly kMaxDelaySamples. A line with one slot fewer would already have overwritten the
    // click.
    for (std::uint32_t i = 0; i < kMaxDelaySamples; ++i) {
        line.Push(i == 0 ? 1.0f : 0.0f, 0);
    }
    EXPECT_EQ(line.Push(0.0f, kMaxDelaySamples), 1.0f);
    // Delay 0 returns the sample being pushed, so the line has to store before it reads.
    EXPECT_EQ(line.Push(0.5f, 0), 0.5f);
}

}  // namespace
}  // namespace zarn::sim::test
