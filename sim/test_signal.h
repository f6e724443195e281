// SPDX-License-Identifier: MIT
// What the live sound feeds into the board: a recording played in a loop, or
// a built-in test signal.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace zarn::sim {

class SignalSource {
  public:
    virtual ~SignalSource() = default;
    virtual int Channels() const = 0;  // 1 or 2
    // The next `frames` frames, interleaved.
    virtual void Fill(float* out, std::size_t frames) = 0;
};

inline constexpr const char* kNoiseSource = "noise";
inline constexpr const char* kClicksSource = "clicks";
// White noise at a quarter of full scale; one click of half full scale every
// 0.8 s, so the first delays (375 and 500 ms) stand apart from the next click.
inline constexpr float kNoiseLevel = 0.25f;
inline constexpr float kClickLevel = 0.5f;
inline constexpr std::size_t kClickPeriod = 38400;

// "noise", "clicks", or a WAV file (48 kHz, mono or stereo; ./noise for a file
// of that name). Null with one line in `error`.
std::unique_ptr<SignalSource> OpenSignalSource(const std::string& source, std::string& error);

}  // namespace zarn::sim
