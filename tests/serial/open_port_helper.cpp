// SPDX-License-Identifier: MIT
// Opens a port from a process of its own, so tests see from outside what an
// open port refuses to others and what it does to the opener.
//
//   open_port_helper open <n>     exit 0: COM<n> opened; 1: refused
//   open_port_helper session <n>  starts a new session first, then as "open",
//                                 but exit 3 when the port became the
//                                 session's controlling terminal
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "serial/simple232.h"

namespace {

constexpr int kOpened = 0;
constexpr int kRefused = 1;
constexpr int kUsage = 2;
constexpr int kBecameControllingTerminal = 3;

bool HasControllingTerminal() {
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        return kUsage;
    }
    const std::string mode = argv[1];
    const int port = std::atoi(argv[2]);
    if (mode == "session") {
        if (::setsid() < 0) {
            return kUsage;
        }
    } else if (mode != "open") {
        return kUsage;
    }
    if (!zarn::OpenComPort(static_cast<std::uint8_t>(port))) {
        return kRefused;
    }
    const bool controlling = mode == "session" && HasControllingTerminal();
    zarn::CloseComPort();
    return controlling ? kBecameControllingTerminal : kOpened;
}
