// SPDX-License-Identifier: MIT
#include "tests/support/paced_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace zarn::test {

// A thread started here polls the pty's master and appends what it reads to got_ under mutex_,
// while the atomic flags hurry_ and stop_ steer it from outside. Finish sets hurry_, waits until
// got_ stops growing, then stops and joins the thread. The destructor joins it too if Finish has
// not.
PacedReader::PacedReader(PtyPair& pty, std::size_t chunk, std::chrono::milliseconds period)
    : pty_(pty), thread_([this, chunk, period] { Run(chunk, period); }) {}

PacedReader::~PacedReader() {
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
}

void PacedReader::Run(std::size_t chunk, std::chrono::milliseconds period) {
    constexpr std::size_t kHurriedChunk = 65536;
    constexpr int kLookMs = 5;
    std::vector<char> buf(kHurriedChunk);
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
        // Waiting in 1 ms steps, not a whole period, lets hurry_ or stop_ take effect promptly.
        if (!hurry_ && std::chrono::steady_clock::now() < next) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        pollfd p{pty_.Master(), POLLIN, 0};
        if (::poll(&p, 1, kLookMs) <= 0 || (p.revents & POLLIN) == 0) {
            continue;
        }
        const ssize_t n = ::read(pty_.Master(), buf.data(), hurry_ ? kHurriedChunk : chunk);
        if (n > 0) {
            const std::lock_guard<std::mutex> lock(mutex_);
            got_.append(buf.data(), static_cast<std::size_t>(n));
            next = std::chrono::steady_clock::now() + period;
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            // Keeps a lasting read error from spinning the loop when poll returns at once.
            std::this_thread::sleep_for(std::chrono::milliseconds(kLookMs));
        }
    }
}

std::string PacedReader::Finish(std::chrono::milliseconds quiet) {
    Hurry();
    // No real size equals SIZE_MAX, so at least one quiet spell passes even if nothing was read.
    std::size_t seen = SIZE_MAX;
    for (;;) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (got_.size() == seen) {
                break;
            }
            seen = got_.size();
        }
        std::this_thread::sleep_for(quiet);
    }
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    // No lock is needed once the thread is joined.
    return got_;
}

}  // namespace zarn::test
