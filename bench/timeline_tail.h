// SPDX-License-Identifier: MIT
// The simulator's timeline (--timeline-monotonic --timeline-repeats), read as
// it grows: a harness waits on it for a command's last frame at the board.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace zarn::bench {

class TimelineTail {
  public:
    struct Entry {
        double us;  // CLOCK_MONOTONIC
        std::string kind;
        long long value;
    };

    explicit TimelineTail(std::string path) : path_(std::move(path)) {}

    // Takes the lines the simulator has finished since the last call.
    void Poll();
    // The first `kind` entry at index `from` or later, `from` moved past it;
    // polls (sleeping between) up to `timeout`. Null when none came.
    const Entry* WaitFor(const std::string& kind, std::size_t& from,
                         std::chrono::steady_clock::duration timeout);
    // The same without waiting: null when it has not come yet.
    const Entry* Find(const std::string& kind, std::size_t& from) const;

    const std::vector<Entry>& Entries() const { return entries_; }

  private:
    std::string path_;
    std::size_t offset_ = 0;
    std::vector<Entry> entries_;
};

}  // namespace zarn::bench
