// SPDX-License-Identifier: MIT
#include "bench/control_bench_os.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "bench/link_bench_os.h"

namespace zarn::bench {

// Wraps the Linux calls the harness makes: it starts a child on two pipes, trades lines with it,
// counts a process's descriptors and drives a client's socket. SpawnPiped hands out descriptors
// that ReadLine reads and ClosePipes closes; on failure it closes what it opened and leaves pid at
// -1. Pipes, log and sockets are opened close-on-exec, because a stray copy of a pipe's write end
// in another child would hold back the end of the stream.
PipedChild SpawnPiped(const std::vector<std::string>& args, const std::vector<std::string>& env,
                      const std::string& logPath) {
    PipedChild c;
    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0) {
        return c;
    }
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
        ::close(toChild[0]);
        ::close(toChild[1]);
        return c;
    }
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const pid_t pid = SpawnWith(args, env, toChild[0], fromChild[1], log);
    if (log >= 0) {
        ::close(log);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    // The child's ends are closed by now whether or not it started: while this process held
    // fromChild[1], reading the other end would never reach its end.
    if (pid < 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        return c;
    }
    c.pid = pid;
    c.in = toChild[1];
    c.out = fromChild[0];
    return c;
}

void ClosePipes(PipedChild& child) {
    CloseFd(child.in);
    CloseFd(child.out);
    // CloseFd skips negative numbers, so a second call does nothing.
    child.in = child.out = -1;
}

// Looks in `pending` before it polls, so lines that came in one read go out one per call: "ok\nre"
// gives "ok" and keeps "re". After a false return the partial text stays for the next call.
bool ReadLine(int fd, std::string& pending, std::string& line, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto nl = pending.find('\n');
        if (nl != std::string::npos) {
            line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            return true;
        }
        // Counted down to one deadline, so bytes that trickle in don't extend the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            return false;
        }
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
        pending.append(buf, static_cast<std::size_t>(n));
    }
}

long FdCount(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = ::opendir(path.c_str());
    if (d == nullptr) {
        return -1;
    }
    long n = 0;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] != '.') {
            ++n;
        }
    }
    ::closedir(d);
    return n;
}

int ConnectUnix(const std::string& path) {
    sockaddr_un addr{};
    // Leaves room for the closing NUL.
    if (path.size() >= sizeof addr.sun_path) {
        return -1;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void SetNonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void CloseFd(int fd) {
    if (fd >= 0) {
        ::close(fd);
    }
}

Ready PollSocket(int fd, bool wantWrite, int timeoutMs) {
    // An idle socket is nearly always writable, so an unasked-for POLLOUT would end the wait at
    // once.
    pollfd p{fd, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0};
    Ready r;
    if (::poll(&p, 1, timeoutMs) > 0) {
        r.read = (p.revents & POLLIN) != 0;
        r.write = (p.revents & POLLOUT) != 0;
        r.hangup = (p.revents & (POLLHUP | POLLERR)) != 0;
    }
    return r;
}

long ReadSome(int fd, std::string& appendTo) {
    char buf[65536];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
    }
    // The end becomes -1 because 0 already means "nothing yet".
    if (n == 0) {
        return -1;
    }
    appendTo.append(buf, static_cast<std::size_t>(n));
    return n;
}

long WriteSome(int fd, const char* data, std::size_t size) {
    // A closed peer gives an error here instead of a SIGPIPE. Fewer bytes than `size` may go out.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0) {
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
    }
    return n;
}

}  // namespace zarn::bench
