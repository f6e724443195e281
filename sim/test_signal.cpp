// SPDX-License-Identifier: MIT
#include "sim/test_signal.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "sim/render.h"

namespace zarn::sim {

namespace {

// xorshift32: the same noise on every run, and cheap on the audio thread.
class Noise : public SignalSource {
  public:
    int Channels() const override { return 1; }
    void Fill(float* out, std::size_t frames) override {
        for (std::size_t i = 0; i < frames; ++i) {
            // The state must not be zero, since these shifts would then yield zero forever; from a
            // nonzero seed it never gets there.
            state_ ^= state_ << 13;
            state_ ^= state_ >> 17;
            state_ ^= state_ << 5;
            const double unit = static_cast<double>(state_) / 4294967296.0;  // [0, 1)
            // Centres the range on zero: a unit of 0.25 gives -0.5 * kNoiseLevel.
            out[i] = static_cast<float>((2.0 * unit - 1.0) * kNoiseLevel);
        }
    }

  private:
    std::uint32_t state_ = 0x2545F491u;
};

class Clicks : public SignalSource {
  public:
    int Channels() const override { return 1; }
    void Fill(float* out, std::size_t frames) override {
        for (std::size_t i = 0; i < frames; ++i) {
            // phase_ carries over between calls, so clicks stay kClickPeriod frames apart whatever
            // the block size, starting with the very first frame.
            out[i] = phase_ == 0 ? kClickLevel : 0.0f;
            phase_ = (phase_ + 1) % kClickPeriod;
        }
    }

  private:
    std::size_t phase_ = 0;
};

class Loop : public SignalSource {
  public:
    Loop(int channels, std::vector<float> samples)
        : channels_(channels), samples_(std::move(samples)) {}
    int Channels() const override { return channels_; }
    void Fill(float* out, std::size_t frames) override {
        // Counts single samples, not frames. With 6 stored samples and 2 channels, a request for 4
        // frames copies 6, wraps pos_ to 0, copies 2 more and leaves pos_ at 2.
        std::size_t left = frames * static_cast<std::size_t>(channels_);
        while (left > 0) {
            const std::size_t n = std::min(left, samples_.size() - pos_);
            std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(pos_), n, out);
            out += n;
            left -= n;
            pos_ = (pos_ + n) % samples_.size();
        }
    }

  private:
    int channels_;
    std::vector<float> samples_;
    std::size_t pos_ = 0;
};

}  // namespace

// The built-in names are compared first, so a recording whose path equals one of them is not
// opened. A null result means that ReadRecording() failed.
std::unique_ptr<SignalSource> OpenSignalSource(const std::string& source, std::string& error) {
    if (source == kNoiseSource) {
        return std::make_unique<Noise>();
    }
    if (source == kClicksSource) {
        return std::make_unique<Clicks>();
    }
    int channels = 0;
    std::vector<float> samples;
    if (!ReadRecording(source, channels, samples, error)) {
        return nullptr;
    }
    return std::make_unique<Loop>(channels, std::move(samples));
}

}  // namespace zarn::sim
