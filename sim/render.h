// Plays a recording through the board as it stood over time. This is our model
// of the processor, not a description of the real one:
//   sample n is at n / 48,000 s after the first byte of the stream; a setting
//   that arrived at time t holds from the first sample at or after t;
//   line k: out = (1 - wet) x in + wet x in delayed by the line's delay
//   (wet = parameter 0 / 2^24, limited to 0..1; delay limited to 65,535 samples);
//   mute: silence. Line 1 is the left output, line 2 the right; a mono input
//   feeds both lines, a stereo one feeds line 1 from the left channel and line 2
//   from the right. Before any setting arrives: no delay, wet 0, not muted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "timeline.h"

namespace zarn::sim {

inline constexpr int kRenderRate = 48000;
inline constexpr std::uint32_t kMaxDelaySamples = 65535;

// The input must be 48 kHz (it is not resampled) with one or two channels.
bool CheckRenderInput(const std::string& path, std::string& error);

// Writes a stereo 48 kHz WAV: the input's length plus the delay still in force
// at its end, so the last echoes are heard.
bool Render(const std::string& in_path, const std::string& out_path,
            const std::vector<TimelineEntry>& timeline, std::string& error);

// One line's delay memory: a power-of-two ring holding the last samples.
class DelayLine {
  public:
    static constexpr std::size_t kSize = 65536;  // > kMaxDelaySamples

    // Stores x and returns the sample `delay` steps back (0: x itself).
    float Push(float x, std::uint32_t delay);

  private:
    std::vector<float> ring_ = std::vector<float>(kSize, 0.0f);
    std::size_t pos_ = 0;
};

}  // namespace zarn::sim
