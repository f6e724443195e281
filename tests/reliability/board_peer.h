// SPDX-License-Identifier: MIT
// The board's end of a pseudo-terminal, played from threads of the test while
// the program runs its event loop: one thread keeps reading what the program
// sends (or reads slowly, or stops, or pulls the plug), another can flood the
// program with bytes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/pty_pair.h"

namespace zarn::test {

// How the board reads what the program sends.
struct ReadPace {
    std::size_t chunk = 0;               // bytes per read; 0: as much as there is
    std::chrono::milliseconds pause{0};  // after each read
};

class BoardPeer {
  public:
    using ReadPace = zarn::test::ReadPace;

    explicit BoardPeer(PtyPair& pty) : pty_(pty) {}
    ~BoardPeer();
    BoardPeer(const BoardPeer&) = delete;
    BoardPeer& operator=(const BoardPeer&) = delete;

    // Keeps reading until StopReading. The reading thread blocks SIGALRM, so a
    // test's timer signal lands on the thread that writes to the port.
    void StartReading(ReadPace pace = {});
    // The reading thread stops reading for good once `limit` bytes were read in
    // all, as a board that hangs; it goes on holding the pty open.
    void StallAfter(std::size_t limit) { stallAt_ = limit; }
    // The stalled board reads again.
    void Resume() {
        stallAt_ = SIZE_MAX;
        stalled_ = false;
    }
    // The reading thread closes the master, as a USB adapter being pulled, once
    // at least `limit` bytes were read in all.
    void PullAfter(std::size_t limit) { pullAt_ = limit; }
    // Joins the reading thread; a master still open is drained of what is left.
    void StopReading();

    std::string Received() const;
    std::size_t ReceivedSize() const { return receivedSize_.load(); }
    bool Pulled() const { return pulled_.load(); }
    bool Stalled() const { return stalled_.load(); }

    // Writes `total` bytes of SeededBytes(seed) at the program, as fast as the
    // pty takes them.
    void StartFlood(std::uint64_t total, std::uint32_t seed);
    std::uint64_t Flooded() const { return flooded_.load(); }
    bool FloodDone() const { return floodDone_.load(); }
    // Joins the flood thread (stopping it first if it has not finished).
    void StopFlood();

  private:
    void ReadLoop(ReadPace pace);
    void FloodLoop(std::uint64_t total, std::uint32_t seed);
    void Keep(const char* data, std::size_t n);

    PtyPair& pty_;
    std::thread reader_;
    std::thread flooder_;
    std::atomic<bool> stopReading_{false};
    std::atomic<bool> stopFlood_{false};
    std::atomic<std::size_t> stallAt_{SIZE_MAX};
    std::atomic<std::size_t> pullAt_{SIZE_MAX};
    std::atomic<bool> pulled_{false};
    std::atomic<bool> stalled_{false};
    std::atomic<std::size_t> receivedSize_{0};
    std::atomic<std::uint64_t> flooded_{0};
    std::atomic<bool> floodDone_{false};
    mutable std::mutex mutex_;
    std::string received_;
};

}  // namespace zarn::test
