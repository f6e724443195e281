// SPDX-License-Identifier: MIT
// Why a port could not be opened, or why it stopped working: one type for every
// backend, so the port dialog and the status line can tell the user. Each
// backend maps its own error codes (errno, GetLastError) onto it in one place
// (PortErrorFromSystem in serial_port.h) and keeps the code, so that what the
// user reads can name it.
#pragma once

#include <cstdint>
#include <string>

namespace zarn {

enum class TPortFault {
    None,              // no failure recorded
    NotFound,          // no device behind the name
    PermissionDenied,  // the user may not open it
    InUse,             // another program (or another open here) holds it
    NotATerminal,      // something is there, but it is no serial port
    Gone,              // the device went away under an open port
    Other,             // anything else; the system's message says what
};

struct TPortError {
    TPortFault fault = TPortFault::None;
    // The system's own words for it ("Permission denied"), empty when the
    // system gave none; the device path it concerns, when known.
    std::string message;
    std::string device;
    // The system's error code (errno, GetLastError); 0 where the failure is
    // our own finding and the system reported none.
    std::uint32_t code = 0;
    // The device is the terminal side of a pseudo-terminal, whose permissions
    // are its maker's, never a serial group's.
    bool pseudoTerminal = false;

    bool Failed() const { return fault != TPortFault::None; }
};

}  // namespace zarn
