// SPDX-License-Identifier: MIT
// Plays a recording through the board as it stood over time, with the
// processing core of audio_core.h: sample n is at n / 48,000 s after the first
// byte of the stream; a setting that arrived at time t begins on the first
// sample at or after t.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/audio_core.h"
#include "sim/timeline.h"

namespace zarn::sim {

// The input must be 48 kHz (it is not resampled) with one or two channels.
bool CheckRenderInput(const std::string& path, std::string& error);

// Writes a stereo 48 kHz WAV: the input's length plus the delay still in force
// at its end, so the last echoes are heard.
bool Render(const std::string& in_path, const std::string& out_path,
            const std::vector<TimelineEntry>& timeline, std::string& error);

// A whole recording in memory, interleaved, checked as for the render; the
// live sound plays it in a loop.
bool ReadRecording(const std::string& path, int& channels, std::vector<float>& samples,
                   std::string& error);

}  // namespace zarn::sim
