// SPDX-License-Identifier: MIT
// The live sound without the device: the source through the processing core,
// with each change placed in the output as it arrived. The session thread
// pushes changes; the audio thread asks for blocks.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/audio_core.h"
#include "sim/board_model.h"
#include "sim/test_signal.h"

namespace zarn::sim {

// From a change's arrival to the start of the output sample that carries it.
struct LatencyStats {
    std::uint64_t changes = 0;
    double sumMs = 0;
    double maxMs = 0;
    double MeanMs() const { return changes == 0 ? 0 : sumMs / static_cast<double>(changes); }
};

class LiveStream {
  public:
    using Clock = std::chrono::steady_clock;

    explicit LiveStream(std::unique_ptr<SignalSource> source);

    // Any thread.
    void Push(const SettingChange& change, Clock::time_point arrival);
    // The audio thread, for the block it is asked for at `now`: the changes
    // that arrived since the last block go into this one, spread over it as
    // they were spread in time, so the sweep's steps keep their spacing and
    // every change waits about one block.
    void Render(float* out, std::size_t frames, Clock::time_point now);

    // Read when the audio thread is stopped.
    const LatencyStats& Latency() const { return latency_; }

  private:
    struct Arrival {
        SettingChange change;
        Clock::time_point at;
    };

    std::unique_ptr<SignalSource> source_;
    AudioCore core_;
    std::vector<float> in_;

    std::mutex mutex_;
    std::vector<Arrival> arrived_;  // under mutex_
    std::vector<Arrival> taken_;    // the audio thread's
    bool started_ = false;
    Clock::time_point lastBlock_{};
    LatencyStats latency_;
};

}  // namespace zarn::sim
