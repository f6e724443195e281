// SPDX-License-Identifier: MIT
// The sweep "Move It !" runs, tick by tick, written out on its own: delay 1 is
// the position, delay 2 runs opposite (255 - position); the position starts at
// 100 climbing one sample a tick, turns once it is above 240 or below 10.
#pragma once

#include <cstdint>

namespace zarn::test {

class SweepPositions {
  public:
    static constexpr int kStart = 100;
    static constexpr int kSum = 255;

    // One tick: turn at either end, then step. Returns the new position.
    int Next();
    int Position() const { return position_; }
    std::uint32_t Delay1() const { return static_cast<std::uint32_t>(position_); }
    std::uint32_t Delay2() const { return static_cast<std::uint32_t>(kSum - position_); }

  private:
    static constexpr int kTurnAbove = 240;
    static constexpr int kTurnBelow = 10;

    int position_ = kStart;
    int step_ = 1;
};

}  // namespace zarn::test
