// SPDX-License-Identifier: MIT
#include "bench/board_sim.h"

#include <signal.h>

#include <chrono>
#include <thread>

#include "bench/link_bench_os.h"

namespace zarn::bench {

namespace {

using namespace std::chrono_literals;

// Runs the board simulator as a child process: Start spawns it and polls until its link path
// exists, and Stop ends it. A Start that fails after the spawn leaves `pid_` set, so Stop still
// has a process to clean up.
constexpr auto kLinkTimeout = 10s;
constexpr auto kLinkPoll = 5ms;
constexpr auto kStopTimeout = 10s;

}  // namespace

BoardSim::BoardSim(const std::string& dir)
    : link(dir + "/com1"), timeline(dir + "/timeline.txt"), state(dir + "/state.json") {}

bool BoardSim::Start(const std::string& exe, const std::string& log) {
    pid_ = Spawn({exe, "--pty", "--link", link, "--baud", "115200", "--quiet", "--timeline",
                  timeline, "--timeline-monotonic", "--timeline-repeats", "--state-file", state},
                 {}, log);
    if (pid_ < 0) {
        return false;
    }
    const auto until = std::chrono::steady_clock::now() + kLinkTimeout;
    while (std::chrono::steady_clock::now() < until) {
        if (PathExists(link)) {
            return true;
        }
        // Gone before the link appeared: no use waiting.
        if (::kill(pid_, 0) != 0) {
            return false;
        }
        std::this_thread::sleep_for(kLinkPoll);
    }
    return false;
}

void BoardSim::Stop() {
    if (pid_ > 0) {
        SendSignal(pid_, SIGTERM);
        int code = -1;
        WaitExit(pid_, kStopTimeout, code);
        // Makes a second Stop do nothing, so a signal cannot reach a later process with the same
        // id.
        pid_ = -1;
    }
}

}  // namespace zarn::bench
