// SPDX-License-Identifier: MIT
#include "sim/live_stream.h"

#include <algorithm>
#include <cmath>

namespace zarn::sim {

namespace {

// Room for a sweep's worth of changes before the first block; the vectors
// grow if ever needed.
constexpr std::size_t kReserveChanges = 256;

}  // namespace

// Reserved so that early pushes, which come under the lock, need not allocate while the audio
// thread may be waiting for it.
LiveStream::LiveStream(std::unique_ptr<SignalSource> source) : source_(std::move(source)) {
    arrived_.reserve(kReserveChanges);
    taken_.reserve(kReserveChanges);
}

void LiveStream::Push(const SettingChange& change, Clock::time_point arrival) {
    std::lock_guard lock(mutex_);
    arrived_.push_back({change, arrival});
}

void LiveStream::Render(float* out, std::size_t frames, Clock::time_point now) {
    if (frames == 0) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // Trading the two vectors keeps the lock short and reuses both buffers. taken_ has to be
        // empty here, which the clear() below ensures; leftovers would go back into arrived_ and
        // be scheduled twice.
        taken_.swap(arrived_);
    }
    const std::int64_t first = core_.Position();
    // The first block has no predecessor to measure from, so the span is 0 and its changes all
    // land on frame 0.
    const double span = started_ ? std::chrono::duration<double>(now - lastBlock_).count() : 0.0;
    std::int64_t offset = 0;
    for (const Arrival& a : taken_) {
        if (span > 0) {
            const double part = std::chrono::duration<double>(a.at - lastBlock_).count() / span;
            const auto at =
                static_cast<std::int64_t>(std::floor(part * static_cast<double>(frames)));
            // With 256 frames and a 5 ms span, a change 2 ms in lands on floor(0.4 * 256) = 102.
            // The lower bound is the previous change's offset, so order survives; the upper one
            // keeps the change inside this block. The early return for zero frames keeps the
            // bounds valid.
            offset = std::clamp<std::int64_t>(at, offset, static_cast<std::int64_t>(frames) - 1);
        }
        core_.Schedule({first + offset, a.change});
        // The wait for this block plus the change's place within it.
        const double ms = std::chrono::duration<double, std::milli>(now - a.at).count() +
                          static_cast<double>(offset) * 1e3 / kRenderRate;
        ++latency_.changes;
        latency_.sumMs += ms;
        latency_.maxMs = std::max(latency_.maxMs, ms);
    }
    taken_.clear();
    started_ = true;
    lastBlock_ = now;

    in_.resize(frames * static_cast<std::size_t>(source_->Channels()));
    source_->Fill(in_.data(), frames);
    core_.Process(in_.data(), source_->Channels(), out, frames);
}

}  // namespace zarn::sim
