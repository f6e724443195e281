// SPDX-License-Identifier: MIT
#include "tests/reliability/board_peer.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "tests/reliability/reliability_util.h"

namespace zarn::test {

namespace {

// How long one poll() of a peer thread waits before it looks at its stop flag.
constexpr int kPeerPollMs = 20;
// How long StopReading waits for stragglers once the thread has stopped.
constexpr std::chrono::milliseconds kDrainQuiet{50};
// The upper bound of one read and of one batch of flood bytes.
constexpr std::size_t kPeerBufferSize = 64 * 1024;

// The mask belongs to the calling thread, so each peer thread calls this itself before its loop.
void BlockTimerSignal() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace

// Both threads use this object and must be joined before its members go; destroying a joinable
// std::thread ends the process. Unlike StopReading, this keeps no late bytes.
BoardPeer::~BoardPeer() {
    StopFlood();
    stopReading_ = true;
    if (reader_.joinable()) {
        reader_.join();
    }
}

// A reader still running must be joined by StopReading first, since assigning over a joinable
// std::thread ends the process.
void BoardPeer::StartReading(ReadPace pace) {
    stopReading_ = false;
    reader_ = std::thread([this, pace] { ReadLoop(pace); });
}

void BoardPeer::StopReading() {
    stopReading_ = true;
    if (reader_.joinable()) {
        reader_.join();
    }
    // Read only after the join, so that two readers never split the stream. A pulled master is
    // closed, and a stalled board must not take bytes it was meant to leave.
    if (!pulled_ && !stalled_) {
        const std::string rest = pty_.ReadAvailable(kDrainQuiet);
        Keep(rest.data(), rest.size());
    }
}

std::string BoardPeer::Received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

// The size is also kept as an atomic, so ReceivedSize and the loop can look at it without the
// lock.
void BoardPeer::Keep(const char* data, std::size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.append(data, n);
    receivedSize_ = received_.size();
}

void BoardPeer::ReadLoop(ReadPace pace) {
    BlockTimerSignal();
    std::vector<char> buf(kPeerBufferSize);
    while (!stopReading_) {
        const std::size_t have = receivedSize_.load();
        // Limits count all bytes since the peer was made. The master is closed before the flag is
        // set, so whoever sees Pulled() finds it closed.
        if (have >= pullAt_) {
            pty_.CloseMaster();
            pulled_ = true;
            return;
        }
        if (have >= stallAt_) {
            // The thread stays in its loop, so it still notices Resume and the stop flag.
            stalled_ = true;
            ::usleep(kPeerPollMs * 1000);
            continue;
        }
        pollfd p{pty_.Master(), POLLIN, 0};
        const int r = ::poll(&p, 1, kPeerPollMs);
        if (r <= 0 || (p.revents & POLLIN) == 0) {
            if (r > 0) {
                ::usleep(kPeerPollMs * 1000);  // hang-up or error: do not spin
            }
            continue;
        }
        std::size_t want = pace.chunk > 0 ? pace.chunk : buf.size();
        // Cuts the read to end at the stall limit: with 90 bytes read and a limit of 100, at most
        // 10 more are asked for. A pull has no such cut and may come later than its limit.
        want = std::min(want, stallAt_.load() - have);
        want = std::min(want, buf.size());
        const ssize_t n = ::read(pty_.Master(), buf.data(), want);
        if (n > 0) {
            Keep(buf.data(), static_cast<std::size_t>(n));
            if (pace.pause.count() > 0) {
                std::this_thread::sleep_for(pace.pause);
            }
        }
    }
}

void BoardPeer::StartFlood(std::uint64_t total, std::uint32_t seed) {
    stopFlood_ = false;
    floodDone_ = false;
    flooder_ = std::thread([this, total, seed] { FloodLoop(total, seed); });
}

void BoardPeer::StopFlood() {
    stopFlood_ = true;
    if (flooder_.joinable()) {
        flooder_.join();
    }
}

void BoardPeer::FloodLoop(std::uint64_t total, std::uint32_t seed) {
    BlockTimerSignal();
    SeededBytes source(seed);
    std::vector<char> chunk(kPeerBufferSize);
    std::size_t filled = 0;  // bytes of chunk not yet written
    std::size_t offset = 0;
    while (!stopFlood_ && (flooded_ < total || filled > 0)) {
        if (filled == 0) {
            const auto left =
                static_cast<std::size_t>(std::min<std::uint64_t>(total - flooded_, chunk.size()));
            // Refilled only once the last batch is out, so a short write skips nothing in the
            // seeded sequence. For 100000 bytes the batches are 65536 and 34464.
            source.Fill(chunk.data(), left);
            filled = left;
            offset = 0;
        }
        const ssize_t n = ::write(pty_.Master(), chunk.data() + offset, filled);
        if (n > 0) {
            offset += static_cast<std::size_t>(n);
            filled -= static_cast<std::size_t>(n);
            flooded_ += static_cast<std::uint64_t>(n);
            continue;
        }
        // A full pty or an interrupted call is tried again after a short wait; other errors end
        // the flood.
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            break;
        }
        pollfd p{pty_.Master(), POLLOUT, 0};
        ::poll(&p, 1, kPeerPollMs);
    }
    // Also set after a stop or an error, so only Flooded() tells how much went out.
    floodDone_ = true;
}

}  // namespace zarn::test
