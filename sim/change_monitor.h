// SPDX-License-Identifier: MIT
// The default monitor: one line per change of the board's state, saying what
// changed ("delay 1: 375.0 -> 312.5 ms"); writes that change nothing print
// nothing. A sweep (both delays moving in every update, updates close together)
// is summarised once a second instead of line by line.
//
// Its lines depend only on the commands and their times, so a recording read
// back gives the same lines as the live session; Tick() only closes, late, what
// the next command would close too.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/board_model.h"
#include "sim/monitor.h"

namespace zarn::sim {

class ChangeMonitor {
  public:
    // Both delays changing in one update, delay 1 first: their frames come this
    // close together.
    static constexpr double kPairUs = 50'000;
    // Pairs this close form a sweep (the demo steps every 10 ms); a longer gap
    // ends it.
    static constexpr double kSweepGapUs = 250'000;
    // One summary line a second while a sweep runs.
    static constexpr double kSummaryUs = 1'000'000;
    // Tick() closes a pair or a sweep this much later than the next command
    // would: so a live session and its recording read back say the same.
    static constexpr double kTickMarginUs = 500'000;

    explicit ChangeMonitor(Monitor& monitor);

    // After each command: the board as it stands now, what the command did and
    // its bytes.
    void After(double time_us, const BoardModel& board, const BoardResult& result,
               std::string_view raw, bool codec_run);
    // Time passing without commands (live sessions).
    void Tick(double now_us);
    // End of the stream.
    void Finish();
    // Something waits for Tick() to close it.
    bool Open() const { return pending_.has_value() || sweeping_; }

  private:
    struct View {
        std::array<std::uint32_t, BoardModel::kProgramWords> program{};
        std::array<std::array<std::uint32_t, BoardModel::kDelayBlockWords>, 2> blocks{};
        std::array<std::uint32_t, BoardModel::kParameters> parameters{};
        bool muted = false;
        std::array<std::map<int, int>, 2> codecs;
    };
    struct DelayMove {
        double timeUs = 0;
        std::uint32_t from = 0;
        std::uint32_t to = 0;
        std::string raw;
    };
    struct Range {
        std::uint32_t low = UINT32_MAX;
        std::uint32_t high = 0;
        void Add(std::uint32_t v);
    };

    static View Take(const BoardModel& board);
    void Print(double time_us, const std::string& text, std::string_view raw = {});
    void CommandLines(const View& now, const BoardResult& result, bool codec_run,
                      std::vector<std::string>& lines) const;
    void PrintDelay(int line, const DelayMove& move);
    void FlushPending();
    void OnPair(const DelayMove& d1, const DelayMove& d2);
    void SweepStep(double time_us, std::uint32_t d1, std::uint32_t d2);
    void CloseWindow(bool partial);
    void EndSweep();

    Monitor& monitor_;
    View view_;
    std::optional<DelayMove> pending_;  // a delay 1 move that may be half of a pair
    std::optional<double> lastPairUs_;  // outside a sweep
    bool sweeping_ = false;
    double sweepStartUs_ = 0;
    double lastStepUs_ = 0;
    std::uint64_t sweepSteps_ = 0;
    double windowStartUs_ = 0;
    std::uint64_t windowSteps_ = 0;
    Range window1_;
    Range window2_;
    std::uint32_t last1_ = 0;
    std::uint32_t last2_ = 0;
};

}  // namespace zarn::sim
