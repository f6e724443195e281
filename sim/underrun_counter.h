// SPDX-License-Identifier: MIT
// Counts the times the sound device ran dry, from when it asks for blocks.
// SDL says nothing about underruns, but a device that plays on without a break
// asks for its blocks on its own clock: the frames handed over stay the same
// distance ahead of the time since the first block. A late request is made up
// by the next ones, so the lowest of those distances over a stretch stays put;
// after the device has played silence, every request comes that much later,
// and the lowest distance of the next stretch is lower by the silence. A
// server that drops the late sound and goes on in time shows no such shift:
// those underruns go uncounted, so the count is a floor.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace zarn::sim {

class UnderrunCounter {
  public:
    using Clock = std::chrono::steady_clock;

    // The shortest silence counted, and how long a stretch is: long enough to
    // hold the requests that make up for a late one, short enough that a
    // device clock off by 100 ppm drifts by 0.02 ms in it.
    static constexpr std::chrono::microseconds kLeast{1000};
    static constexpr std::chrono::milliseconds kStretch{200};

    explicit UnderrunCounter(int rate) : rate_(rate) {}

    // The device asks for `frames` frames at `now`.
    void Block(std::size_t frames, Clock::time_point now);

    std::uint64_t Count() const { return count_; }
    // The silence the counted underruns left, in total.
    double SilenceMs() const { return silenceS_ * 1e3; }

  private:
    void Restart(Clock::time_point now);

    int rate_;
    bool started_ = false;
    bool playing_ = false;
    Clock::time_point first_{};
    Clock::time_point stretchStart_{};
    std::uint64_t frames_ = 0;
    std::uint64_t stretchFrames_ = 0;
    double floorS_ = 0;       // how late the device asks, at the least, when it plays on
    double stretchLowS_ = 0;  // the least of the current stretch
    std::uint64_t count_ = 0;
    double silenceS_ = 0;
};

}  // namespace zarn::sim
