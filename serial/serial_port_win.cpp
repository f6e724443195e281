// SPDX-License-Identifier: MIT
// The port calls on the Win32 comm API. The handle is opened without
// FILE_FLAG_OVERLAPPED, so every ReadFile and WriteFile is synchronous.
#include "serial/serial_port.h"
#include "serial/simple232.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <limits>
#include <string>
#include <utility>

#include "winapi/utf8_win.h"

namespace zarn::detail {
namespace {

// One ReadFile or WriteFile takes a DWORD count.
constexpr std::size_t kMaxIoChunk = std::numeric_limits<DWORD>::max();
// Without a write time-out a synchronous write on a stuck line would hold the
// GUI thread for ever. One WriteFile waits at most kWriteTakeBound for room; a
// count below the asked one then says how much the line took. (Both write
// time-outs zero would mean no time-out at all.)
constexpr DWORD kWriteTimeoutMs = static_cast<DWORD>(kWriteTakeBound.count());
static_assert(kWriteTimeoutMs > 0);
// DC1 and DC3, for a port that reports equal XON and XOFF characters.
constexpr char kXonChar = 0x11;
constexpr char kXoffChar = 0x13;

HANDLE ToWin(NativeHandle h) {
    return reinterpret_cast<HANDLE>(h);
}

bool IsUsable(NativeHandle h) {
    return h != kInvalidHandle && h != 0;
}

// The system's text for an error code in the user's language, as UTF-8,
// without its closing full stop and line break; empty where it has none (the
// code itself is kept beside it).
std::string SystemMessage(DWORD error) {
    wchar_t text[512] = {};
    const DWORD n =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                       0, text, static_cast<DWORD>(std::size(text)), nullptr);
    std::wstring s(text, n);
    while (!s.empty() && (s.back() == L'\r' || s.back() == L'\n' || s.back() == L'.' ||
                          s.back() == L' ' || s.back() == L'\u3002')) {
        s.pop_back();
    }
    return win::Narrow(s);
}

// The error of the Win32 call just made on an open port.
TPortResult LastFailure() {
    return TPortResult::Failed(PortErrorFromSystem(GetLastError(), TPortStage::Open));
}

TPortResult NotOpen() {
    return TPortResult::Failed(PortErrorFromSystem(ERROR_INVALID_HANDLE, TPortStage::Open));
}

// Only the write time-outs change: reads never ask for more than is queued,
// so they return at once whatever the read time-outs are.
bool SetWriteTimeout(HANDLE h, DWORD ms) {
    COMMTIMEOUTS t{};
    if (GetCommTimeouts(h, &t) == FALSE) {
        return false;
    }
    t.WriteTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutConstant = ms;
    return SetCommTimeouts(h, &t) != FALSE;
}

// A write time-out that passed: some drivers (and Wine) fail the WriteFile
// with one of these instead of returning a short count. The count they report
// is what the line took.
bool TimedOut(DWORD error) {
    return error == ERROR_SEM_TIMEOUT || error == ERROR_TIMEOUT;
}

}  // namespace

// Every GetLastError the backend meets is judged here, for the user and for
// the port. A COM port is never shared, so at open Windows answers "access
// denied" when another program has it open, and Wine "lock violation" when a
// Linux program holds the tty exclusively (TIOCEXCL); on an open handle
// "access denied" and "bad command" are what drivers answer once the device
// vanished under it (USB adapter pulled, remote port gone), and Wine "not
// ready" for a hung-up tty.
TPortError PortErrorFromSystem(std::uint32_t code, TPortStage stage) {
    const bool onOpenPort = stage == TPortStage::Open;
    TPortError e;
    e.code = code;
    e.message = SystemMessage(code);
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_UNIT:
        case ERROR_DEV_NOT_EXIST:
            e.fault = TPortFault::NotFound;
            break;
        case ERROR_ACCESS_DENIED:
            e.fault = onOpenPort ? TPortFault::Gone : TPortFault::InUse;
            break;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_BUSY:
            e.fault = TPortFault::InUse;
            break;
        case ERROR_INVALID_FUNCTION:
        case ERROR_NOT_SUPPORTED:
            e.fault = TPortFault::NotATerminal;
            break;
        case ERROR_BAD_COMMAND:
            e.fault = onOpenPort ? TPortFault::Gone : TPortFault::Other;
            break;
        // At open: nothing answers, so nothing is there.
        case ERROR_NOT_READY:
        case ERROR_DEVICE_REMOVED:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_GEN_FAILURE:
            e.fault = onOpenPort ? TPortFault::Gone : TPortFault::NotFound;
            break;
        default:
            e.fault = TPortFault::Other;
            break;
    }
    return e;
}

std::string PortDevicePath(std::uint8_t port) {
    return std::string(kWindowsDevicePrefix) + "COM" + std::to_string(port);
}

NativeHandle PortOpen(const std::string& name, TPortError& error) {
    error = {};
    HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) {
        error = PortErrorFromSystem(GetLastError(), TPortStage::Opening);
        return kInvalidHandle;
    }
    // A port that refuses time-outs is used as it is.
    SetWriteTimeout(h, kWriteTimeoutMs);
    return reinterpret_cast<NativeHandle>(h);
}

TPortResult PortClose(NativeHandle h) {
    if (!IsUsable(h)) {
        return NotOpen();
    }
    return CloseHandle(ToWin(h)) != FALSE ? TPortResult{} : LastFailure();
}

TPortResult PortSetLine(NativeHandle h, std::int32_t baud) {
    if (!IsUsable(h)) {
        return NotOpen();
    }
    // A rate at or below zero would reach the driver as a huge DWORD.
    if (baud <= 0) {
        return TPortResult::Failed(PortErrorFromSystem(ERROR_INVALID_PARAMETER, TPortStage::Open));
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (GetCommState(ToWin(h), &dcb) == FALSE) {
        return LastFailure();
    }
    // Speed, 8N1, the special characters and software flow control change;
    // hardware flow control, the rest of the flag word, XonLim and XoffLim stay
    // as the port had them.
    dcb.BaudRate = static_cast<DWORD>(baud);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    // Binary data both ways: a 0x13 in what the board sends must not stop our
    // output (the POSIX backend clears IXON and IXOFF for the same reason).
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    // SetCommState refuses equal XON and XOFF characters, and with it the
    // speed. With software flow control off they are never used: keep the
    // port's own, or the usual DC1/DC3 where those are equal too.
    if (dcb.XonChar == dcb.XoffChar) {
        dcb.XonChar = kXonChar;
        dcb.XoffChar = kXoffChar;
    }
    dcb.ErrorChar = 0;
    dcb.EofChar = 0;
    dcb.EvtChar = 0;
    return SetCommState(ToWin(h), &dcb) != FALSE ? TPortResult{} : LastFailure();
}

namespace {

// What ClearCommError counts in one of the port's queues, input or output.
TPortResult QueueCount(NativeHandle h, DWORD COMSTAT::*queue) {
    if (!IsUsable(h)) {
        return NotOpen();
    }
    DWORD errors = 0;
    COMSTAT stat{};
    if (ClearCommError(ToWin(h), &errors, &stat) == FALSE) {
        return LastFailure();
    }
    constexpr DWORD kMaxCount = static_cast<DWORD>(std::numeric_limits<std::int32_t>::max());
    return TPortResult::Counted(std::min(stat.*queue, kMaxCount));
}

}  // namespace

TPortResult PortBytesWaiting(NativeHandle h) {
    return QueueCount(h, &COMSTAT::cbInQue);
}

TPortResult PortRead(NativeHandle h, char* buf, std::size_t n) {
    // Asking for no more than is queued makes ReadFile return at once, with
    // whatever read time-outs the port has.
    const TPortResult waiting = PortBytesWaiting(h);
    if (!waiting.Ok()) {
        return waiting;
    }
    const DWORD want =
        static_cast<DWORD>(std::min({n, static_cast<std::size_t>(waiting.count), kMaxIoChunk}));
    if (want == 0) {
        return TPortResult::Counted(0);
    }
    DWORD got = 0;
    if (ReadFile(ToWin(h), buf, want, &got, nullptr) == FALSE) {
        return LastFailure();
    }
    return TPortResult::Counted(got);
}

TPortResult PortWrite(NativeHandle h, const char* buf, std::size_t n) {
    if (!IsUsable(h)) {
        return NotOpen();
    }
    // The callers never hand over more than one transfer buffer at a time.
    const DWORD chunk = static_cast<DWORD>(std::min(n, kMaxIoChunk));
    DWORD done = 0;
    if (WriteFile(ToWin(h), buf, chunk, &done, nullptr) == FALSE) {
        const DWORD error = GetLastError();
        if (!TimedOut(error)) {
            // What the driver took before the failure is taken, as on Unix;
            // a device that went away is closed and counts nothing.
            TPortError e = PortErrorFromSystem(error, TPortStage::Open);
            if (e.fault == TPortFault::Gone || done == 0) {
                return TPortResult::Failed(std::move(e));
            }
        }
    }
    return TPortResult::Counted(std::min(done, chunk));
}

TPortResult PortOutputQueued(NativeHandle h) {
    return QueueCount(h, &COMSTAT::cbOutQue);
}

TPortResult PortDiscardOutput(NativeHandle h) {
    if (!IsUsable(h)) {
        return NotOpen();
    }
    return PurgeComm(ToWin(h), PURGE_TXABORT | PURGE_TXCLEAR) != FALSE ? TPortResult{}
                                                                       : LastFailure();
}

}  // namespace zarn::detail
