// SPDX-License-Identifier: MIT
#include "sim/render.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "sim/board_model.h"
#include "sim/text_util.h"

namespace zarn::sim {

namespace {

// Checks, loads or renders sound files with libsndfile. All three entry points open their input
// through one helper, so they share the same limits on sample rate and channels. Rendering first
// schedules the whole timeline in the audio core as sample positions, then pushes the input
// through it block by block, and after that silence until the longest delay has run out. Loading
// reads everything into one buffer, within a limit of length.
constexpr sf_count_t kBlockFrames = 4096;
// What the live sound holds in memory: 10 minutes of stereo floats, 230 MB.
constexpr sf_count_t kLongestRecordingFrames = sf_count_t{10} * 60 * kRenderRate;

// Lets the early returns below close whatever was opened; unique_ptr calls it only for a handle
// that is not null.
struct SndFileCloser {
    void operator()(SNDFILE* f) const { sf_close(f); }
};
using SndFilePtr = std::unique_ptr<SNDFILE, SndFileCloser>;

SndFilePtr OpenInput(const std::string& path, SF_INFO& info, std::string& error) {
    // libsndfile wants the format field to be 0 when it opens a file for reading, and fills in the
    // rest itself.
    info = SF_INFO{};
    SndFilePtr f(sf_open(path.c_str(), SFM_READ, &info));
    if (!f) {
        // There is no handle to ask after a failed open; with a null one, sf_strerror describes
        // that last failure.
        error = "cannot read the recording " + path + ": " + sf_strerror(nullptr);
        return nullptr;
    }
    if (info.samplerate != kRenderRate) {
        error = Printf(
            "%s is at %d Hz; the board runs at %d Hz and the render does not "
            "resample (convert it first, e.g. sox IN -r 48000 OUT)",
            path.c_str(), info.samplerate, kRenderRate);
        return nullptr;
    }
    if (info.channels < 1 || info.channels > 2) {
        error = Printf("%s has %d channels; the render takes mono or stereo", path.c_str(),
                       info.channels);
        return nullptr;
    }
    return f;
}

// Keeps the input's sample format when a WAV can hold it.
int OutputFormat(int input_format) {
    // The mask drops the container and byte order and keeps the sample coding: a 24-bit FLAC gives
    // a 24-bit WAV, while an Ogg Vorbis file falls to the default and gives float.
    const int sub = input_format & SF_FORMAT_SUBMASK;
    switch (sub) {
        case SF_FORMAT_PCM_16:
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
            return SF_FORMAT_WAV | sub;
        default:
            return SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    }
}

// The first sample at or after `time_us`: a hair below the exact product, so
// that rounding never moves a change that falls on a sample to the next one.
std::int64_t SampleAt(double time_us) {
    // 1,000 us is sample 48 exactly, and stays 48 even if the product comes out a trace above it;
    // 1,010 us is 48.48 and gives 49. Time 0 gives 0.
    return static_cast<std::int64_t>(std::ceil(time_us * kRenderRate / 1e6 - 1e-6));
}

}  // namespace

bool CheckRenderInput(const std::string& path, std::string& error) {
    SF_INFO info;
    // The handle is a temporary, closed again at the end of this statement. Length is not looked
    // at here, unlike in ReadRecording.
    return OpenInput(path, info, error) != nullptr;
}

bool ReadRecording(const std::string& path, int& channels, std::vector<float>& samples,
                   std::string& error) {
    SF_INFO info;
    SndFilePtr in = OpenInput(path, info, error);
    if (!in) {
        return false;
    }
    if (info.frames <= 0) {
        error = path + " holds no sound";
        return false;
    }
    // Has to come before the resize, since the frame count from the file decides how much memory
    // is taken.
    if (info.frames > kLongestRecordingFrames) {
        error = Printf("%s is longer than %lld minutes, the most the live sound keeps in memory",
                       path.c_str(),
                       static_cast<long long>(kLongestRecordingFrames / kRenderRate / 60));
        return false;
    }
    channels = info.channels;
    samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    const sf_count_t got = sf_readf_float(in.get(), samples.data(), info.frames);
    if (got <= 0) {
        error = "cannot read the recording " + path + ": " + sf_strerror(in.get());
        return false;
    }
    // The file may deliver fewer frames than it announced: with 1,000 stereo frames announced and
    // 900 read, the buffer shrinks from 2,000 floats to 1,800, so no silence is left at the end.
    samples.resize(static_cast<std::size_t>(got * info.channels));
    return true;
}

bool Render(const std::string& in_path, const std::string& out_path,
            const std::vector<TimelineEntry>& timeline, std::string& error) {
    // Has to be ruled out before the output is opened, because opening for writing empties the
    // file.
    if (in_path == out_path) {
        error = "the rendered file would overwrite the recording " + in_path;
        return false;
    }
    SF_INFO inInfo;
    SndFilePtr in = OpenInput(in_path, inInfo, error);
    if (!in) {
        return false;
    }
    SF_INFO outInfo{};
    outInfo.samplerate = kRenderRate;
    outInfo.channels = kOutChannels;
    outInfo.format = OutputFormat(inInfo.format);
    SndFilePtr out(sf_open(out_path.c_str(), SFM_WRITE, &outInfo));
    if (!out) {
        error = "cannot write " + out_path + ": " + sf_strerror(nullptr);
        return false;
    }
    // Samples beyond full scale are held at the limit when converted to an integer format, instead
    // of wrapping round to the other sign.
    sf_command(out.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);

    AudioCore core;
    for (const TimelineEntry& e : timeline) {
        core.Schedule({SampleAt(e.timeUs), e.change});
    }
    const int inChannels = inInfo.channels;
    std::vector<float> inBlock(static_cast<std::size_t>(kBlockFrames * inChannels));
    std::vector<float> outBlock(static_cast<std::size_t>(kBlockFrames * kOutChannels));
    bool inputDone = false;
    // Stands for "not known yet": the loop runs on until the input ends and the true end can be
    // worked out.
    std::int64_t end = std::numeric_limits<std::int64_t>::max();
    while (core.Position() < end) {
        sf_count_t frames = 0;
        if (!inputDone) {
            frames = sf_readf_float(in.get(), inBlock.data(), kBlockFrames);
            // A short block marks the end, so an input of exactly 8,192 frames needs a third read
            // that returns 0. A read error also shows up as a short block and is told apart only
            // after the loop.
            inputDone = frames < kBlockFrames;
        } else {
            std::fill(inBlock.begin(), inBlock.end(), 0.0f);
            frames = static_cast<sf_count_t>(
                std::min<std::int64_t>(kBlockFrames, end - core.Position()));
        }
        core.Process(inBlock.data(), inChannels, outBlock.data(), static_cast<std::size_t>(frames));
        if (frames > 0 && sf_writef_float(out.get(), outBlock.data(), frames) != frames) {
            error = "cannot write " + out_path + ": " + sf_strerror(out.get());
            return false;
        }
        // Done once, so changes during the tail do not move the end. With 10,000 input frames and
        // a delay of 4,800, the blocks are 4,096, 4,096 and 1,808, the end is 14,800, and the
        // silence goes in as 4,096 and 704.
        if (inputDone && end == std::numeric_limits<std::int64_t>::max()) {
            // The echoes of the last input samples, at the delays then in force.
            end = core.Position() + core.LongestDelay();
        }
    }
    if (sf_error(in.get()) != SF_ERR_NO_ERROR) {
        error = "cannot read the recording " + in_path + ": " + sf_strerror(in.get());
        return false;
    }
    return true;
}

}  // namespace zarn::sim
