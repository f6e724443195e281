// SPDX-License-Identifier: MIT
#include "app/wire_clock.h"

#include <algorithm>

namespace zarn {

// Keeps one running time at which the serial line falls idle, pushed later by Queue; a baud below
// 1 counts as 1, so Queue never divides by zero.
TWireClock::TWireClock(std::int32_t baud)
    : FBytesPerSecond(static_cast<double>(std::max<std::int32_t>(baud, 1)) / kBitsPerByte) {}

TWireClock::Clock::time_point TWireClock::Queue(std::size_t bytes, Clock::time_point now) {
    // An idle line starts at `now`, a busy one when it is done; 1,152 bytes at 115,200 baud then
    // add 100 ms.
    const Clock::time_point start = std::max(FIdleAt, now);
    const std::chrono::duration<double> onLine(static_cast<double>(bytes) / FBytesPerSecond);
    FIdleAt = start + std::chrono::duration_cast<Clock::duration>(onLine);
    return start;
}

}  // namespace zarn
