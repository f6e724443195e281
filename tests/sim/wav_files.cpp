// SPDX-License-Identifier: MIT
#include "tests/sim/wav_files.h"

#include <sndfile.h>

#include <stdexcept>

namespace zarn::sim::test {

// Moves interleaved float samples between a Wav and a file through libsndfile, and throws when the
// file cannot be opened or fewer frames pass than were asked for.
void WriteWav(const std::string& path, const Wav& wav) {
    SF_INFO info{};
    info.samplerate = wav.rate;
    info.channels = wav.channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr) {
        throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
    }
    const auto frames = static_cast<sf_count_t>(wav.Frames());
    const sf_count_t written = sf_writef_float(f, wav.samples.data(), frames);
    // Closed before the count is checked, so the throw below does not leak the handle.
    sf_close(f);
    if (written != frames) {
        throw std::runtime_error("short write to " + path);
    }
}

Wav ReadWav(const std::string& path) {
    // libsndfile wants the format field zero when it opens a file for reading, which the braces
    // ensure.
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) {
        throw std::runtime_error("cannot read " + path + ": " + sf_strerror(nullptr));
    }
    Wav wav;
    wav.rate = info.samplerate;
    wav.channels = info.channels;
    wav.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    // The count is in frames: 4 stereo frames fill 8 floats.
    const sf_count_t got = sf_readf_float(f, wav.samples.data(), info.frames);
    sf_close(f);
    if (got != info.frames) {
        throw std::runtime_error("short read from " + path);
    }
    return wav;
}

}  // namespace zarn::sim::test
