// SPDX-License-Identifier: MIT
#include "sim/change_monitor.h"

#include <algorithm>
#include <set>

#include "sim/text_util.h"

namespace zarn::sim {

namespace {

// Prints what changed on the board rather than every write, and folds a steady run of delay
// updates into a sweep summary. After compares a fresh View with the last one, prints the other
// changes, and then sorts out the delay moves. A move of delay 1 alone waits in pending_ for delay
// 2 to follow; OnPair turns two close pairs into a sweep, which SweepStep and CloseWindow
// summarise and EndSweep closes. After and Tick need times from the same clock, and Finish must
// come last, or a held move and an open sweep go unreported.
constexpr std::size_t kProgramBytes = BoardModel::kProgramWords * BoardModel::kWordBytes;
constexpr std::size_t kBlockBytes = BoardModel::kDelayBlockWords * BoardModel::kWordBytes;
// Byte offset 12 divided by 4 gives index 3 in a block.
constexpr std::size_t kDelayWord = BoardModel::kDelayWordOffset / BoardModel::kWordBytes;
constexpr std::uint16_t kBlocks[2] = {BoardModel::kDelayBlock1, BoardModel::kDelayBlock2};

double Ms(std::uint32_t samples) {
    return samples * 1000.0 / BoardModel::kSampleRate;
}

double Percent(std::uint32_t wet) {
    return wet * 100.0 / BoardModel::kWetFull;
}

// Goes through the keys of both maps, so a register present in only one counts as different. For
// {1:5, 2:7} against {2:8, 3:0} the result is 3.
int Differences(const std::map<int, int>& a, const std::map<int, int>& b) {
    std::set<int> keys;
    for (const auto& [k, v] : a) {
        keys.insert(k);
    }
    for (const auto& [k, v] : b) {
        keys.insert(k);
    }
    int n = 0;
    for (int k : keys) {
        auto ia = a.find(k);
        auto ib = b.find(k);
        if (ia == a.end() || ib == b.end() || ia->second != ib->second) {
            ++n;
        }
    }
    return n;
}

}  // namespace

void ChangeMonitor::Range::Add(std::uint32_t v) {
    low = std::min(low, v);
    high = std::max(high, v);
}

// The first comparison is against a newly built board, so whatever a session has set by the first
// After shows up as a change.
ChangeMonitor::ChangeMonitor(Monitor& monitor) : monitor_(monitor), view_(Take(BoardModel())) {}

// Copies the values out, so the view stays as it was while the board moves on.
ChangeMonitor::View ChangeMonitor::Take(const BoardModel& board) {
    View v;
    for (std::size_t i = 0; i < v.program.size(); ++i) {
        v.program[i] = board.Word(
            static_cast<std::uint16_t>(BoardModel::kProgramAddress + i * BoardModel::kWordBytes));
    }
    for (std::size_t b = 0; b < 2; ++b) {
        for (std::size_t i = 0; i < BoardModel::kDelayBlockWords; ++i) {
            v.blocks[b][i] =
                board.Word(static_cast<std::uint16_t>(kBlocks[b] + i * BoardModel::kWordBytes));
        }
    }
    for (std::size_t i = 0; i < v.parameters.size(); ++i) {
        v.parameters[i] = board.Parameter(static_cast<std::uint8_t>(i));
    }
    v.muted = board.Muted();
    for (int c = 0; c < CodecPort::kCodecs; ++c) {
        v.codecs[static_cast<std::size_t>(c)] = board.Codecs().Registers(c);
    }
    return v;
}

void ChangeMonitor::Print(double time_us, const std::string& text, std::string_view raw) {
    monitor_.Line(time_us, text);
    monitor_.Raw(raw);
}

void ChangeMonitor::PrintDelay(int line, const DelayMove& move) {
    Print(move.timeUs, Printf("delay %d: %.1f -> %.1f ms", line, Ms(move.from), Ms(move.to)),
          move.raw);
}

// Compares against view_, so it must run before After replaces it. Moves of the delay words are
// left out, because After prints them or folds them into a sweep.
void ChangeMonitor::CommandLines(const View& now, const BoardResult& result, bool codec_run,
                                 std::vector<std::string>& lines) const {
    if (codec_run) {
        int writes = 0;
        for (std::size_t c = 0; c < 2; ++c) {
            const int n = result.codecWrites[c];
            writes += n;
            if (n == 0) {
                continue;
            }
            // Writes and changed values are counted apart: writing a register and then writing its
            // old value back gives "2 register writes, no value changed".
            const int changed = Differences(view_.codecs[c], now.codecs[c]);
            lines.push_back(Printf(
                "codec %zu: %d register write%s, %s", c, n, n == 1 ? "" : "s",
                changed == 0
                    ? "no value changed"
                    : Printf("%d value%s changed", changed, changed == 1 ? "" : "s").c_str()));
        }
        // With no register write, the board's own first note is used, unless it is an error.
        if (writes == 0 && !result.notes.empty() && !result.notes.front().error) {
            lines.push_back(result.notes.front().text);
        }
        return;
    }
    if (result.burst) {
        const bool program = BoardModel::Covers(result.address, result.bytes,
                                                BoardModel::kProgramAddress, kProgramBytes);
        bool known = program;
        if (program) {
            // Compares the whole program area, so a burst that rewrites part of it with the same
            // words also counts as unchanged.
            const bool same = now.program == view_.program;
            lines.push_back(Printf("program loaded%s: %zu words at 0x%04zX%s", same ? " again" : "",
                                   result.bytes / BoardModel::kWordBytes, result.address,
                                   same ? ", unchanged" : ""));
        }
        for (std::size_t b = 0; b < 2; ++b) {
            if (!BoardModel::Covers(result.address, result.bytes, kBlocks[b], kBlockBytes)) {
                continue;
            }
            known = true;
            bool others = false;
            for (std::size_t i = 0; i < BoardModel::kDelayBlockWords; ++i) {
                // The delay word is skipped, so a burst that only moves the delay adds no block
                // line here.
                others = others || (i != kDelayWord && now.blocks[b][i] != view_.blocks[b][i]);
            }
            if (others) {
                lines.push_back(Printf("delay block %zu: %08X %08X %08X %08X", b + 1,
                                       now.blocks[b][0], now.blocks[b][1], now.blocks[b][2],
                                       now.blocks[b][3]));
            }
        }
        // The staging word alone changes nothing that is heard; its load does.
        for (std::uint16_t word : {BoardModel::kParameterValue, BoardModel::kParameterLoad}) {
            // These words only mark the burst as known, which keeps the general note below from
            // appearing. What a load did shows in the parameter comparison.
            known = known ||
                    BoardModel::Covers(result.address, result.bytes, word, BoardModel::kWordBytes);
        }
        if (!known && !result.notes.empty() && !result.notes.front().error) {
            lines.push_back(result.notes.front().text);
        }
    }
    // Works from the views alone, so loading a parameter with the value it already had prints
    // nothing.
    for (std::size_t i = 0; i < now.parameters.size(); ++i) {
        const std::uint32_t from = view_.parameters[i];
        const std::uint32_t to = now.parameters[i];
        if (from == to) {
            continue;
        }
        if (i == BoardModel::kWetParameter) {
            lines.push_back(Printf("wet: %.1f -> %.1f %%", Percent(from), Percent(to)));
        } else {
            lines.push_back(Printf("parameter %zu: %u -> %u (0x%08X)", i, from, to, to));
        }
    }
    if (now.muted != view_.muted) {
        lines.push_back(now.muted ? "mute on" : "mute off");
    }
}

// The order matters: a stale sweep is closed first, then an unmatched pending move is printed,
// then this command's other lines, and last its delay moves. Output therefore stays in the order
// things happened, except that a held delay 1 move waits for its partner.
void ChangeMonitor::After(double time_us, const BoardModel& board, const BoardResult& result,
                          std::string_view raw, bool codec_run) {
    // A sweep that went quiet ends before anything newer is said.
    if (sweeping_ && time_us - lastStepUs_ > kSweepGapUs) {
        FlushPending();
        EndSweep();  // if the pending move has not ended it
    }
    View now = Take(board);
    std::optional<DelayMove> moved[2];
    for (std::size_t b = 0; b < 2; ++b) {
        const std::uint32_t from = view_.blocks[b][kDelayWord];
        const std::uint32_t to = now.blocks[b][kDelayWord];
        if (from != to) {
            // Keeps its own copy of the raw bytes, as the move may be printed in a later call.
            moved[b] = DelayMove{time_us, from, to, std::string(raw)};
        }
    }
    // Only a move of delay 2 alone, close enough after the held delay 1 move, completes a pair. If
    // delay 1 moves again, the held move is printed by itself.
    const bool secondHalf =
        pending_ && moved[1] && !moved[0] && time_us - pending_->timeUs <= kPairUs;
    if (!secondHalf) {
        FlushPending();
    }

    std::vector<std::string> lines;
    CommandLines(now, result, codec_run, lines);
    view_ = std::move(now);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The raw bytes go with the last line only, and with none of these when a delay moved,
        // since the delay move carries them.
        const bool last = i + 1 == lines.size() && !moved[0] && !moved[1];
        Print(time_us, lines[i], last ? raw : std::string_view());
    }

    if (secondHalf) {
        // Copied out before the reset, which destroys the held move.
        DelayMove first = *pending_;
        pending_.reset();
        OnPair(first, *moved[1]);
    } else if (moved[0] && moved[1]) {
        OnPair(*moved[0], *moved[1]);
    } else if (moved[0]) {
        // Held rather than printed; the next After pairs or prints it, and Tick or Finish prints
        // it if nothing follows.
        pending_ = moved[0];
    } else if (moved[1]) {
        // Delay 2 moving without delay 1 breaks the pattern, so the sweep's closing lines come
        // before this move.
        EndSweep();
        PrintDelay(2, *moved[1]);
    }
}

void ChangeMonitor::FlushPending() {
    if (!pending_) {
        return;
    }
    // One delay moving alone is a slider, not the sweep.
    EndSweep();
    PrintDelay(1, *pending_);
    pending_.reset();
}

// The first pair is printed as two plain moves and its time kept. A second pair within kSweepGapUs
// starts the sweep, and later pairs are only counted. The time of delay 2 is used because that
// move completes the pair.
void ChangeMonitor::OnPair(const DelayMove& d1, const DelayMove& d2) {
    const double t = d2.timeUs;
    if (sweeping_) {
        SweepStep(t, d1.to, d2.to);
        return;
    }
    if (lastPairUs_ && t - *lastPairUs_ <= kSweepGapUs) {
        sweeping_ = true;
        sweepStartUs_ = t;
        sweepSteps_ = 0;
        windowStartUs_ = t;
        windowSteps_ = 0;
        window1_ = Range();
        window2_ = Range();
        // Cleared so that, after this sweep, a new one again needs two close pairs.
        lastPairUs_.reset();
        Print(t, "sweep started: both delays move in every update");
        // The pair that starts the sweep is its first step; the pair printed before it is not
        // counted.
        SweepStep(t, d1.to, d2.to);
        return;
    }
    PrintDelay(1, d1);
    PrintDelay(2, d2);
    lastPairUs_ = t;
}

void ChangeMonitor::SweepStep(double time_us, std::uint32_t d1, std::uint32_t d2) {
    // A full window is closed before the new step is added, so that step opens the next window.
    // This happens only when a step arrives, never on a timer.
    if (windowSteps_ > 0 && time_us - windowStartUs_ >= kSummaryUs) {
        CloseWindow(false);
        windowStartUs_ = time_us;
    }
    ++windowSteps_;
    ++sweepSteps_;
    window1_.Add(d1);
    window2_.Add(d2);
    lastStepUs_ = time_us;
    last1_ = d1;
    last2_ = d2;
}

// A full window prints its bare count as updates/s, so that label depends on kSummaryUs being one
// second. The line carries the time of the last step counted, and the caller sets the next
// window's start.
void ChangeMonitor::CloseWindow(bool partial) {
    const auto n = static_cast<unsigned long long>(windowSteps_);
    const std::string ranges = Printf("delay 1 %u-%u, delay 2 %u-%u samples", window1_.low,
                                      window1_.high, window2_.low, window2_.high);
    Print(lastStepUs_,
          partial ? Printf("sweep: %llu more update%s, %s", n, n == 1 ? "" : "s", ranges.c_str())
                  : Printf("sweep: %llu updates/s, %s", n, ranges.c_str()));
    windowSteps_ = 0;
    window1_ = Range();
    window2_ = Range();
}

void ChangeMonitor::EndSweep() {
    if (!sweeping_) {
        return;
    }
    // The unfinished window is printed first, so its updates are shown before the total.
    if (windowSteps_ > 0) {
        CloseWindow(true);
    }
    // Timed at the last step, not at the moment the silence was noticed. The duration spans the
    // gaps between steps: 201 updates 10 ms apart give 2.0 s.
    Print(lastStepUs_,
          Printf("sweep stopped after %.1f s, %llu updates: delay 1 %u, delay 2 %u samples (%.1f, "
                 "%.1f ms)",
                 (lastStepUs_ - sweepStartUs_) / 1e6, static_cast<unsigned long long>(sweepSteps_),
                 last1_, last2_, Ms(last1_), Ms(last2_)));
    sweeping_ = false;
    lastPairUs_.reset();
}

// Closes things when no further command arrives to make After do it. The added margin leaves room
// for a command whose own time is still within the limit but which is handed over a little later.
void ChangeMonitor::Tick(double now_us) {
    if (pending_ && now_us - pending_->timeUs > kPairUs + kTickMarginUs) {
        FlushPending();
    }
    if (sweeping_ && now_us - lastStepUs_ > kSweepGapUs + kTickMarginUs) {
        EndSweep();
    }
}

// The pending move goes first and ends a running sweep itself; EndSweep then covers a sweep with
// nothing pending. A second call prints nothing.
void ChangeMonitor::Finish() {
    FlushPending();
    EndSweep();
}

}  // namespace zarn::sim
