// SPDX-License-Identifier: MIT
// When the bytes handed to the port are actually on the line. A write returns
// as soon as the system has buffered the bytes, long before a 115,200 baud line
// has carried them, so the program keeps its own account: every byte takes ten
// bit times (8N1) after the bytes handed over before it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace zarn {

inline constexpr int kBitsPerByte = 10;  // start, 8 data, stop

class TWireClock {
  public:
    using Clock = std::chrono::steady_clock;

    explicit TWireClock(std::int32_t baud);

    // `bytes` handed to the port at `now`, behind everything handed over before:
    // returns when the first of them goes onto the line.
    Clock::time_point Queue(std::size_t bytes, Clock::time_point now);
    // When the last byte handed over so far has left the line; in the past
    // while the line is idle.
    Clock::time_point IdleAt() const { return FIdleAt; }

  private:
    double FBytesPerSecond;
    Clock::time_point FIdleAt{};
};

}  // namespace zarn
