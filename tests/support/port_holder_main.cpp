// SPDX-License-Identifier: MIT
// Holds a port open from a process of its own, the way another program would,
// until its standard input closes.
//
//   port_holder serial <n>     through the serial unit: another instance of ours
//   port_holder session <n>    as serial, from a new session of its own
//   port_holder flock <path>   plain open plus an exclusive flock()
//   port_holder excl <path>    plain open plus TIOCEXCL, no lock
//   port_holder hangup <path>  as excl, then the terminal hung up (root only)
//
// Prints "held" once it holds the port and exits 0 when told to let go;
// prints "refused" and exits 1 when it could not get the port; 2 on bad usage;
// in a session, prints "controlling" and exits 3 when the port became the
// session's controlling terminal.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "serial/simple232.h"

namespace {

constexpr int kHeld = 0;
constexpr int kRefused = 1;
constexpr int kUsage = 2;
constexpr int kBecameControllingTerminal = 3;

bool OpenPlain(const char* path, int& fd) {
    fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    return fd >= 0;
}

bool HasControllingTerminal() {
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

int Answer(const char* word, int status) {
    std::puts(word);
    std::fflush(stdout);
    return status;
}

int Usage() {
    std::fputs("usage: port_holder serial|session <n>, or flock|excl|hangup <path>\n", stderr);
    return kUsage;
}

int HoldUntilStdinCloses() {
    Answer("held", kHeld);
    char c;
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    return kHeld;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        return Usage();
    }
    const std::string mode = argv[1];
    const bool throughSerial = mode == "serial" || mode == "session";
    if (mode == "session" && ::setsid() < 0) {
        std::perror("port_holder: setsid");
        return kUsage;
    }
    int fd = -1;
    bool held = false;
    if (throughSerial) {
        held = zarn::OpenComPort(static_cast<std::uint8_t>(std::atoi(argv[2])));
    } else if (mode == "flock") {
        held = OpenPlain(argv[2], fd) && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    } else if (mode == "excl" || mode == "hangup") {
        held = OpenPlain(argv[2], fd) && ::ioctl(fd, TIOCEXCL) == 0 &&
               (mode == "excl" || ::ioctl(fd, TIOCVHANGUP) == 0);
    } else {
        return Usage();
    }
    if (!held) {
        return Answer("refused", kRefused);
    }
    const int status = mode == "session" && HasControllingTerminal()
                           ? Answer("controlling", kBecameControllingTerminal)
                           : HoldUntilStdinCloses();
    if (throughSerial) {
        zarn::CloseComPort();
    } else {
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
    }
    return status;
}
