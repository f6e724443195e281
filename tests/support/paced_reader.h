// SPDX-License-Identifier: MIT
// A far end that reads a pty's master slowly, in a thread of its own: a few
// bytes at a time, as a board behind a slow line does, so that a full pty
// takes the program's bytes only now and then. Hurry() makes it read
// everything as it comes, so that a test need not wait out the backlog.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/pty_pair.h"

namespace zarn::test {

class PacedReader {
  public:
    // Reads at most `chunk` bytes every `period` until Hurry().
    PacedReader(PtyPair& pty, std::size_t chunk, std::chrono::milliseconds period);
    ~PacedReader();
    PacedReader(const PacedReader&) = delete;
    PacedReader& operator=(const PacedReader&) = delete;

    void Hurry() { hurry_ = true; }
    // Hurries, reads until nothing came for `quiet`, stops; everything read.
    std::string Finish(std::chrono::milliseconds quiet = 300ms);

  private:
    void Run(std::size_t chunk, std::chrono::milliseconds period);

    PtyPair& pty_;
    std::atomic<bool> hurry_{false};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string got_;
    std::thread thread_;
};

}  // namespace zarn::test
