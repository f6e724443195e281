// SPDX-License-Identifier: MIT
// The platform's serial calls behind the unit-level port functions: one
// implementation per platform (serial_port_unix.cpp, serial_port_win.cpp),
// chosen by the build. Only simple232.cpp, the backends and the tests include this.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "serial/port_error.h"

namespace zarn::detail {

// A native port handle as an integer: a file descriptor or a Win32 HANDLE.
using NativeHandle = std::intptr_t;
// All bits set, as INVALID_HANDLE_VALUE.
inline constexpr NativeHandle kInvalidHandle = -1;

// What a port call did: the bytes it moved or counted, or why it failed. A
// fault of Gone means the device itself went away under the open port
// (adapter pulled, far end hung up), and the caller then closes the port; any
// other fault failed this call only. A backend that cannot tell reports Other.
struct TPortResult {
    std::int64_t count = 0;  // 0 on failure
    TPortError error;        // no fault when the call worked

    bool Ok() const { return !error.Failed(); }
    bool Gone() const { return error.fault == TPortFault::Gone; }

    static TPortResult Counted(std::int64_t n) {
        TPortResult r;
        r.count = n;
        return r;
    }
    static TPortResult Failed(TPortError e) {
        TPortResult r;
        r.error = std::move(e);
        return r;
    }
};

// Where a system error came from: the same code can mean different things
// there (on Windows "access denied" is a port in use at open, a pulled USB
// adapter on an open handle).
enum class TPortStage {
    Opening,  // opening the device: nothing answering means nothing is there
    Open,     // a call on an open port: a vanished device is Gone
};

// The platform's one map of its error codes (errno, GetLastError) onto
// TPortError: the fault, the system's own words and the code itself. Every
// error of the backend is judged here, also which of them mean the device
// went away.
TPortError PortErrorFromSystem(std::uint32_t code, TPortStage stage);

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
TPortResult PortClose(NativeHandle h);
// Speed, 8 data bits, no parity, one stop bit; flow control as it was.
TPortResult PortSetLine(NativeHandle h, std::int32_t baud);
// Bytes in the receive queue (on Windows this also clears the error flags).
TPortResult PortBytesWaiting(NativeHandle h);
// Reads up to n bytes without waiting for more; the count is what it read.
TPortResult PortRead(NativeHandle h, char* buf, std::size_t n);
// Hands the system what it takes of the n bytes within kWriteTakeBound; the
// count is n, fewer, or 0 when the device has no room. A failure after part
// of the bytes reports that part as taken, except Gone: the device went away,
// maybe after taking some, and the caller closes the port, so what it took
// no longer counts. It never waits longer: what the line does not take stays
// with the caller, who decides how long to keep trying.
TPortResult PortWrite(NativeHandle h, const char* buf, std::size_t n);
// Bytes the system holds for the line: handed over, not yet sent (TIOCOUTQ,
// cbOutQue). A failure when the device cannot tell. A pseudo-terminal always
// says 0, whatever its buffer holds.
TPortResult PortOutputQueued(NativeHandle h);
// Drops what the system still holds for the line (tcflush, PurgeComm), so
// that closing a port whose line is stuck does not wait for it. Only for a
// queue the system reports: a pseudo-terminal reports none, and a flush there
// keeps only what its reading side's line buffer holds (4,095 bytes), which
// cuts what the far end gets at any byte.
TPortResult PortDiscardOutput(NativeHandle h);

// The longest one PortWrite waits for room. Short, so a stuck line never holds
// the GUI thread for longer than a few milliseconds in one call; a Win32 write
// time-out may round it up to the system timer's tick.
inline constexpr std::chrono::milliseconds kWriteTakeBound{2};

// Closing a port lets a line that moves take what was handed over: the owed
// bytes (board/ hands over at most the rest of the command in progress) and
// the system's queue. It waits as long as the line keeps the pace it has
// shown: it gives up once the line took nothing for twice the longest pause
// it made owed bytes wait before (at least kCloseStallBound, at most the
// stall bound), and in all after kCloseFinishBound. A line already judged
// stuck gets nothing more.
inline constexpr std::chrono::milliseconds kCloseStallBound{100};
inline constexpr std::chrono::milliseconds kCloseFinishBound{10000};
// How often that wait looks at the line.
inline constexpr std::chrono::milliseconds kCloseLookInterval{1};

// Replaces kWriteStallTimeout, so a test of a stuck peer finishes quickly.
void SetWriteStallTimeout(std::chrono::milliseconds timeout);
std::chrono::milliseconds WriteStallTimeout();
// Replaces kCloseStallBound and kCloseFinishBound, so that a test of a moving
// line does not hang on how soon a loaded machine runs its reader.
void SetCloseBounds(std::chrono::milliseconds stall, std::chrono::milliseconds finish);

}  // namespace zarn::detail
