// SPDX-License-Identifier: MIT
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

#include "sim/board_model.h"
#include "sim/change_monitor.h"
#include "sim/error_log.h"
#include "sim/monitor.h"
#include "sim/plot_svg.h"
#include "sim/recording.h"
#include "sim/state_file.h"
#include "sim/stream_decoder.h"
#include "sim/timeline.h"

namespace zarn::sim {

struct SimulatorConfig {
    // > 0: a byte's time is its offset / this rate (a capture without pacing,
    // or paced at this rate); 0: the arrival time handed to Feed().
    double virtualBytesPerSecond = 0;
    // Arrival times on the clock (the pty): Tick() closes a sweep that went
    // quiet. Off for a recording, whose times come only from the file.
    bool tickOnTheClock = true;
    std::FILE* monitor = nullptr;  // null: no monitor lines
    bool verbose = false;          // every command, not only changes
    bool hex = false;
    bool clock = false;               // wall-clock times
    std::string recordFile;           // empty: none
    bool plot = false;                // keeps what a plot draws (bounded)
    std::string stateFile;            // empty: none
    std::string timelineFile;         // empty: none
    bool keepTimeline = false;        // for a render after the stream
    bool timelineRepeats = false;     // also writes that leave a setting as it was
    std::FILE* diagnostics = stderr;  // also where stream faults go
    // Each real change of a setting as it is decoded (the live sound).
    std::function<void(const SettingChange&)> onChange;
};

class Simulator : public DecoderSink {
  public:
    using Clock = std::chrono::steady_clock;
    // Marks kept for the plot; a garbage stream cannot grow them further.
    static constexpr std::size_t kMaxMarks = 10000;
    // How often Tick() looks at a sweep that may have ended.
    static constexpr std::chrono::milliseconds kMonitorTick{100};

    explicit Simulator(const SimulatorConfig& config);

    // Opens the output files and writes the initial state.
    bool Start(std::string& error);
    // Bytes as they came; `arrival_us` (since the first byte) is used when the
    // time is not virtual.
    void Feed(std::string_view bytes, double arrival_us = 0);
    // From now on the timeline file's times are arrival_us + offset_us.
    void SetTimelineFileOffset(double offset_us) { timeline_.SetFileOffset(offset_us); }
    // The wall-clock time of the first byte, microseconds since the Unix epoch:
    // for --clock and the recording.
    void SetWallClockOrigin(std::int64_t unix_us);
    // Writes the state file if it is due; closes a sweep that went quiet.
    void Tick(Clock::time_point now);
    // When Tick() has something to do.
    std::optional<Clock::time_point> NextDueAt() const;
    // End of the stream: reports what is left open, writes the final state.
    bool Finish(std::string& error);
    // "summary: N bytes, N frames, N codec runs, N faults"
    std::string Summary() const;
    // The summary as the last monitor line.
    void PrintSummary();
    // Time of the last byte, 0 before any.
    double EndUs() const { return Bytes() == 0 ? 0 : TimeOf(Bytes() - 1); }
    // The session as SVG, titled with `source` and the time it started.
    std::string Plot(const std::string& source) const;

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
    void Report(const BoardResult& result, double time_us, std::string_view raw, bool codec_run);
    void Mark(double time_us, MarkKind kind);
    std::string StateJson(bool running) const;
    void WriteState(Clock::time_point now, bool force, bool running);

    SimulatorConfig config_;
    StreamDecoder decoder_;
    BoardModel board_;
    ErrorLog errors_;
    Timeline timeline_;
    Monitor monitor_;
    std::optional<ChangeMonitor> changes_;  // without --verbose
    std::optional<StateFile> state_;
    RecordingWriter recorder_;
    std::vector<PlotMark> marks_;
    PlotData plotted_;
    std::int64_t wallUs_ = 0;
    std::optional<Clock::time_point> origin_;  // steady time of the first byte
    double arrivalUs_ = 0;
    std::uint64_t frames_ = 0;
    std::uint64_t codecRuns_ = 0;
    bool stateFailed_ = false;
    std::string stateError_;
};

}  // namespace zarn::sim
