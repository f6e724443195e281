// The simulated board: the decoder feeds the board model, and every command
// becomes a monitor line, timeline entries and a state-file update.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "board_model.h"
#include "error_log.h"
#include "monitor.h"
#include "state_file.h"
#include "stream_decoder.h"
#include "timeline.h"

namespace zarn::sim {

struct SimulatorConfig {
    // > 0: a byte's time is its offset / this rate (a capture without pacing,
    // or paced at this rate); 0: the arrival time handed to Feed().
    double virtualBytesPerSecond = 0;
    std::FILE* monitor = nullptr;  // null: no monitor lines
    bool hex = false;
    std::string stateFile;         // empty: none
    std::string timelineFile;      // empty: none
    bool keepTimeline = false;     // for a render after the stream
    bool timelineRepeats = false;  // also writes that leave a setting as it was
    std::FILE* diagnostics = stderr;
    // Each real change of a setting as it is decoded (the live sound).
    std::function<void(const SettingChange&)> onChange;
};

class Simulator : public DecoderSink {
  public:
    using Clock = std::chrono::steady_clock;

    explicit Simulator(const SimulatorConfig& config);

    // Opens the output files and writes the initial state.
    bool Start(std::string& error);
    // Bytes as they came; `arrival_us` (since the first byte) is used when the
    // time is not virtual.
    void Feed(std::string_view bytes, double arrival_us = 0);
    // From now on the timeline file's times are arrival_us + offset_us.
    void SetTimelineFileOffset(double offset_us) { timeline_.SetFileOffset(offset_us); }
    // Writes the state file if it is due.
    void Tick(Clock::time_point now);
    std::optional<Clock::time_point> StateDueAt() const;
    // End of the stream: reports what is left open, writes the final state.
    bool Finish(std::string& error);

    const BoardModel& Board() const { return board_; }
    const ErrorLog& Errors() const { return errors_; }
    const Timeline& Changes() const { return timeline_; }
    const StreamDecoder& Decoder() const { return decoder_; }
    std::uint64_t Frames() const { return frames_; }
    std::uint64_t CodecRuns() const { return codecRuns_; }
    std::uint64_t Bytes() const { return decoder_.Position(); }

    void OnFrame(const DecodedFrame& frame) override;
    void OnCodecRun(const DecodedRun& run) override;
    void OnError(const SimError& error, std::uint64_t at) override;

  private:
    double TimeOf(std::uint64_t offset) const;
    void Report(const BoardResult& result, double time_us, std::string_view raw);
    std::string StateJson(bool running) const;
    void WriteState(Clock::time_point now, bool force, bool running);

    SimulatorConfig config_;
    StreamDecoder decoder_;
    BoardModel board_;
    ErrorLog errors_;
    Timeline timeline_;
    std::optional<Monitor> monitor_;
    std::optional<StateFile> state_;
    double arrivalUs_ = 0;
    std::uint64_t frames_ = 0;
    std::uint64_t codecRuns_ = 0;
    bool stateFailed_ = false;
    std::string stateError_;
};

}  // namespace zarn::sim
