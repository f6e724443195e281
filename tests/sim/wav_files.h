// SPDX-License-Identifier: MIT
// WAV files for the render tests, through libsndfile.
#pragma once

#include <string>
#include <vector>

namespace zarn::sim::test {

struct Wav {
    int rate = 0;
    int channels = 0;
    std::vector<float> samples;  // interleaved
    std::size_t Frames() const { return channels == 0 ? 0 : samples.size() / channels; }
    float At(std::size_t frame, int channel) const { return samples[frame * channels + channel]; }
};

// 32-bit float WAV, so levels survive exactly enough to compare.
void WriteWav(const std::string& path, const Wav& wav);
Wav ReadWav(const std::string& path);  // throws if unreadable

}  // namespace zarn::sim::test
