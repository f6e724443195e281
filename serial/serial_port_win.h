// Knobs of the Win32 port backend that only tests touch.
#pragma once

#include <chrono>

namespace zarn::detail {

// A write gives up when the device has taken no byte for this long: the peer
// holds CTS low, sent XOFF or does not read. Until the device takes a byte
// again, later writes on that handle that find no room give up at once
// instead of waiting this long each.
inline constexpr std::chrono::milliseconds kWriteStallTimeout{3000};

// Replaces kWriteStallTimeout, so a test of a stuck peer finishes quickly.
void SetWriteStallTimeout(std::chrono::milliseconds timeout);
std::chrono::milliseconds WriteStallTimeout();

}  // namespace zarn::detail
