// SPDX-License-Identifier: MIT
#include "sim/underrun_counter.h"

#include <algorithm>

namespace zarn::sim {

void UnderrunCounter::Block(std::size_t frames, Clock::time_point now) {
    if (!started_) {
        started_ = true;
        Restart(now);
    }
    // How much later than continuous play since the first request.
    const double late =
        std::chrono::duration<double>(now - first_).count() - static_cast<double>(frames_) / rate_;
    const Clock::duration span = now - stretchStart_;
    if (span < kStretch) {
        frames_ += frames;
        stretchFrames_ += frames;
        stretchLowS_ = std::min(stretchLowS_, late);
        floorS_ = std::min(floorS_, late);
        return;
    }
    if (!playing_) {
        // A device fills its buffer at once and may then wait before it
        // starts; it plays once it asks for half the frames of a stretch.
        playing_ = static_cast<double>(stretchFrames_) / rate_ >=
                   std::chrono::duration<double>(span).count() / 2;
        if (!playing_) {
            Restart(now);
            Block(frames, now);
            return;
        }
    } else {
        const double slip = stretchLowS_ - floorS_;
        if (slip >= std::chrono::duration<double>(kLeast).count()) {
            ++count_;
            silenceS_ += slip;
        }
    }
    // A smaller rise is the two clocks drifting apart, or a busy stretch.
    floorS_ = std::min(stretchLowS_, late);
    stretchStart_ = now;
    stretchLowS_ = late;
    stretchFrames_ = frames;
    frames_ += frames;
}

void UnderrunCounter::Restart(Clock::time_point now) {
    first_ = now;
    stretchStart_ = now;
    frames_ = 0;
    stretchFrames_ = 0;
    floorS_ = 0;
    stretchLowS_ = 0;
}

}  // namespace zarn::sim
