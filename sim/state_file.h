// SPDX-License-Identifier: MIT
// The board state as a JSON file, rewritten atomically (atomic_file.h) so that
// a reader never sees half a file. Writes are at most kMinInterval apart; the
// owner writes the final state unconditionally.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "sim/board_model.h"
#include "sim/error_log.h"

namespace zarn::sim {

struct StateSnapshot {
    std::uint64_t bytes = 0;
    std::uint64_t frames = 0;
    std::uint64_t codecRuns = 0;
    double timeMs = 0;     // of the last byte
    bool running = false;  // false in the final write
    const ErrorLog* errors = nullptr;
    const BoardModel* board = nullptr;
};

std::string FormatState(const StateSnapshot& state);

class StateFile {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kMinInterval{50};

    explicit StateFile(std::string path) : path_(std::move(path)) {}

    const std::string& Path() const { return path_; }
    // Something changed; the file is due at DueAt().
    void Touch() { dirty_ = true; }
    std::optional<Clock::time_point> DueAt() const;
    // Writes when dirty and due (or when forced); false with `error` on failure.
    bool WriteIfDue(Clock::time_point now, const std::function<std::string()>& json, bool force,
                    std::string& error);
    // After a failed final write: the file still holds an earlier state, which
    // says "running": true; it goes, rather than tell a reader that the board
    // still runs. Returns what is left at the path, for the error line.
    std::string RemoveStale();

  private:
    std::string path_;
    bool written_ = false;  // the path holds a state of ours
    bool dirty_ = true;     // the first call writes the initial state
    std::optional<Clock::time_point> lastWrite_;
};

}  // namespace zarn::sim
