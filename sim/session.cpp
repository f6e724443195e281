// SPDX-License-Identifier: MIT
#include "sim/session.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "sim/pacer.h"
#include "sim/text_util.h"

namespace zarn::sim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadBytes = 64 * 1024;
// After a hang-up or I/O error on the master: wait this long, never spin.
constexpr std::chrono::milliseconds kRetryAfterError{50};
// Upper bound of one poll wait, so nothing depends on a single wake-up.
constexpr std::chrono::milliseconds kLongestWait{1000};
// A replay that is heard goes on this long after its last chunk, so that the
// last change reaches the device.
constexpr std::chrono::milliseconds kReplayTail{500};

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

// The wall clock, for --clock and the recording's header.
std::int64_t WallMicros() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Waits until `due_us` after the replay's start (the first call); false when
// stopped first. Waits in slices, so a stop signal is never left waiting.
bool WaitForReplayTime(const StopSignal& stop, std::optional<Clock::time_point>& start,
                       double due_us) {
    if (!start) {
        start = Clock::now();
    }
    for (;;) {
        if (stop.Raised()) {
            return false;
        }
        const double left_us =
            due_us - std::chrono::duration<double, std::micro>(Clock::now() - *start).count();
        if (left_us <= 0) {
            return true;
        }
        const auto slice = std::min<std::chrono::microseconds>(
            std::chrono::microseconds(static_cast<std::int64_t>(std::ceil(left_us))), kLongestWait);
        SleepUntil(stop, Clock::now() + slice);
    }
}

}  // namespace

bool OpenCapture(const SimOptions& options, CaptureReader& input, std::string& error) {
    if (!input.Open(options.input, error)) {
        return false;
    }
    if (input.IsRecording() && options.baud > 0) {
        error = "--baud paces raw captures; " + options.input + " is a recording with its times";
        return false;
    }
    if (!input.IsRecording() && options.speed != 1) {
        error = "--speed sets the pace of a recording; " + options.input +
                " is a raw capture (pace it with --baud)";
        return false;
    }
    if (!input.IsRecording() && options.clock) {
        error = "--clock needs arrival times: " + options.input +
                " is a raw capture (record with --record)";
        return false;
    }
    return true;
}

bool RunInputSession(const SimOptions& options, CaptureReader& input, Simulator& simulator,
                     const StopSignal& stop, std::string& error) {
    if (input.IsRecording()) {
        simulator.SetWallClockOrigin(input.WallClockUs());
    }
    Pacer pacer(PacerRate(options));
    // Heard, a recording plays at its own pace: each chunk when it came.
    const bool replay = input.IsRecording() && !options.playSource.empty();
    std::optional<Clock::time_point> replayStart;
    std::vector<char> buf(kReadBytes);
    while (!stop.Raised()) {
        const Clock::time_point now = Clock::now();
        if (stop.TakeContinued()) {
            pacer.Stood(now);
        }
        const std::size_t allowed = pacer.Allowance(now, buf.size());
        if (allowed == 0) {
            SleepUntil(stop, pacer.NextAt());
            continue;
        }
        std::uint64_t us = 0;
        const long n = input.Read(buf.data(), allowed, us, error);
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            break;
        }
        if (replay &&
            !WaitForReplayTime(stop, replayStart, static_cast<double>(us) / options.speed)) {
            break;
        }
        pacer.Consumed(static_cast<std::size_t>(n), now);
        simulator.Feed(std::string_view(buf.data(), static_cast<std::size_t>(n)),
                       static_cast<double>(us));
    }
    if (replayStart && !stop.Raised()) {
        SleepUntil(stop, Clock::now() + kReplayTail);
    }
    return true;
}

bool OpenPty(const SimOptions& options, PtyLink& pty, std::string& error) {
    return pty.Open(error) && (options.link.empty() || pty.MakeLink(options.link, error));
}

bool RunPtySession(const SimOptions& options, PtyLink& pty, Simulator& simulator,
                   const StopSignal& stop, std::string& error) {
    const auto serving = [&] {
        return "serving on " + pty.TerminalPath() + (options.link.empty() ? "" : " as ") +
               options.link;
    };
    if (!options.quiet) {
        Say(stderr, serving());
    }

    Pacer pacer(PacerRate(options));
    std::vector<char> buf(kReadBytes);
    std::optional<Clock::time_point> firstByte;
    Clock::time_point retryAt{};
    while (!stop.Raised()) {
        Clock::time_point now = Clock::now();
        if (stop.TakeContinued()) {
            pacer.Stood(now);  // a stopped board took nothing from the line
        }
        std::size_t allowed = pacer.Allowance(now, buf.size());
        const bool readable = allowed > 0 && now >= retryAt;
        // Nothing waiting: the line is idle until bytes come, whatever it
        // carried before the wait.
        int waiting = 0;
        const bool idle =
            readable && ::ioctl(pty.Master(), FIONREAD, &waiting) == 0 && waiting == 0;

        Clock::time_point wake = now + kLongestWait;
        if (allowed == 0) {
            wake = std::min(wake, pacer.NextAt());
        }
        if (now < retryAt) {
            wake = std::min(wake, retryAt);
        }
        if (auto due = simulator.NextDueAt()) {
            wake = std::min(wake, std::max(*due, now));
        }

        pollfd fds[3] = {
            {stop.Fd(), POLLIN, 0}, {pty.WatchFd(), POLLIN, 0}, {pty.Master(), POLLIN, 0}};
        const nfds_t count = readable ? 3 : 2;
        const int r = ::poll(fds, count, MillisUntil(now, wake));
        if (r < 0 && errno != EINTR) {
            error = std::string("poll: ") + std::strerror(errno);
            return false;
        }
        if (r > 0 && fds[1].revents != 0) {
            // Someone opened or closed the port; once its last user is gone,
            // it is made usable for the next one.
            if (pty.Service(error)) {
                if (!options.quiet) {
                    Say(stderr, "the port was hung up; " + serving());
                }
                retryAt = {};
                continue;
            }
            if (!error.empty()) {
                return false;
            }
        }
        if (r > 0 && readable && fds[2].revents != 0) {
            if (idle) {
                pacer.RanDry();
                allowed = pacer.Allowance(Clock::now(), buf.size());
            }
            const ssize_t n = ::read(pty.Master(), buf.data(), allowed);
            now = Clock::now();
            if (n > 0) {
                if (!firstByte) {
                    firstByte = now;
                    simulator.SetWallClockOrigin(WallMicros());
                    if (options.timelineMonotonic) {
                        simulator.SetTimelineFileOffset(MonotonicMicros());
                    }
                }
                pacer.Consumed(static_cast<std::size_t>(n), now);
                // Whole microseconds, as a recording keeps them: read back,
                // it gives the same lines.
                const auto us = static_cast<double>(
                    std::chrono::duration_cast<std::chrono::microseconds>(now - *firstByte)
                        .count());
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
