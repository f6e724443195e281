// SPDX-License-Identifier: MIT
// zarn_link_bench: the program against the link's physical limit. Each run
// starts zarn-board-sim on a pseudo-terminal paced to 115,200 baud, then a fresh
// copy of this executable (--child) that runs the real main window in-process
// and drives it through Qt Test as a user would. Both sides stamp CLOCK_MONOTONIC:
// the child in its report, the simulator in its timeline (one line per delay
// word and wet load that arrives). The driver lines the two up and prints
// medians and 99th percentiles over the runs as Markdown.
//
// A measuring tool, not a test: it never fails on speed.
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/bench_options.h"
#include "bench/board_sim.h"
#include "bench/link_bench_child.h"
#include "bench/link_bench_os.h"
#include "bench/link_bench_stats.h"

namespace zarn::bench {
namespace {

using namespace std::chrono_literals;

// Runs as driver or child, as main decides from the arguments. Drive takes each wanted scenario
// and calls RunOnce for every run, which starts a simulator and a child, waits for both to finish
// their part and passes the child's report and the board's timeline to the matching Analyse
// function. PrintScenario then merges the runs into tables. The two records are joined by
// position: entry k of `handed`, or a move's stateIndex, belongs to entry k of `t.wet`. That holds
// only while every run has its own simulator and timeline, counted from the first command.
constexpr double kWireBytesPerSecond = 115200.0 / 10;  // 8N1: ten bit times a byte
constexpr double kTickMs = 10.0;
// Intervals from 8 to 12 ms, both included, count as on time. The printed label spells these
// numbers out as text, so change them together.
constexpr double kTickToleranceMs = 2.0;
// A tick sent just before "Stop" still arrives after it.
constexpr double kStopGraceUs = 50000;
// Covers the child's whole life, start-up and the scenario's own seconds included, so a
// --sweep-seconds close to 120 leaves no room and the run is reported as failed.
constexpr auto kChildTimeout = 120s;
constexpr double kLatencyTrendUs = 1e6;  // first and last second of a drag
// A delay/wet command that reaches the board this soon after it was handed
// over found the line empty: the board holds what the window shows.
constexpr double kCaughtUpUs = 20000;
// The label of the late-move figure in AnalyseDrag says 1.5 s in words and has to follow this
// value.
constexpr double kDragTailUs = 1.5e6;  // the child's wait after the release
// After the child: how long the board may take to receive what is still queued.
constexpr auto kDrainTimeout = 20s;

// Defaults for the options Parse adds to the shared driver ones. Parse refuses any of them that is
// not above zero.
struct Options : DriverOptions {
    int runs = 7;
    double dragRate = 120;
    double fastRate = 240;
    double sweepSeconds = 10;
    double dragSeconds = 5;
    double stuckSeconds = 10;
};

// `name` is more than a label: --only selects by it, RunOnce picks the analysis by it and kept
// folders are named after it. With `needsSim` false no simulator is started and no timeline is
// read.
struct Scenario {
    std::string name;
    std::string title;
    std::vector<std::string> childArgs;
    bool needsSim = true;
};

// Titles and child arguments come from the same formatted numbers, so a table's heading states
// what the child was really told.
std::vector<Scenario> Scenarios(const Options& o) {
    // Stream formatting drops trailing zeros: 10.0 becomes "10" and 0.5 stays "0.5", which reads
    // well in a title and as an argument.
    auto num = [](double v) {
        std::ostringstream s;
        s << v;
        return s.str();
    };
    const std::string sweepS = num(o.sweepSeconds);
    const std::string dragS = num(o.dragSeconds);
    const std::string stuckS = num(o.stuckSeconds);
    return {
        {"startup", "Start-up", {"--child", "startup"}},
        {"sweep",
         "Sweep (\"Move It !\") for " + sweepS + " s",
         {"--child", "sweep", "--seconds", sweepS}},
        {"cost",
         "Cost over the sweep (no probe, no write observer)",
         {"--child", "sweep", "--seconds", sweepS, "--no-probe", "--no-count"}},
        {"bare",
         "Bare Qt window with three sliders, idle for " + sweepS + " s",
         {"--child", "bare", "--seconds", sweepS, "--no-probe"},
         false},
        {"drag",
         "Drag of Delay 1 at " + num(o.dragRate) + " moves/s for " + dragS + " s, sweep off",
         {"--child", "drag", "--rate", num(o.dragRate), "--seconds", dragS}},
        {"drag-sweep",
         "Drag of Wet at " + num(o.dragRate) + " moves/s for " + dragS + " s over the sweep",
         {"--child", "drag", "--sweep", "--rate", num(o.dragRate), "--seconds", dragS}},
        {"drag-fast",
         "Drag of Wet at " + num(o.fastRate) + " moves/s for " + dragS +
             " s over the sweep (more than the link carries)",
         {"--child", "drag", "--sweep", "--rate", num(o.fastRate), "--seconds", dragS}},
        {"stuck",
         "The board stops reading for " + stuckS + " s mid-sweep",
         {"--child", "stuck", "--seconds", stuckS}},
    };
}

// Figures in the order they were set, so the tables read top to bottom.
class Figures {
  public:
    // Finds the key by a linear search, or appends it with 0. The reference lasts only until the
    // next new key, since growing the vector may move the items.
    double& operator[](const std::string& key) {
        for (auto& [k, v] : items_) {
            if (k == key) {
                return v;
            }
        }
        items_.emplace_back(key, 0.0);
        return items_.back().second;
    }
    const std::vector<std::pair<std::string, double>>& Items() const { return items_; }

  private:
    std::vector<std::pair<std::string, double>> items_;
};

// One run's figures (per-run scalars) and samples (pooled over the runs).
struct RunFigures {
    Figures scalars;
    std::map<std::string, std::vector<double>> samples;
    // Empty means the run counts. Any text here makes PrintScenario list the run as failed and
    // leave out all its figures, those already set included.
    std::string error;
};

double Ms(double us) {
    return us / 1000.0;
}

// For example, 1,152 bytes take 100 ms.
double WireMs(double bytes) {
    return bytes / kWireBytesPerSecond * 1000.0;
}

// Subtracts stamps taken in three processes (execUs by the driver, the rest by the child and the
// simulator), which works because they share one monotonic clock.
void AnalyseStartup(const ChildReport& r, const BoardTimeline& t, double execUs, RunFigures& f) {
    const double states = r.Get("startup_states");
    const double bytes = r.Get("startup_bytes");
    f.scalars["exec -> main() [ms]"] = Ms(r.Get("main_us") - execUs);
    f.scalars["exec -> port dialog painted [ms]"] = Ms(r.Get("dialog_painted_us") - execUs);
    f.scalars["exec -> main window painted [ms]"] = Ms(r.Get("window_painted_us") - execUs);
    f.scalars["main() -> main window painted [ms]"] =
        Ms(r.Get("window_painted_us") - r.Get("main_us"));
    f.scalars["start-up bytes"] = bytes;
    f.scalars["start-up writes"] = r.Get("startup_writes");
    // Written as !(states >= 1) so that NaN is refused too; states < 1 is false for NaN and would
    // let it through to the cast and the index below.
    if (!(states >= 1) || t.wet.size() < static_cast<std::size_t>(states)) {
        f.error = "the board did not receive the whole start-up stream";
        return;
    }
    // The count is one more than the index: with 3 start-up states the last one is t.wet[2]. Later
    // wet loads in the timeline are ignored.
    const double last = t.wet[static_cast<std::size_t>(states) - 1];
    f.scalars["exec -> last start-up byte at the board [ms]"] = Ms(last - execUs);
    f.scalars["main() -> last start-up byte at the board [ms]"] = Ms(last - r.Get("main_us"));
    const double stream = Ms(last - r.Get("first_write_us"));
    f.scalars["first start-up byte written -> last at the board [ms]"] = stream;
    f.scalars["wire time of the start-up bytes [ms]"] = WireMs(bytes);
    f.scalars["start-up stream / wire time"] = stream / WireMs(bytes);
}

// Takes each arrival of the first delay word as one tick and judges the sweep by the gaps between
// arrivals at the board, not by when the child sent them.
void AnalyseSweep(const ChildReport& r, const BoardTimeline& t, RunFigures& f) {
    const double start = r.Get("sweep_start_us");
    const double stop = r.Get("sweep_stop_us");
    std::vector<double> ticks;
    for (double us : t.delay1) {
        // Leaves out the delay words of the start-up, which arrive before the sweep begins, and
        // lets in ticks still on the line when it stops.
        if (us > start && us <= stop + kStopGraceUs) {
            ticks.push_back(us);
        }
    }
    // One interval needs two arrivals; with fewer, the rates below would divide by zero or by
    // nothing meaningful.
    if (ticks.size() < 2) {
        f.error = "no sweep ticks arrived";
        return;
    }
    std::vector<double> intervals;
    std::size_t within = 0;
    for (std::size_t i = 1; i < ticks.size(); ++i) {
        const double ms = Ms(ticks[i] - ticks[i - 1]);
        intervals.push_back(ms);
        if (std::fabs(ms - kTickMs) <= kTickToleranceMs) {
            ++within;
        }
    }
    f.scalars["ticks arrived"] = static_cast<double>(ticks.size());
    // n arrivals span n - 1 intervals: 1,001 ticks with 10 s between first and last make 100
    // ticks/s.
    f.scalars["ticks/s (first to last arrival)"] =
        static_cast<double>(ticks.size() - 1) / ((ticks.back() - ticks.front()) / 1e6);
    // Divides by the time between start and stop instead, so a slow first tick or ticks missing at
    // the end lower this rate but not the one above.
    f.scalars["ticks/s (over the sweep's wall time)"] =
        static_cast<double>(ticks.size()) / ((stop - start) / 1e6);
    f.scalars["intervals within 10 +/- 2 ms [%]"] =
        100.0 * static_cast<double>(within) / static_cast<double>(intervals.size());
    f.scalars["interval median [ms]"] = Percentile(intervals, 50);
    f.scalars["interval 1st percentile [ms]"] = Percentile(intervals, 1);
    f.scalars["interval 99th percentile [ms]"] = Percentile(intervals, 99);
    f.scalars["interval max [ms]"] = Percentile(intervals, 100);
    f.samples["tick interval [ms]"] = intervals;
    // A report without a stall figure gets no row at all, rather than a row with a dash.
    if (!std::isnan(r.Get("stall_max_us"))) {
        f.scalars["largest event-loop stall [ms]"] = Ms(r.Get("stall_max_us"));
    }
}

// CPU time over wall time: 2.5 s of CPU in a 10 s window is 25 %. It can pass 100 when several
// threads are busy. The memory figures come in KiB and are divided once to give MiB.
void AnalyseCost(const ChildReport& r, RunFigures& f) {
    f.scalars["CPU [% of one core]"] = 100.0 * r.Get("cpu_us") / r.Get("wall_us");
    f.scalars["peak RSS, ru_maxrss [MiB]"] = r.Get("maxrss_kb") / 1024.0;
    f.scalars["peak RSS, VmHWM [MiB]"] = r.Get("vmhwm_kb") / 1024.0;
    f.scalars["RSS at the end [MiB]"] = r.Get("vmrss_kb") / 1024.0;
}

// Follows each move that changed the slider to the arrival of the state it caused, found through
// the move's stateIndex. The latencies are then summed up for the whole drag and for its first and
// last second, where a higher median at the end shows a queue that grew.
void AnalyseDrag(const ChildReport& r, const BoardTimeline& t, RunFigures& f) {
    const double release = r.Get("drag_release_us");
    const double dragStart = r.Get("drag_start_us");
    // From the moment the window got the move, and from the moment the move was
    // due (which adds the time the event loop was too busy to take it).
    std::vector<double> latency;
    std::vector<double> fromDue;
    std::vector<double> inject;
    std::vector<double> early;
    std::vector<double> lastSecond;
    std::size_t changed = 0;
    std::size_t lost = 0;
    std::size_t late = 0;
    const MoveRecord* lastMove = nullptr;
    for (const MoveRecord& m : r.moves) {
        // A move that left the slider where it was has no state of its own to look for at the
        // board.
        if (!m.changed) {
            continue;
        }
        ++changed;
        lastMove = &m;
        inject.push_back(Ms(m.handledUs - m.schedUs));
        // The board never logged this state. It has no latency to add, so the percentiles cover
        // only what arrived; the lost moves show up in the separate count further down.
        if (m.stateIndex >= t.wet.size()) {
            ++lost;
            continue;
        }
        const double ms = Ms(t.wet[m.stateIndex] - m.handledUs);
        latency.push_back(ms);
        fromDue.push_back(Ms(t.wet[m.stateIndex] - m.schedUs));
        // Both windows go by the time the move was due, not when it was taken. In a drag shorter
        // than two seconds one move can fall into both.
        if (m.schedUs - dragStart < kLatencyTrendUs) {
            early.push_back(ms);
        }
        if (release - m.schedUs < kLatencyTrendUs) {
            lastSecond.push_back(ms);
        }
        // Late moves are counted here and still keep their latency in the samples, unlike lost
        // ones.
        if (t.wet[m.stateIndex] > release + kDragTailUs) {
            ++late;
        }
    }
    f.scalars["moves that changed the slider"] = static_cast<double>(changed);
    f.scalars["moves merged by motion compression"] = r.Get("drag_skipped");
    f.scalars["delay/wet commands sent during the drag (with sweep ticks)"] =
        r.Get("drag_states_release") - r.Get("drag_states_start");
    f.scalars["moves whose state had not reached the board 1.5 s after the release"] =
        static_cast<double>(lost + late);
    f.scalars["move -> last byte at the board, median [ms]"] = Percentile(latency, 50);
    f.scalars["move -> last byte at the board, p99 [ms]"] = Percentile(latency, 99);
    f.scalars["move -> last byte at the board, max [ms]"] = Percentile(latency, 100);
    f.scalars["move due -> last byte at the board, p99 [ms]"] = Percentile(fromDue, 99);
    f.scalars["median latency, first second [ms]"] = Percentile(early, 50);
    f.scalars["median latency, last second [ms]"] = Percentile(lastSecond, 50);
    // Stays NaN, printed as a dash, when no move changed the slider or the last one that did never
    // arrived.
    double settle = std::numeric_limits<double>::quiet_NaN();
    if (lastMove != nullptr && lastMove->stateIndex < t.wet.size()) {
        settle = Ms(t.wet[lastMove->stateIndex] - release);
    }
    f.scalars["release -> last position at the board [ms]"] = settle;
    f.scalars["harness: move due -> taken by the window, p99 [ms]"] = Percentile(inject, 99);
    f.scalars["largest event-loop stall [ms]"] = Ms(r.Get("stall_max_us"));
    f.scalars["CPU during the drag [% of one core]"] = 100.0 * r.Get("cpu_us") / r.Get("wall_us");
    // Where a queue waits: each delay/wet command (an UpdateDelays while the
    // drag runs) from its hand-over to the board, against the same commands
    // on a line that carries 11,520 bytes/s from the moment they are handed
    // over, as the program's account of the line has it. More than that is
    // the line (the simulator) falling behind.
    constexpr double kUpdateDelaysUs = 48 / kWireBytesPerSecond * 1e6;
    std::vector<double> handedLast;
    std::vector<double> nominalLast;
    double lineFreeAt = 0;
    // Starts at the first command of the run, not at the last second, so that any backlog built up
    // earlier is already in lineFreeAt when the window begins. Stops at the shorter list, as
    // commands may have been handed over that never arrived.
    for (std::size_t k = 0; k < r.handed.size() && k < t.wet.size(); ++k) {
        // A command starts when it is handed over or when the line is free, whichever is later. At
        // 48 bytes each takes about 4,167 us: two handed over at 0 and 1,000 us end at 4,167 and
        // 8,333 us, so the second waits 7,333 us from its hand-over.
        lineFreeAt = std::max(lineFreeAt, r.handed[k]) + kUpdateDelaysUs;
        if (r.handed[k] <= release && release - r.handed[k] < kLatencyTrendUs) {
            handedLast.push_back(Ms(t.wet[k] - r.handed[k]));
            nominalLast.push_back(Ms(lineFreeAt - r.handed[k]));
        }
    }
    if (!handedLast.empty()) {
        f.scalars["command handed over -> at the board, last second, median [ms]"] =
            Percentile(handedLast, 50);
        f.scalars["... on a line at 115,200 baud from the hand-over, median [ms]"] =
            Percentile(nominalLast, 50);
    }
    f.samples["move -> last byte at the board [ms]"] = latency;
    f.samples["move due -> last byte at the board [ms]"] = fromDue;
}

// A number of the simulator's state file ("error_count", "delay1"); NaN when absent.
double StateNumber(const std::string& path, const std::string& key) {
    std::ifstream in(path);
    std::string line;
    // Quotes and colon are part of the search, so "delay1" can't match a longer key such as
    // "delay10". The colon must follow the key directly.
    const std::string quoted = "\"" + key + "\":";
    while (std::getline(in, line)) {
        const auto at = line.find(quoted);
        if (at != std::string::npos) {
            // atof stops at the first character that isn't part of the number, so a comma after it
            // does no harm. The first line with the key decides.
            return std::atof(line.c_str() + at + quoted.size());
        }
    }
    return std::numeric_limits<double>::quiet_NaN();
}

// Measures three things around the pause: how the program noticed the stop and the resumption, how
// long the board took to catch up, and whether both sides end with the same values.
void AnalyseStuck(const ChildReport& r, const BoardTimeline& t, const std::string& state,
                  RunFigures& f) {
    const double stop = r.Get("stop_us");
    const double resume = r.Get("resume_us");
    f.scalars["largest event-loop stall [ms]"] = Ms(r.Get("stall_max_us"));
    f.scalars["bytes the program held while stuck, max"] = r.Get("held_max_bytes");
    f.scalars["board stops -> line reported stuck [ms]"] = Ms(r.Get("stuck_us") - stop);
    f.scalars["board reads again -> line reported moving [ms]"] = Ms(r.Get("free_us") - resume);
    double caughtUp = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t k = 0; k < r.handed.size() && k < t.wet.size(); ++k) {
        // Looks for the first command handed over after the board reads again that arrived with
        // hardly any wait. One handed over 500 ms after the resumption and received at 505 ms took
        // 5 ms, so the backlog was gone and the figure is 505 ms. Without such a command it stays
        // NaN.
        if (r.handed[k] > resume && t.wet[k] - r.handed[k] < kCaughtUpUs) {
            caughtUp = t.wet[k] - resume;
            break;
        }
    }
    f.scalars["board reads again -> board holds the window's state [ms]"] = Ms(caughtUp);
    f.scalars["delay/wet commands handed over"] = static_cast<double>(r.handed.size());
    f.scalars["delay/wet commands the board received"] = static_cast<double>(t.wet.size());
    f.scalars["stream faults at the board"] = StateNumber(state, "error_count");
    // The values are compared exactly. NaN equals nothing, itself included, so a value missing on
    // either side gives 0, not a match.
    const bool same = StateNumber(state, "delay1") == r.Get("final_delay1") &&
                      StateNumber(state, "delay2") == r.Get("final_delay2") &&
                      StateNumber(state, "wet") == r.Get("final_wet");
    f.scalars["board ends in the window's state (1 = yes)"] = same ? 1 : 0;
}

// Reads the whole timeline anew every 50 ms until it holds enough wet loads. Running out of time
// is not reported: the caller goes on, and states that are missing then count as lost in the
// analysis.
void WaitForTimeline(const std::string& path, std::size_t wetLoads,
                     std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        BoardTimeline t;
        if (ReadTimeline(path, t) && t.wet.size() >= wetLoads) {
            return;
        }
        std::this_thread::sleep_for(50ms);
    }
}

// Does one run in a temporary folder of its own. The first failure is noted in f.error and the
// later steps check it, so they are skipped while the clean-up at the end still takes place.
RunFigures RunOnce(const Options& o, const Scenario& sc, int run) {
    RunFigures f;
    const std::string dir = MakeTempDir("zarn-link-bench-");
    if (dir.empty()) {
        f.error = "cannot make a temporary folder";
        return f;
    }
    const std::string report = dir + "/report.txt";
    const std::string log = dir + "/log.txt";
    BoardSim sim(dir);
    if (sc.needsSim && !sim.Start(o.sim, log)) {
        f.error = "the simulator did not come up (see " + log + ")";
    }
    if (f.error.empty()) {
        std::vector<std::string> args{SelfExe()};
        args.insert(args.end(), sc.childArgs.begin(), sc.childArgs.end());
        args.insert(args.end(), {"--out", report});
        // The pid is known only once the simulator runs, so it can't stand in the scenario's fixed
        // arguments.
        if (sc.name == "stuck") {
            args.insert(args.end(), {"--board-pid", std::to_string(sim.Pid())});
        }
        // Taken before the spawn, so the figures counted from exec include creating the process.
        const double execUs = MonotonicUs();
        // Points the child at the same folder the simulator was given, which keeps each run on its
        // own port.
        const pid_t child = Spawn(args, {"ZARN_PORT_DIR=" + dir}, log);
        int code = -1;
        // A child that could not be started is reported as exit -1, the value `code` starts with.
        if (child < 0 || !WaitExit(child, kChildTimeout, code) || code != 0) {
            f.error = "the child failed (exit " + std::to_string(code) + ", see " + log + ")";
        }
        ChildReport r;
        if (f.error.empty() && !ReadReport(report, r)) {
            f.error = "no complete report from the child";
        }
        // What the child handed over may still be queued in the pty: the
        // simulator keeps reading it at line speed.
        const double expected = r.Get("drag_states_end");
        // A NaN count can't be cast to a size, and there is then nothing to wait for.
        if (sim.Running() && !std::isnan(expected)) {
            WaitForTimeline(sim.timeline, static_cast<std::size_t>(expected), kDrainTimeout);
        }
        // Stopped before the timeline is read for the analysis, so the file is no longer growing.
        // It must come after the wait above, or commands still queued would be cut off and counted
        // as lost.
        sim.Stop();
        BoardTimeline t;
        // The bare scenario leaves `t` empty; its analysis uses the report alone.
        if (f.error.empty() && sc.needsSim && !ReadTimeline(sim.timeline, t)) {
            f.error = "no timeline from the simulator";
        }
        if (f.error.empty()) {
            if (sc.name == "startup") {
                AnalyseStartup(r, t, execUs, f);
            } else if (sc.name == "sweep") {
                AnalyseSweep(r, t, f);
            } else if (sc.name == "stuck") {
                AnalyseStuck(r, t, sim.state, f);
            } else if (sc.name == "cost" || sc.name == "bare") {
                // "cost" also gets the sweep figures, to show that the ticks kept their pace while
                // the CPU was measured. "bare" has no ticks to analyse.
                AnalyseCost(r, f);
                if (sc.name == "cost") {
                    AnalyseSweep(r, t, f);
                }
            } else {
                // Takes the three drag scenarios, and any new name that gets no branch above.
                AnalyseDrag(r, t, f);
            }
        }
    }
    // Needed when Start failed and the block above, with its own Stop, was skipped.
    sim.Stop();
    if (!o.keep.empty()) {
        const std::string to = o.keep + "/" + sc.name + "-" + std::to_string(run);
        // Run numbers in the folder names start at 0, while the progress lines start at 1. If the
        // move fails, the text added to f.error turns even a good run into a failed one.
        if (MoveTree(dir, to)) {
            if (!f.error.empty()) {
                f.error += " [kept " + to + "]";
            }
        } else {
            f.error += " [could not move " + dir + " to " + to + "]";
        }
    } else if (f.error.empty()) {
        // Only a run without an error loses its folder; after a failure the log and report stay
        // for a look.
        RemoveTree(dir);
    } else {
        f.error += " [kept " + dir + "]";
    }
    return f;
}

std::string Fixed(double v) {
    if (std::isnan(v)) {
        return "-";
    }
    char buf[64];
    // One decimal from 100 up, three significant digits below: 1234.56 prints as 1234.6 and 12.345
    // as 12.3.
    std::snprintf(buf, sizeof buf, std::fabs(v) >= 100 ? "%.1f" : "%.3g", v);
    return buf;
}

// Prints two tables: one treats each run as a single value per figure, the other throws the
// samples of all runs together, so a run with more samples weighs more there.
void PrintScenario(const Scenario& sc, const std::vector<RunFigures>& runs,
                   const std::string& command) {
    std::printf("\n### %s\n\n`%s` (%zu runs)\n\n", sc.title.c_str(), command.c_str(), runs.size());
    std::vector<std::string> order;
    std::set<std::string> seen;
    std::map<std::string, std::vector<double>> scalars;
    std::map<std::string, std::vector<double>> pooled;
    int failed = 0;
    for (const RunFigures& f : runs) {
        if (!f.error.empty()) {
            ++failed;
            std::printf("- failed run: %s\n", f.error.c_str());
            continue;
        }
        for (const auto& [k, v] : f.scalars.Items()) {
            // Rows follow the order in which a key first appears in a run that counts. The key is
            // noted before the NaN check, so a figure that was NaN in every run still gets its
            // row.
            if (seen.insert(k).second) {
                order.push_back(k);
            }
            if (!std::isnan(v)) {
                scalars[k].push_back(v);
            }
        }
        for (const auto& [k, v] : f.samples) {
            pooled[k].insert(pooled[k].end(), v.begin(), v.end());
        }
    }
    if (failed > 0) {
        std::printf("\n");
    }
    std::printf("| per run | median | p99 | min |\n|---|---|---|---|\n");
    for (const auto& k : order) {
        const auto& v = scalars[k];
        std::printf("| %s | %s | %s | %s |\n", k.c_str(), Fixed(Percentile(v, 50)).c_str(),
                    Fixed(Percentile(v, 99)).c_str(), Fixed(Percentile(v, 0)).c_str());
    }
    if (!pooled.empty()) {
        std::printf(
            "\n| pooled over all runs | count | median | p99 | max |\n|---|---|---|---|---|\n");
        for (const auto& [k, v] : pooled) {
            std::printf("| %s | %zu | %s | %s | %s |\n", k.c_str(), v.size(),
                        Fixed(Percentile(v, 50)).c_str(), Fixed(Percentile(v, 99)).c_str(),
                        Fixed(Percentile(v, 100)).c_str());
        }
    }
    // Shows each scenario's tables as soon as they are done, even when the output goes to a file
    // or pipe.
    std::fflush(stdout);
}

void Usage() {
    std::fputs(
        "Usage: zarn_link_bench [--runs N] [--only LIST] [--sim PATH] [--keep DIR]\n"
        "                       [--drag-rate R] [--fast-rate R] [--sweep-seconds S]\n"
        "                       [--drag-seconds S] [--stuck-seconds S]\n"
        "LIST: comma-separated of startup, sweep, cost, bare, drag, drag-sweep, drag-fast,\n"
        "stuck\n"
        "(default: all). Needs a display (or QT_QPA_PLATFORM=offscreen); see\n"
        "bench/run-link-bench.sh, which runs it under Xvfb.\n",
        stderr);
}

bool Parse(int argc, char** argv, Options& o, std::string& command) {
    command = "bench/run-link-bench.sh";
    std::vector<std::string> names;
    // Only the names are used here, as the values --only may list. The options still hold their
    // defaults, so Drive builds the scenarios again after parsing.
    for (const Scenario& sc : Scenarios(o)) {
        names.push_back(sc.name);
    }
    std::vector<Option> table = DriverTable(o, names);
    table.insert(table.end(), {IntOption("--runs", o.runs), DoubleOption("--drag-rate", o.dragRate),
                               DoubleOption("--fast-rate", o.fastRate),
                               DoubleOption("--sweep-seconds", o.sweepSeconds),
                               DoubleOption("--drag-seconds", o.dragSeconds),
                               DoubleOption("--stuck-seconds", o.stuckSeconds)});
    if (!ParseOptions(argc, argv, table)) {
        return false;
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--sim") == 0 || std::strcmp(argv[i], "--keep") == 0) {
            ++i;  // machine-specific paths stay out of the printed command
            continue;
        }
        command += std::string(" ") + argv[i];
    }
    // A comparison with NaN is false, so that is refused as well. The simulator's path is required
    // even if --only asks for "bare" alone.
    return o.runs > 0 && o.dragRate > 0 && o.fastRate > 0 && o.sweepSeconds > 0 &&
           o.dragSeconds > 0 && o.stuckSeconds > 0 && !o.sim.empty();
}

// Returns 2 for bad options, 1 when at least one run failed and 0 otherwise.
int Drive(int argc, char** argv) {
    Options o;
    std::string command;
    if (!Parse(argc, argv, o, command)) {
        if (o.sim.empty()) {
            std::fputs("zarn_link_bench: this build has no zarn-board-sim; pass --sim PATH\n",
                       stderr);
        }
        Usage();
        return 2;
    }
    std::printf("## Link bench: %d runs per scenario\n", o.runs);
    int failures = 0;
    for (const Scenario& sc : Scenarios(o)) {
        if (!o.Wanted(sc.name)) {
            continue;
        }
        std::vector<RunFigures> runs;
        for (int i = 0; i < o.runs; ++i) {
            // Progress goes to standard error, which keeps standard output pure Markdown.
            std::fprintf(stderr, "%s run %d/%d\n", sc.name.c_str(), i + 1, o.runs);
            runs.push_back(RunOnce(o, sc, i));
            failures += runs.back().error.empty() ? 0 : 1;
        }
        std::string scCommand = command;
        // Makes the printed command repeat just this scenario: "--runs 3" becomes "--runs 3 --only
        // sweep". A list the user gave is already in the command and is left as it is.
        if (o.only.empty()) {
            scCommand += " --only " + sc.name;
        }
        PrintScenario(sc, runs, scCommand);
    }
    // Failed runs are reported; the figures of the others still stand.
    return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace zarn::bench

// RunOnce starts this same executable with --child, so the flag is looked for before the driver's
// options are parsed; otherwise the child would act as another driver.
int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--child") == 0) {
            return zarn::bench::RunChild(argc, argv);
        }
    }
    return zarn::bench::Drive(argc, argv);
}
