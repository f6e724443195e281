// SPDX-License-Identifier: MIT
#include "tests/support/sweep_positions.h"

namespace zarn::test {

// Turns before stepping, so a climb from 240 returns 241, and the next call 240.
int SweepPositions::Next() {
    if (position_ > kTurnAbove) {
        step_ = -step_;
    }
    if (position_ < kTurnBelow) {
        step_ = -step_;
    }
    position_ += step_;
    return position_;
}

}  // namespace zarn::test
