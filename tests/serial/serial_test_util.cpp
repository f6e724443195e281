// SPDX-License-Identifier: MIT
#include "tests/serial/serial_test_util.h"

#include <dirent.h>
#include <unistd.h>

#include <QEventLoop>
#include <QTimer>
#include <cerrno>
#include <filesystem>
#include <random>
#include <stdexcept>

namespace zarn::test {

void SpinEventLoop(std::chrono::milliseconds ms) {
    QEventLoop loop;
    // The timer is armed before exec, which blocks until quit arrives; with a count of 0 it still
    // fires only once the loop runs.
    QTimer::singleShot(static_cast<int>(ms.count()), &loop, &QEventLoop::quit);
    loop.exec();
}

// The predicate is tested before the clock, so a condition that already holds succeeds even with a
// zero timeout. It runs about every 5 ms and may have side effects, such as collecting bytes from
// the port.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    constexpr std::chrono::milliseconds kStep{5};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        SpinEventLoop(kStep);
    }
    return true;
}

std::string AllByteValues() {
    std::string s;
    for (int v = 0; v < 256; ++v) {
        s.push_back(static_cast<char>(v));
    }
    return s;
}

// The seed is fixed and bytes are drawn in order, so a shorter result is a prefix of a longer one;
// callers cut consecutive pieces from it by offset.
std::string PatternBytes(std::size_t n) {
    std::mt19937 gen(20240611u);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string s(n, '\0');
    for (char& c : s) {
        c = static_cast<char>(byte(gen));
    }
    return s;
}

termios SlaveTermios(const PtyPair& pty) {
    termios t{};
    if (::tcgetattr(pty.Master(), &t) != 0) {
        throw std::runtime_error("tcgetattr on pty master");
    }
    return t;
}

void SetSlaveTermios(const PtyPair& pty, const termios& t) {
    if (::tcsetattr(pty.Master(), TCSANOW, &t) != 0) {
        throw std::runtime_error("tcsetattr on pty master");
    }
}

void MakeSlaveCooked(const PtyPair& pty) {
    termios t = SlaveTermios(pty);
    t.c_iflag |= ICRNL | INLCR | IXON | IXOFF | IXANY | ISTRIP | BRKINT;
    t.c_oflag |= OPOST | ONLCR | OCRNL;
    t.c_lflag |= ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN;
    // CSIZE is a mask of several bits: without clearing it first, a leftover CS8 or'ed with CS7
    // would stay CS8.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CLOCAL);
    t.c_cflag |= CS7 | PARENB | PARODD | CSTOPB;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 5;
    ::cfsetispeed(&t, B9600);
    ::cfsetospeed(&t, B9600);
    SetSlaveTermios(pty, t);
}

std::vector<int> DescriptorsOn(const std::string& path) {
    namespace fs = std::filesystem;
    std::vector<int> fds;
    // The links in /proc/self/fd name the resolved device, so a COMn symlink must be resolved to
    // match. A path that does not exist throws here.
    const fs::path target = fs::canonical(path);
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const fs::path link = fs::read_symlink(entry.path(), ec);
        if (!ec && link == target) {
            fds.push_back(std::stoi(entry.path().filename().string()));
        }
    }
    return fds;
}

// The count includes the descriptor the iterator itself holds on the directory, so only the
// difference between two counts means anything.
int CountOpenDescriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++n;
    }
    return n;
}

// The port closes first, while the pseudo-terminals still exist and the bounds chosen by the test
// still apply. The result is ignored because many tests have closed the port already.
void SerialTest::TearDown() {
    CloseComPort();
    SetComWriteObserver({});
    detail::SetWriteStallTimeout(kWriteStallTimeout);
    detail::SetCloseBounds(detail::kCloseStallBound, detail::kCloseFinishBound);
}

// The returned reference stays valid while other ports are added, but adding the same number again
// destroys the earlier pseudo-terminal.
PtyPair& SerialTest::AddPort(int n) {
    auto pty = std::make_unique<PtyPair>();
    dir_.Link(n, pty->SlavePath());
    PtyPair& ref = *pty;
    ports_[n] = std::move(pty);
    return ref;
}

}  // namespace zarn::test
