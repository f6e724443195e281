#include "simulator.h"

namespace zarn::sim {

Simulator::Simulator(const SimulatorConfig& config)
    : config_(config), decoder_(*this), timeline_(config.keepTimeline) {
    if (config_.monitor != nullptr) {
        monitor_.emplace(config_.monitor, config_.hex);
    }
    if (!config_.stateFile.empty()) {
        state_.emplace(config_.stateFile);
    }
    board_.SetReportRepeats(config_.timelineRepeats);
}

bool Simulator::Start(std::string& error) {
    if (!config_.timelineFile.empty() && !timeline_.OpenFile(config_.timelineFile, error)) {
        return false;
    }
    if (state_ && !state_->WriteIfDue(
                      Clock::now(), [this] { return StateJson(true); }, true, error)) {
        return false;
    }
    return true;
}

void Simulator::Feed(std::string_view bytes, double arrival_us) {
    arrivalUs_ = arrival_us;
    decoder_.Feed(bytes);
    if (state_ && !bytes.empty()) {
        state_->Touch();
    }
    if (monitor_) {
        monitor_->Flush();
    }
    Tick(Clock::now());
}

void Simulator::Tick(Clock::time_point now) {
    WriteState(now, false, true);
}

std::optional<Simulator::Clock::time_point> Simulator::StateDueAt() const {
    if (!state_ || stateFailed_) {
        return std::nullopt;
    }
    return state_->DueAt();
}

bool Simulator::Finish(std::string& error) {
    decoder_.Finish();
    if (monitor_) {
        monitor_->Flush();
    }
    if (state_) {
        state_->Touch();
        stateFailed_ = false;
        WriteState(Clock::now(), true, false);
        if (stateFailed_) {
            error = stateError_;
            return false;
        }
    }
    if (timeline_.FileFailed()) {
        error = "cannot write the timeline file " + config_.timelineFile;
        return false;
    }
    return true;
}

void Simulator::OnFrame(const DecodedFrame& frame) {
    ++frames_;
    BoardResult result = board_.ApplyFrame(frame.offset, frame.command);
    Report(result, TimeOf(frame.end - 1), frame.raw);
}

void Simulator::OnCodecRun(const DecodedRun& run) {
    ++codecRuns_;
    BoardResult result = board_.PlayCodecRun(run.offset, run.states);
    Report(result, TimeOf(run.end - 1), run.raw);
}

void Simulator::OnError(const SimError& error, std::uint64_t at) {
    errors_.Add(error);
    if (monitor_) {
        monitor_->Error(TimeOf(at == 0 ? 0 : at - 1), error.offset, error.message);
    }
}

double Simulator::TimeOf(std::uint64_t offset) const {
    if (config_.virtualBytesPerSecond > 0) {
        return static_cast<double>(offset) * 1e6 / config_.virtualBytesPerSecond;
    }
    return arrivalUs_;
}

void Simulator::Report(const BoardResult& result, double time_us, std::string_view raw) {
    for (const auto& note : result.notes) {
        if (note.error) {
            errors_.Add(*note.error);
        }
        if (!monitor_) {
            continue;
        }
        if (note.error) {
            monitor_->Error(time_us, note.error->offset, note.error->message);
        } else {
            monitor_->Line(time_us, note.text);
        }
    }
    if (monitor_) {
        monitor_->Raw(raw);
    }
    for (const auto& change : result.changes) {
        timeline_.Record(time_us, change);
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
    s.timeMs = Bytes() == 0 ? 0 : TimeOf(Bytes() - 1) / 1000.0;
    s.running = running;
    s.errors = &errors_;
    s.board = &board_;
    return FormatState(s);
}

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
            std::fprintf(config_.diagnostics, "zarn-board-sim: %s\n", error.c_str());
        }
    }
}

}  // namespace zarn::sim
