// Knobs of the POSIX port backend that only tests touch.
#pragma once

#include <chrono>

namespace zarn::detail {

// A write gives up when the device has neither taken a byte nor sent one from
// its output queue for this long: the peer does not read, or holds CTS low.
// Until the device takes a byte again, later writes that find no room give up
// at once instead of waiting this long each.
inline constexpr std::chrono::milliseconds kWriteStallTimeout{3000};

// Replaces kWriteStallTimeout, so a test of a stuck peer finishes quickly.
void SetWriteStallTimeout(std::chrono::milliseconds timeout);
std::chrono::milliseconds WriteStallTimeout();

}  // namespace zarn::detail
