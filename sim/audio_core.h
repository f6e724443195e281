// SPDX-License-Identifier: MIT
// The processing core of our processor model, shared by the render after a
// session and the live sound during one. This is our model, not a description
// of the real processor:
//   line k: out = (1 - wet) x in + wet x in delayed by the line's delay
//   (wet = parameter 0 / 2^24, limited to 0..1; delay limited to 65,535
//   samples); mute: silence. Line 1 is the left output, line 2 the right; a
//   mono input feeds both lines, a stereo one feeds line 1 from the left
//   channel and line 2 from the right. Before any setting: no delay, wet 0,
//   not muted.
// A setting begins on the sample it is scheduled on. When a delay or the wet
// level changes, switching the line's output from one sample to the next would
// step the waveform (a click); instead the line crossfades from the output of
// its old settings to that of its new ones over kJoinFadeSamples (a raised
// cosine), reading the delay memory at both positions. A one-sample step of
// the sweep so becomes a smooth glide, and a jump leaves no low-frequency
// residue behind; the new delay's echoes are in place once the fade is over.
// A change due while a line is fading waits for the fade to end; the fade
// then goes to the latest settings. Until a line has had sound, settings hold
// at once. Mute switches at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/board_model.h"

namespace zarn::sim {

inline constexpr int kRenderRate = 48000;
inline constexpr std::uint32_t kMaxDelaySamples = 65535;
inline constexpr int kOutChannels = 2;
// 5 ms: long enough to glide without a click; shorter than the demo's 10 ms
// sweep step, so one join is over before the next.
inline constexpr std::size_t kJoinFadeSamples = 240;

// One line's delay memory: a power-of-two ring holding the last samples.
class DelayLine {
  public:
    static constexpr std::size_t kSize = 65536;  // > kMaxDelaySamples

    // Stores x and returns the sample `delay` steps back (0: x itself).
    float Push(float x, std::uint32_t delay);
    // The sample pushed `steps` pushes before the last one (0: the last).
    float Back(std::uint32_t steps) const;

  private:
    std::vector<float> ring_ = std::vector<float>(kSize, 0.0f);
    std::size_t pos_ = 0;
};

// A change of a setting, due at a sample of the core's output.
struct TimedChange {
    std::int64_t sample = 0;
    SettingChange change;
};

class AudioCore {
  public:
    // Due changes, in order; one due before the current sample applies at it.
    void Schedule(const TimedChange& change);
    // `frames` frames of `in` (`in_channels` 1 or 2, interleaved) to stereo
    // interleaved `out`.
    void Process(const float* in, int in_channels, float* out, std::size_t frames);

    std::int64_t Position() const { return position_; }
    std::uint32_t LongestDelay() const;

  private:
    // What a line's output is made of.
    struct Mix {
        std::uint32_t delay = 0;
        float wet = 0.0f;
        bool operator==(const Mix&) const = default;
    };
    struct Line {
        DelayLine memory;
        Mix now;   // in force, or being faded to
        Mix from;  // being faded from
        std::size_t fadeAge = kJoinFadeSamples;
        bool silent = true;  // nothing but zeros has come in yet
    };

    void ApplyDue();
    float Step(Line& line, const Mix& wanted, float x);

    std::vector<TimedChange> pending_;
    std::size_t next_ = 0;
    std::array<Line, 2> lines_;
    std::array<std::uint32_t, 2> delay_{};  // as set, before the fades
    float wet_ = 0.0f;
    bool muted_ = false;
    std::int64_t position_ = 0;
};

}  // namespace zarn::sim
