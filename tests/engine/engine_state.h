// SPDX-License-Identifier: MIT
// Brings an engine to a state through its own operations: its fields are its own.
#pragma once

#include <cstdint>
#include <functional>

#include "app/delay_engine.h"

namespace zarn::test {

// Seconds that SetDelay turns into exactly `samples` (up to the clamp): half a
// sample over, so the truncation lands on it whatever the rounding.
inline float SecondsFor(std::int32_t samples) {
    return (static_cast<float>(samples) + 0.5F) / static_cast<float>(kSampleRate);
}

// Starts the sweep and ticks it from where it stands until it is at `pos`
// going `step`; `afterTick` takes what each tick sent. False if it never got
// there within two whole swings.
inline bool SweepTo(TDelayEngine& engine, std::int32_t pos, std::int32_t step,
                    const std::function<void()>& afterTick = {}) {
    constexpr int kTwoSwings = 4 * (kSweepUpper - kSweepLower + 2);
    engine.StartSweep();
    for (int i = 0; i <= kTwoSwings; ++i) {
        if (engine.SweepPos() == pos && engine.SweepDirection() == step) {
            return true;
        }
        engine.SweepStep();
        if (afterTick) {
            afterTick();
        }
    }
    return false;
}

}  // namespace zarn::test
