// SPDX-License-Identifier: MIT
// The platform's serial calls behind the unit-level port functions: one
// implementation per platform (serial_port_unix.cpp, serial_port_win.cpp),
// chosen by the build. Only simple232.cpp, the backends and the tests include this.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "port_error.h"

namespace zarn::detail {

// A native port handle as an integer: a file descriptor or a Win32 HANDLE.
using NativeHandle = std::intptr_t;
// All bits set, as INVALID_HANDLE_VALUE.
inline constexpr NativeHandle kInvalidHandle = -1;
// Returned by PortRead and PortWrite, and left in PortBytesWaiting's count
// (with false), instead of a plain failure when the device itself has gone
// away (adapter pulled, far end hung up). The caller then closes the port.
// A backend that cannot tell reports a plain failure.
inline constexpr int kPortGone = -2;

// The device that COM<port> stands for here; empty when there is none.
std::string PortDevicePath(std::uint8_t port);
// Opens a device (a PortDevicePath) for exclusive, synchronous read and write.
// kInvalidHandle on any failure, with nothing left open and `error` saying why.
NativeHandle PortOpen(const std::string& device, TPortError& error);
// COM<port> of the built-in table, when the reason does not matter.
inline NativeHandle PortOpen(std::uint8_t port) {
    TPortError ignored;
    return PortOpen(PortDevicePath(port), ignored);
}
bool PortClose(NativeHandle h);
// Speed, 8 data bits, no parity, one stop bit; flow control as it was.
bool PortSetLine(NativeHandle h, std::int32_t baud);
// Bytes in the receive queue (on Windows this also clears the error flags).
bool PortBytesWaiting(NativeHandle h, std::int32_t& count);
// Reads up to n bytes without waiting for more; bytes read, or -1 on failure.
std::int64_t PortRead(NativeHandle h, char* buf, std::size_t n);
// Hands the system what it takes of the n bytes within kWriteTakeBound and
// returns that count: n, fewer, or 0 when the device has no room. -1 on a
// failure that took nothing. It never waits longer: what the line does not
// take stays with the caller, who decides how long to keep trying.
std::int64_t PortWrite(NativeHandle h, const char* buf, std::size_t n);
// Bytes the system holds for the line: handed over, not yet sent (TIOCOUTQ,
// cbOutQue). False when the device cannot tell. A pseudo-terminal always
// says 0, whatever its buffer holds.
bool PortOutputQueued(NativeHandle h, std::int32_t& count);
// Drops what the system still holds for the line (tcflush, PurgeComm), so
// that closing a port whose line is stuck does not wait for it.
bool PortDiscardOutput(NativeHandle h);

// The longest one PortWrite waits for room. Short, so a stuck line never holds
// the GUI thread for longer than a few milliseconds in one call; a Win32 write
// time-out may round it up to the system timer's tick.
inline constexpr std::chrono::milliseconds kWriteTakeBound{2};

// The line counts as stuck once bytes have waited for it this long without the
// device taking a byte: the peer does not read, holds CTS low or sent XOFF.
// Judged above the backends, in simple232.cpp, for both platforms.
inline constexpr std::chrono::milliseconds kWriteStallTimeout{3000};

// Closing a port whose line moves lets what was handed over go out first: it
// waits while the line takes bytes, but discards what is left once the line
// took nothing for kCloseStallBound, and in all never longer than
// kCloseDrainBound. A line already judged stuck is discarded at once.
inline constexpr std::chrono::milliseconds kCloseStallBound{100};
inline constexpr std::chrono::milliseconds kCloseDrainBound{500};
// How often that wait looks at the line.
inline constexpr std::chrono::milliseconds kCloseLookInterval{1};

// Replaces kWriteStallTimeout, so a test of a stuck peer finishes quickly.
void SetWriteStallTimeout(std::chrono::milliseconds timeout);
std::chrono::milliseconds WriteStallTimeout();

}  // namespace zarn::detail
