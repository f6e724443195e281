// SPDX-License-Identifier: MIT
#include "sim/stop_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace zarn::sim {

namespace {

// Turns termination signals into bytes on a pipe that a poll loop can watch, and SIGCONT into a
// flag. The constructor builds the pipe and installs the handlers, OnSignal() sets g_raised and
// writes to the pipe, and the destructor undoes the setup. A plain handler gets no object pointer,
// so the write end and the saved actions are globals.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

volatile sig_atomic_t g_raised = 0;
volatile sig_atomic_t g_continued = 0;
int g_writeFd = -1;
struct sigaction g_previous[kSignalCount];
struct sigaction g_previousContinue;

void OnContinue(int) {
    g_continued = 1;
}

void OnSignal(int) {
    // write() may change errno, which the interrupted code could be about to read.
    const int saved = errno;
    g_raised = 1;
    if (g_writeFd >= 0) {
        const char b = 1;
        // Full pipe: a byte is already waiting, which is all the reader needs.
        [[maybe_unused]] ssize_t n = ::write(g_writeFd, &b, 1);
    }
    errno = saved;
}

bool NonBlockingCloexec(int fd) {
    int fl = ::fcntl(fd, F_GETFL);
    return fl >= 0 && ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0 &&
           ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

}  // namespace

StopSignal::StopSignal() {
    int fds[2];
    if (::pipe(fds) != 0) {
        return;
    }
    if (!NonBlockingCloexec(fds[0]) || !NonBlockingCloexec(fds[1])) {
        ::close(fds[0]);
        ::close(fds[1]);
        return;
    }
    readFd_ = fds[0];
    // The write end must be in place before sigaction() below, so that the first signal already
    // finds a descriptor to write to.
    g_writeFd = fds[1];
    g_raised = 0;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    // Without SA_RESTART, a blocking call interrupted by one of these signals returns EINTR
    // instead of resuming.
    sa.sa_flags = 0;
    for (int i = 0; i < kSignalCount; ++i) {
        ::sigaction(kSignals[i], &sa, &g_previous[i]);
    }
    g_continued = 0;
    struct sigaction cont {};
    cont.sa_handler = OnContinue;
    sigemptyset(&cont.sa_mask);
    cont.sa_flags = SA_RESTART;
    ::sigaction(SIGCONT, &cont, &g_previousContinue);
}

StopSignal::~StopSignal() {
    if (readFd_ < 0) {
        return;
    }
    // The old handlers come back before the pipe is closed, so a later signal does not make
    // OnSignal() write to a closed descriptor.
    for (int i = 0; i < kSignalCount; ++i) {
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
    }
    ::sigaction(SIGCONT, &g_previousContinue, nullptr);
    ::close(g_writeFd);
    g_writeFd = -1;
    ::close(readFd_);
}

bool StopSignal::Raised() const {
    return g_raised != 0;
}

bool StopSignal::TakeContinued() const {
    if (g_continued == 0) {
        return false;
    }
    g_continued = 0;
    return true;
}

}  // namespace zarn::sim
