#include "session.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "pacer.h"
#include "pty_link.h"

namespace zarn::sim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadBytes = 64 * 1024;
// After a hang-up or I/O error on the master: wait this long, never spin.
constexpr std::chrono::milliseconds kRetryAfterError{50};
// Upper bound of one poll wait, so nothing depends on a single wake-up.
constexpr std::chrono::milliseconds kLongestWait{1000};

double PacerRate(const SimOptions& o) {
    return o.baud > 0 ? static_cast<double>(o.baud) / Pacer::kBitsPerByte : 0.0;
}

int MillisUntil(Clock::time_point now, Clock::time_point when) {
    if (when <= now) {
        return 0;
    }
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(when - now);
    return static_cast<int>(std::min(ms, kLongestWait).count());
}

// CLOCK_MONOTONIC, which other processes on the machine can read too.
double MonotonicMicros() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// Waits for the stop signal or until `when`.
void SleepUntil(const StopSignal& stop, Clock::time_point when) {
    pollfd p{stop.Fd(), POLLIN, 0};
    int ms = MillisUntil(Clock::now(), when);
    if (ms > 0) {
        ::poll(&p, 1, ms);
    }
}

class InputFile {
  public:
    ~InputFile() {
        if (fd_ > 0) {
            ::close(fd_);
        }
    }
    bool Open(const std::string& path, std::string& error) {
        if (path == "-") {
            fd_ = STDIN_FILENO;
            return true;
        }
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            error = "cannot read " + path + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }
    int Fd() const { return fd_; }

  private:
    int fd_ = -1;
};

}  // namespace

bool RunInputSession(const SimOptions& options, Simulator& simulator, const StopSignal& stop,
                     std::string& error) {
    InputFile file;
    if (!file.Open(options.input, error)) {
        return false;
    }
    const std::string name = options.input == "-" ? "standard input" : options.input;
    Pacer pacer(PacerRate(options));
    std::vector<char> buf(kReadBytes);
    while (!stop.Raised()) {
        const Clock::time_point now = Clock::now();
        const std::size_t allowed = pacer.Allowance(now, buf.size());
        if (allowed == 0) {
            SleepUntil(stop, pacer.NextAt());
            continue;
        }
        const ssize_t n = ::read(file.Fd(), buf.data(), allowed);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            error = "cannot read " + name + ": " + std::strerror(errno);
            return false;
        }
        if (n == 0) {
            break;
        }
        pacer.Consumed(static_cast<std::size_t>(n), now);
        simulator.Feed(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    }
    return true;
}

bool RunPtySession(const SimOptions& options, Simulator& simulator, const StopSignal& stop,
                   std::string& error) {
    PtyLink pty;
    if (!pty.Open(error)) {
        return false;
    }
    if (!options.link.empty() && !pty.MakeLink(options.link, error)) {
        return false;
    }
    if (!options.quiet) {
        std::fprintf(stderr, "zarn-board-sim: serving on %s%s%s\n", pty.TerminalPath().c_str(),
                     options.link.empty() ? "" : " as ", options.link.c_str());
    }

    Pacer pacer(PacerRate(options));
    std::vector<char> buf(kReadBytes);
    std::optional<Clock::time_point> firstByte;
    Clock::time_point retryAt{};
    while (!stop.Raised()) {
        Clock::time_point now = Clock::now();
        const std::size_t allowed = pacer.Allowance(now, buf.size());
        const bool readable = allowed > 0 && now >= retryAt;

        Clock::time_point wake = now + kLongestWait;
        if (allowed == 0) {
            wake = std::min(wake, pacer.NextAt());
        }
        if (now < retryAt) {
            wake = std::min(wake, retryAt);
        }
        if (auto due = simulator.StateDueAt()) {
            wake = std::min(wake, std::max(*due, now));
        }

        pollfd fds[2] = {{stop.Fd(), POLLIN, 0}, {pty.Master(), POLLIN, 0}};
        const nfds_t count = readable ? 2 : 1;
        const int r = ::poll(fds, count, MillisUntil(now, wake));
        if (r < 0 && errno != EINTR) {
            error = std::string("poll: ") + std::strerror(errno);
            return false;
        }
        if (r > 0 && readable && fds[1].revents != 0) {
            const ssize_t n = ::read(pty.Master(), buf.data(), allowed);
            now = Clock::now();
            if (n > 0) {
                if (!firstByte) {
                    firstByte = now;
                    if (options.timelineMonotonic) {
                        simulator.SetTimelineFileOffset(MonotonicMicros());
                    }
                }
                pacer.Consumed(static_cast<std::size_t>(n), now);
                const double us =
                    std::chrono::duration<double, std::micro>(now - *firstByte).count();
                simulator.Feed(std::string_view(buf.data(), static_cast<std::size_t>(n)), us);
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                // No terminal side open (EIO, hang-up): the program may come
                // back; wait a little before looking again.
                retryAt = now + kRetryAfterError;
            }
        }
        simulator.Tick(Clock::now());
    }
    return true;
}

}  // namespace zarn::sim
