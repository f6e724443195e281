// SPDX-License-Identifier: MIT
#include "sim/simulator.h"

#include <algorithm>

#include "sim/text_util.h"

namespace zarn::sim {

// The decoder gets this object as its receiver and reports back through OnFrame, OnCodecRun and
// OnError. `changes_` exists only for a monitor that is not verbose, and its presence is what
// Report later uses to choose between summarised changes and one line per note.
Simulator::Simulator(const SimulatorConfig& config)
    : config_(config),
      decoder_(*this),
      timeline_(config.keepTimeline),
      monitor_(config.monitor, config.diagnostics, config.hex, config.clock) {
    if (config_.monitor != nullptr && !config_.verbose) {
        changes_.emplace(monitor_);
    }
    if (!config_.stateFile.empty()) {
        state_.emplace(config_.stateFile);
    }
    board_.SetReportRepeats(config_.timelineRepeats);
}

// Stops at the first failure, leaving what was opened before it open. The state write is forced,
// so an unusable state path is noticed here and not in the middle of the stream.
bool Simulator::Start(std::string& error) {
    if (!config_.timelineFile.empty() && !timeline_.OpenFile(config_.timelineFile, error)) {
        return false;
    }
    if (!config_.recordFile.empty() && !recorder_.Open(config_.recordFile, error)) {
        return false;
    }
    if (state_ && !state_->WriteIfDue(
                      Clock::now(), [this] { return StateJson(true); }, true, error)) {
        return false;
    }
    return true;
}

void Simulator::SetWallClockOrigin(std::int64_t unix_us) {
    wallUs_ = unix_us;
    monitor_.SetWallClockOrigin(static_cast<double>(unix_us));
}

// The arrival time must be stored before the decoder runs, because its callbacks ask TimeOf for
// it. Bytes are recorded before they are decoded, and a failed recording does not stop the
// decoding.
void Simulator::Feed(std::string_view bytes, double arrival_us) {
    arrivalUs_ = arrival_us;
    const Clock::time_point now = Clock::now();
    if (!bytes.empty()) {
        // Sets the zero point back by the arrival time: if the first bytes carry 2,000 us, the
        // origin lies 2 ms before now, and Tick's clock times then match the arrival times.
        if (!origin_) {
            origin_ = now - std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double, std::micro>(arrival_us));
        }
        std::string error;
        if (!recorder_.Write(bytes, static_cast<std::uint64_t>(std::max(arrival_us, 0.0)), wallUs_,
                             error) &&
            config_.diagnostics != nullptr) {
            // Said once, now; the exit status says it again.
            Say(config_.diagnostics, error);
        }
    }
    decoder_.Feed(bytes);
    // The byte count is part of the state, so new bytes make it out of date even when no setting
    // changes.
    if (state_ && !bytes.empty()) {
        state_->Touch();
    }
    monitor_.Flush();
    Tick(now);
}

void Simulator::Tick(Clock::time_point now) {
    // Only live times go with the clock; a capture's virtual times do not.
    if (changes_ && origin_ && config_.tickOnTheClock && config_.virtualBytesPerSecond <= 0) {
        changes_->Tick(std::chrono::duration<double, std::micro>(now - *origin_).count());
        monitor_.Flush();
    }
    WriteState(now, false, true);
}

// Empty means that nothing is waiting for the clock. After a failed write the state file no longer
// asks for a wake-up, since WriteState would return without doing anything.
std::optional<Simulator::Clock::time_point> Simulator::NextDueAt() const {
    std::optional<Clock::time_point> due;
    if (state_ && !stateFailed_) {
        due = state_->DueAt();
    }
    if (changes_ && changes_->Open()) {
        const Clock::time_point soon = Clock::now() + kMonitorTick;
        due = due ? std::min(*due, soon) : soon;
    }
    return due;
}

std::string Simulator::Summary() const {
    const auto count = [](std::uint64_t n, const char* what) {
        return Printf("%llu %s%s", static_cast<unsigned long long>(n), what, n == 1 ? "" : "s");
    };
    return "summary: " + count(Bytes(), "byte") + ", " + count(frames_, "frame") + ", " +
           count(codecRuns_, "codec run") + ", " + count(errors_.Total(), "fault");
}

std::string Simulator::Plot(const std::string& source) const {
    std::string title = "zarn-board-sim: " + source;
    if (wallUs_ != 0) {
        title += ", " + FormatDateTime(static_cast<double>(wallUs_));
    }
    return PlotSvg(title, plotted_, marks_, EndUs());
}

void Simulator::PrintSummary() {
    monitor_.Line(EndUs(), Summary());
    monitor_.Flush();
}

// The decoder finishes first because it may still report through the callbacks, and the change
// summary must include that. Every closing step runs before a failure is returned; a state error
// takes precedence over a timeline error, and that over a recording error.
bool Simulator::Finish(std::string& error) {
    decoder_.Finish();
    if (changes_) {
        changes_->Finish();
    }
    monitor_.Flush();
    // The final state is written even when the recording failed.
    std::string recordError;
    const bool recorded = recorder_.Close(recordError);
    if (state_) {
        state_->Touch();
        // WriteState does nothing while this flag is set, so it is cleared to give the last write
        // its try. Afterwards the flag tells how that write went.
        stateFailed_ = false;
        WriteState(Clock::now(), true, false);
        if (stateFailed_) {
            error = stateError_ + "; " + state_->RemoveStale();
            return false;
        }
    }
    if (timeline_.FileFailed()) {
        error = timeline_.FileError();
        return false;
    }
    if (!recorded) {
        error = recordError;
        return false;
    }
    return true;
}

void Simulator::OnFrame(const DecodedFrame& frame) {
    ++frames_;
    BoardResult result = board_.ApplyFrame(frame.offset, frame.command);
    const double t = TimeOf(frame.end - 1);
    if (result.burst &&
        BoardModel::Covers(result.address, result.bytes, BoardModel::kProgramAddress,
                           BoardModel::kProgramWords * BoardModel::kWordBytes)) {
        Mark(t, MarkKind::ProgramLoad);
    }
    Report(result, t, frame.raw, false);
}

void Simulator::OnCodecRun(const DecodedRun& run) {
    ++codecRuns_;
    BoardResult result = board_.PlayCodecRun(run.offset, run.states);
    const double t = TimeOf(run.end - 1);
    Mark(t, MarkKind::CodecSetup);
    Report(result, t, run.raw, true);
}

void Simulator::OnError(const SimError& error, std::uint64_t at) {
    errors_.Add(error);
    // Offsets are unsigned, so 0 - 1 would wrap to an enormous time.
    const double t = TimeOf(at == 0 ? 0 : at - 1);
    monitor_.Fault(t, error.offset, error.message);
    Mark(t, MarkKind::Fault);
}

void Simulator::Mark(double time_us, MarkKind kind) {
    // The cap bounds memory in a long session. Later marks are dropped from the plot, while
    // errors_ goes on counting faults.
    if (config_.plot && marks_.size() < kMaxMarks) {
        marks_.push_back({time_us, kind});
    }
}

// With a virtual rate the time follows from the byte position: offset 5,760 at 11,520 bytes per
// second is 500,000 us. Otherwise all bytes of one Feed share its arrival time.
double Simulator::TimeOf(std::uint64_t offset) const {
    if (config_.virtualBytesPerSecond > 0) {
        return static_cast<double>(offset) * 1e6 / config_.virtualBytesPerSecond;
    }
    return arrivalUs_;
}

void Simulator::Report(const BoardResult& result, double time_us, std::string_view raw,
                       bool codec_run) {
    for (const auto& note : result.notes) {
        if (note.error) {
            errors_.Add(*note.error);
            monitor_.Fault(time_us, note.error->offset, note.error->message);
            Mark(time_us, MarkKind::Fault);
        } else if (!changes_) {
            monitor_.Line(time_us, note.text);
        }
    }
    if (changes_) {
        changes_->After(time_us, board_, result, raw, codec_run);
    } else {
        monitor_.Raw(raw);
    }
    for (const auto& change : result.changes) {
        if (config_.plot) {
            plotted_.Add({time_us, change});
        }
        if (!timeline_.Record(time_us, change) && config_.diagnostics != nullptr) {
            // Said once, now; the exit status says it again.
            Say(config_.diagnostics, timeline_.FileError());
        }
        // Repeats reach the plot and the timeline but not this callback, which hears only of real
        // changes.
        if (config_.onChange && !change.repeat) {
            config_.onChange(change);
        }
    }
}

std::string Simulator::StateJson(bool running) const {
    StateSnapshot s;
    s.bytes = Bytes();
    s.frames = frames_;
    s.codecRuns = codecRuns_;
    // An empty stream has no last byte, and Bytes() - 1 would wrap.
    s.timeMs = Bytes() == 0 ? 0 : TimeOf(Bytes() - 1) / 1000.0;
    s.running = running;
    s.errors = &errors_;
    s.board = &board_;
    return FormatState(s);
}

// One failure silences further attempts until Finish clears the flag. The final write, with
// `running` false, prints nothing itself because Finish returns its error.
void Simulator::WriteState(Clock::time_point now, bool force, bool running) {
    if (!state_ || stateFailed_) {
        return;
    }
    std::string error;
    if (!state_->WriteIfDue(
            now, [this, running] { return StateJson(running); }, force, error)) {
        // Said once; the stream goes on and the final write tries again.
        stateFailed_ = true;
        stateError_ = error;
        if (running && config_.diagnostics != nullptr) {
            Say(config_.diagnostics, error);
        }
    }
}

}  // namespace zarn::sim
