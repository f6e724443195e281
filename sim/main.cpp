// SPDX-License-Identifier: MIT
// zarn-board-sim: plays the Zarn audio board and monitors what the program sends.
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "sim/atomic_file.h"
#include "sim/file_lock.h"
#include "sim/live_audio.h"
#include "sim/output_path.h"
#include "sim/render.h"
#include "sim/session.h"
#include "sim/sim_options.h"
#include "sim/simulator.h"
#include "sim/stop_signal.h"
#include "sim/text_util.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr double kDefaultBytesPerSecond = 115200.0 / 10;

#ifndef ZARN_VERSION
#define ZARN_VERSION "0.0.0"
#endif

int Fail(const std::string& message, int code = kExitFailure) {
    zarn::sim::Say(stderr, message);
    return code;
}

// The render goes to a temporary file that replaces OUT.wav only when whole:
// a full disk leaves no WAV that looks complete.
bool RenderAtomically(const std::string& in, const std::string& out,
                      const zarn::sim::Simulator& simulator, std::string& error) {
    zarn::sim::AtomicFile file(out, "the render");
    if (!file.Open(error)) {
        return false;
    }
    if (!zarn::sim::Render(in, file.TempPath(), simulator.Changes().Entries(), error)) {
        // Said of the file the user named, not of the temporary one.
        for (auto at = error.find(file.TempPath()); at != std::string::npos;
             at = error.find(file.TempPath(), at + out.size())) {
            error.replace(at, file.TempPath().size(), out);
        }
        return false;
    }
    return file.Commit(error);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zarn::sim;
    SimOptions options;
    std::string error;
    if (!ParseSimOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        return Fail(error, kExitUsage);
    }
    if (options.help) {
        std::fputs(SimUsage().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("zarn-board-sim %s\n", ZARN_VERSION);
        return 0;
    }
    if (!CheckDistinctFiles(InputFiles(options), OutputFiles(options), error)) {
        return Fail(error, kExitUsage);
    }
    // Check the files now rather than after an hour of serving: the files
    // replaced at the end as the final write will, the others as opened.
    if (!options.renderIn.empty() && !CheckRenderInput(options.renderIn, error)) {
        return Fail(error);
    }
    for (auto [path, what] : {std::pair{&options.renderOut, "the render"},
                              {&options.plotFile, "the plot"},
                              {&options.stateFile, "the state file"}}) {
        if (!path->empty() && !CheckReplaceable(*path, what, error)) {
            return Fail(error);
        }
    }
    for (auto [path, what] : {std::pair{&options.recordFile, "the recording"},
                              {&options.timelineFile, "the timeline file"}}) {
        if (!path->empty() && !CheckOutputPath(*path, what, error)) {
            return Fail(error);
        }
    }
    CaptureReader input;
    if (!options.pty && !OpenCapture(options, input, error)) {
        return Fail(error);
    }
    std::unique_ptr<LiveAudio> live;
    // A closed stdout must not kill the board: the state file still matters.
    std::signal(SIGPIPE, SIG_IGN);

    SimulatorConfig config;
    if (!options.pty && !input.IsRecording()) {
        config.virtualBytesPerSecond =
            options.baud > 0 ? static_cast<double>(options.baud) / 10 : kDefaultBytesPerSecond;
    }
    // A recording's times are its own, however fast it is read.
    config.tickOnTheClock = options.pty;
    config.monitor = options.quiet ? nullptr : stdout;
    config.hex = options.hex;
    config.verbose = options.verbose;
    config.clock = options.clock;
    config.recordFile = options.recordFile;
    config.plot = !options.plotFile.empty();
    config.stateFile = options.stateFile;
    config.timelineFile = options.timelineFile;
    config.timelineRepeats = options.timelineRepeats;
    // The plot keeps its own, bounded digest of the changes.
    config.keepTimeline = !options.renderIn.empty();
    if (!options.playSource.empty()) {
        // Started below, once every file is ours; a pty serves on without it.
        config.onChange = [&live](const SettingChange& c) {
            if (live) {
                live->Push(c);
            }
        };
    }
    Simulator simulator(config);
    // A recording that breaks off keeps what came before the break: it is
    // summarised, plotted and rendered, and the break is said last.
    std::string inputError;
    {
        // Stop signals end the session; during the render they act as usual.
        StopSignal stop;
        if (!stop.Valid()) {
            return Fail("cannot set up the signal handlers");
        }
        // The link and every lock before any output is opened or truncated: a
        // second run refused here leaves the first one's files as they are.
        PtyLink pty;
        if (options.pty && !OpenPty(options, pty, error)) {
            return Fail(error);
        }
        FileLock stateLock;
        FileLock recordLock;
        FileLock timelineLock;
        if ((!options.stateFile.empty() &&
             !stateLock.LockBeside(options.stateFile, "the state file", error)) ||
            (!options.recordFile.empty() &&
             !recordLock.LockFile(options.recordFile, "the recording", error)) ||
            (!options.timelineFile.empty() &&
             !timelineLock.LockFile(options.timelineFile, "the timeline file", error))) {
            return Fail(error);
        }
        if (!StartLiveAudio(options, live, error)) {
            return Fail(error);
        }
        if (!simulator.Start(error)) {
            return Fail(error);
        }
        const bool ran = options.pty ? RunPtySession(options, pty, simulator, stop, error)
                                     : RunInputSession(options, input, simulator, stop, error);
        std::string finishError;
        const bool finished = simulator.Finish(finishError);
        if (live) {
            live->Stop(options.quiet ? nullptr : stderr);
        }
        if (!ran && options.pty) {
            return Fail(error);
        }
        if (!ran) {
            inputError = error;
        }
        simulator.PrintSummary();
        if (!finished) {
            return Fail(finishError);
        }
    }
    if (!options.plotFile.empty() &&
        !WritePlot(options.plotFile, simulator.Plot(SourceName(options)), error)) {
        return Fail(error);
    }
    if (!options.renderIn.empty() &&
        !RenderAtomically(options.renderIn, options.renderOut, simulator, error)) {
        return Fail(error);
    }
    if (!inputError.empty()) {
        return Fail(inputError);
    }
    return options.strict && simulator.Errors().Total() > 0 ? kExitFaults : 0;
}
