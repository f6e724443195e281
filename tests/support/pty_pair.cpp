// SPDX-License-Identifier: MIT
#include "tests/support/pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace zarn::test {

namespace {

std::runtime_error SysError(const char* what) {
    return std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// Waits up to `ms` for the master to become readable; false on timeout.
bool WaitReadable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, ms);
    } while (r < 0 && errno == EINTR);
    return r > 0 && (p.revents & POLLIN);
}

constexpr const char* kPortDirVariable = "ZARN_PORT_DIR";

// Adding or removing a variable moves glibc's environment array, which kills
// any other thread reading it at that moment (Qt Test's watchdog does). So the
// variable exists, empty, before main starts any thread, and PortDir only ever
// replaces its value; an empty value is read as unset.
[[maybe_unused]] const bool kPortDirVariableExists = [] {
    ::setenv(kPortDirVariable, "", 0);
    return true;
}();

}  // namespace

PtyPair::PtyPair() {
    int slave = -1;
    char name[256] = {};
    if (::openpty(&master_, &slave, name, nullptr, nullptr) != 0) {
        throw SysError("openpty");
    }
    slavePath_ = name;
    slaveKeep_ = slave;
    // The test side reads without blocking forever.
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyPair::~PtyPair() {
    CloseMaster();
    if (slaveKeep_ >= 0) {
        ::close(slaveKeep_);
    }
}

void PtyPair::Write(const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(master_, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN) {
                pollfd p{master_, POLLOUT, 0};
                ::poll(&p, 1, 100);
                continue;
            }
            throw SysError("write to pty master");
        }
        done += static_cast<std::size_t>(n);
    }
}

std::string PtyPair::ReadExactly(std::size_t n, std::chrono::milliseconds timeout) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    char buf[4096];
    while (out.size() < n) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !WaitReadable(master_, static_cast<int>(left.count()))) {
            break;
        }
        std::size_t want = std::min(sizeof buf, n - out.size());
        ssize_t r = ::read(master_, buf, want);
        if (r > 0) {
            out.append(buf, static_cast<std::size_t>(r));
        } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
            break;
        }
    }
    return out;
}

std::string PtyPair::ReadAvailable(std::chrono::milliseconds quiet) {
    std::string out;
    char buf[4096];
    while (WaitReadable(master_, static_cast<int>(quiet.count()))) {
        ssize_t r = ::read(master_, buf, sizeof buf);
        if (r > 0) {
            out.append(buf, static_cast<std::size_t>(r));
        } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
            break;
        }
    }
    return out;
}

void PtyPair::CloseMaster() {
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
}

PortDir::PortDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zarn-ports-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
        throw SysError("mkdtemp");
    }
    path_ = tmpl;
    if (const char* old = std::getenv(kPortDirVariable)) {
        previous_ = old;
    }
    ::setenv(kPortDirVariable, path_.c_str(), 1);
}

PortDir::~PortDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    ::setenv(kPortDirVariable, previous_.c_str(), 1);
}

std::string PortDir::EntryPath(int n) const {
    return path_ + "/com" + std::to_string(n);
}

void PortDir::Link(int n, const std::string& target) {
    Remove(n);
    std::filesystem::create_symlink(target, EntryPath(n));
}

void PortDir::Remove(int n) {
    std::error_code ec;
    std::filesystem::remove(EntryPath(n), ec);
}

std::size_t WriteUntilFull(int fd, const std::string& unit, std::size_t limit) {
    constexpr int kFullTries = 5;
    constexpr auto kRetryPause = std::chrono::milliseconds(10);
    std::size_t written = 0;
    std::size_t inUnit = 0;  // bytes of the current unit already out
    int idle = 0;
    while (written < limit && idle < kFullTries) {
        const std::size_t want = std::min(unit.size() - inUnit, limit - written);
        const ssize_t r = ::write(fd, unit.data() + inUnit, want);
        if (r > 0) {
            written += static_cast<std::size_t>(r);
            inUnit = (inUnit + static_cast<std::size_t>(r)) % unit.size();
            idle = 0;
        } else if (r < 0 && errno != EAGAIN && errno != EINTR) {
            break;
        } else {
            ++idle;
            std::this_thread::sleep_for(kRetryPause);
        }
    }
    return written;
}

namespace {

// Only a broken kernel takes this long to hand bytes on.
constexpr std::chrono::milliseconds kHandOffPatience{30000};
// How long a fill waits for room in one round.
constexpr std::chrono::milliseconds kRoomPoll{100};

}  // namespace

std::size_t PtyCapacity() {
    PtyPair scratch;
    const int fd = ::open(scratch.SlavePath().c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return 0;
    }
    MakeRaw(fd);
    std::size_t n = WriteUntilFull(fd, "F", SIZE_MAX);
    // The kernel hands what the slave took on to the master's side a moment
    // later (much later on a loaded machine), which frees as much room again:
    // the line's capacity is what it holds once that happened.
    pollfd handedOn{scratch.Master(), POLLIN, 0};
    if (::poll(&handedOn, 1, static_cast<int>(kHandOffPatience.count())) == 1) {
        n += WriteUntilFull(fd, "F", SIZE_MAX);
    }
    ::close(fd);
    return n;
}

void MakeRaw(int fd) {
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
}

std::size_t Fill(int fd, const std::string& unit, std::size_t target) {
    std::size_t written = 0;
    const auto givenUp = std::chrono::steady_clock::now() + kHandOffPatience;
    while (written < target && std::chrono::steady_clock::now() < givenUp) {
        // Each round goes on inside the unit the last one ended in.
        const std::size_t in = written % unit.size();
        written += WriteUntilFull(fd, unit.substr(in) + unit.substr(0, in), target - written);
        pollfd room{fd, POLLOUT, 0};
        ::poll(&room, 1, static_cast<int>(kRoomPoll.count()));
    }
    return written;
}

std::size_t FillLeaving(PtyPair& pty, std::size_t room) {
    const std::size_t capacity = PtyCapacity();
    if (capacity <= room) {
        return 0;
    }
    const int fd = ::fcntl(pty.Slave(), F_DUPFD_CLOEXEC, 0);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Raw, as the program sets its port and as PtyCapacity measured: a cooked
    // line holds the same bytes in more of the kernel's buffer space.
    MakeRaw(fd);
    const std::size_t written = Fill(fd, "F", capacity - room);
    ::close(fd);
    return written;
}

}  // namespace zarn::test
