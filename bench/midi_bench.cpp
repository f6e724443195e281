// SPDX-License-Identifier: MIT
// zarn_midi_bench: a MIDI controller against the window's own slider.
// zarn-board-sim plays the board on a pseudo-terminal paced to 115,200 baud and
// stamps every delay word and wet load it receives with CLOCK_MONOTONIC; a
// fresh copy of this executable (--child) runs the real main window with its
// MIDI link and a second client of the system's MIDI (the controller) whose
// output is connected to the program's input. Two scenarios:
//   latency  the Delay 1 slider and the controller's Delay 1 fader (a 14-bit
//            pair, CC 16/48) in turn, moves of the same size, each to the
//            last byte of its command at the board, the line idle between;
//   fader    the fader swept at 1,000 positions a second for 10 s: the board's
//            last value, how long after the last CC, how far the board trails,
//            the event loop's stalls;
//   drag     the same sweep with the mouse on the slider, for comparison.
//
// A measuring tool, not a test: it never fails on speed. Its exit status is
// non-zero when a run could not be made or the board did not end on the
// fader's last value.
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_options.h"
#include "bench/board_sim.h"
#include "bench/link_bench_os.h"
#include "bench/link_bench_stats.h"
#include "bench/midi_bench_child.h"

namespace zarn::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A whole scenario in the child, start-up included, in an emulated guest.
constexpr auto kChildTimeout = 300s;
// The child's exit status when the system has no MIDI to measure.
constexpr int kNoMidi = 3;

struct Options : DriverOptions {
    int samples = 200;  // per way in
    int idleMs = 20;
    double rate = 1000;
    double seconds = 10;
};

std::string LastLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::string last;
    while (std::getline(in, line)) {
        if (!line.empty()) {
            last = line;
        }
    }
    return last;
}

// One scenario: a simulator, the child, the child's report. The exit status
// of the child, or -1 when the run could not be made.
int RunScenario(const Options& o, const std::string& scenario, ChildReport& report,
                std::string& error) {
    const std::string dir = MakeTempDir("zarn-midi-bench-");
    if (dir.empty()) {
        error = "cannot make a temporary folder";
        return -1;
    }
    const std::string log = dir + "/log.txt";
    const std::string out = dir + "/report.txt";
    // The settings file of this run alone: the defaults, the user's untouched.
    const std::string config = dir + "/config";
    std::filesystem::create_directory(config);
    BoardSim sim(dir);
    int code = -1;
    if (!sim.Start(o.sim, log)) {
        error = "the simulator did not come up (see " + log + ")";
    } else {
        const pid_t child =
            Spawn({SelfExe(), "--child", scenario, "--out", out, "--timeline", sim.timeline,
                   "--samples", std::to_string(o.samples), "--idle-ms", std::to_string(o.idleMs),
                   "--rate", std::to_string(o.rate), "--seconds", std::to_string(o.seconds)},
                  {"ZARN_PORT_DIR=" + dir, "XDG_CONFIG_HOME=" + config}, log);
        if (child < 0 || !WaitExit(child, kChildTimeout, code)) {
            error = "the child did not finish (see " + log + ")";
            code = -1;
        } else if (code == kNoMidi) {
            error = LastLine(log);
            const std::string prefix = "midi bench: ";
            if (error.rfind(prefix, 0) == 0) {
                error.erase(0, prefix.size());
            }
        } else if (!ReadReport(out, report)) {
            error = "the child's report is incomplete (see " + log + ")";
            code = -1;
        }
    }
    sim.Stop();
    if (!o.keep.empty()) {
        MoveTree(dir, o.keep + "/" + scenario);
    } else if (code == 0 || code == kNoMidi) {
        RemoveTree(dir);
    } else {
        std::fprintf(stderr, "zarn_midi_bench: %s: the run's folder is kept: %s\n",
                     scenario.c_str(), dir.c_str());
    }
    return code;
}

void Row(const char* name, const std::vector<double>& v) {
    auto at = [&](double p) { return Percentile(v, p) / 1000; };
    std::printf("| %s | %zu | %.2f ms | %.2f ms | %.2f ms | %.2f ms |\n", name, v.size(), at(50),
                at(99), at(100), Percentile(v, 0) / 1000);
}

bool PrintLatency(const Options& o, const ChildReport& r) {
    const auto get = [&](const char* name) {
        auto it = r.series.find(name);
        return it == r.series.end() ? std::vector<double>{} : it->second;
    };
    const std::vector<double> slider = get("slider_us");
    const std::vector<double> cc = get("cc_us");
    std::printf("## Latency: move -> last byte of its UpdateDelays at the board\n\n");
    std::printf(
        "Delay 1, the two ways in alternating, the line idle %d ms between. Slider: a mouse "
        "drag of its thumb by the pixel nearest to 8 ms, from just before the mouse move. CC: "
        "the same size of move, from just before the controller hands CC 16 and CC 48 (one "
        "14-bit pair) to the sequencer.\n\n",
        o.idleMs);
    std::printf("| Way in | samples | p50 | p99 | max | min |\n|---|---|---|---|---|---|\n");
    Row("slider", slider);
    Row("CC 16/48", cc);
    const double diff = (Percentile(cc, 99) - Percentile(slider, 99)) / 1000;
    const std::vector<double> ccUpdates = get("cc_updates");
    long extra = 0;
    for (double u : ccUpdates) {
        extra += u > 1 ? static_cast<long>(u) - 1 : 0;
    }
    const std::vector<double> sliderSize = get("slider_size");
    const std::vector<double> ccSize = get("cc_size");
    std::printf(
        "\nMove size, median (min-max): slider %.0f ms (%.0f-%.0f), CC %.0f ms (%.0f-%.0f).",
        Percentile(sliderSize, 50), Percentile(sliderSize, 0), Percentile(sliderSize, 100),
        Percentile(ccSize, 50), Percentile(ccSize, 0), Percentile(ccSize, 100));
    std::printf(
        " CC p99 - slider p99: %.2f ms (target <= 2 ms: %s); p50 difference %.2f ms. "
        "Moves that never reached the board: %.0f; CCs the sequencer refused: %.0f; extra "
        "Delay 1 words on the way of a CC (an MSB run alone): %ld.\n\n",
        diff, diff <= 2.0 ? "met" : "missed", (Percentile(cc, 50) - Percentile(slider, 50)) / 1000,
        r.Get("lost"), r.Get("refused"), extra);
    return r.Get("lost") == 0;
}

// The fader's and the mouse's sweep side by side, each a column.
bool PrintSweeps(const Options& o, const std::vector<std::pair<std::string, ChildReport>>& runs) {
    std::printf("## Sweep: Delay 1 at %.0f moves/s for %.0f s (sweep off)\n\n", o.rate, o.seconds);
    std::printf(
        "Fader: the controller's thread sends a 14-bit pair (CC 16/48) every %.2f ms, a triangle "
        "over the range in steps of 64 (about 4 ms). Mouse: the Delay 1 slider's thumb dragged "
        "from the window's own timer, a triangle in steps of 4 ms, a move that came due while the "
        "loop was busy merged into the next. Trailing: for each delay word at the board, the time "
        "since the fader or the mouse left that value (0 while it is still there).\n\n",
        1000 / o.rate);
    std::printf("| Figure |");
    for (const auto& [name, r] : runs) {
        std::printf(" %s |", name == "fader" ? "CC fader" : "mouse on the slider");
    }
    std::printf("\n|---|");
    for (std::size_t i = 0; i < runs.size(); ++i) {
        std::printf("---|");
    }
    std::printf("\n");
    bool ok = true;
    auto row = [&](const char* figure, auto cell) {
        std::printf("| %s |", figure);
        for (const auto& [name, r] : runs) {
            std::printf(" %s |", cell(r).c_str());
        }
        std::printf("\n");
    };
    auto fmt = [](const char* f, auto... v) {
        char buf[256];
        std::snprintf(buf, sizeof buf, f, v...);
        return std::string(buf);
    };
    auto series = [](const ChildReport& r, const char* name) {
        auto it = r.series.find(name);
        return it == r.series.end() ? std::vector<double>{} : it->second;
    };
    auto span = [](const ChildReport& r) { return (r.Get("last_us") - r.Get("first_us")) / 1e6; };
    row("moves made / refused by the sequencer / merged (loop busy)", [&](const ChildReport& r) {
        return fmt("%.0f / %.0f / %.0f", r.Get("sent"), r.Get("refused"), r.Get("merged"));
    });
    row("first -> last move", [&](const ChildReport& r) {
        return fmt("%.3f s; the sender late by %.2f ms at most", span(r),
                   r.Get("late_max_us") / 1000);
    });
    row("board's last Delay 1 word / the last move's", [&](const ChildReport& r) {
        const bool onLast =
            r.Get("board_at_us") > 0 && r.Get("board_last_word") == r.Get("want_word");
        ok = ok && onLast && r.Get("board_later") == 0;
        return fmt("%.0f / %.0f (%.0f ms): %s", r.Get("board_last_word"), r.Get("want_word"),
                   r.Get("last_ms"), onLast ? "the last value" : "NOT the last");
    });
    row("last move -> its value's last byte at the board", [&](const ChildReport& r) {
        return fmt("%.2f ms", (r.Get("board_at_us") - r.Get("last_us")) / 1000);
    });
    row("Delay 1 words at the board after it (500 ms watched)",
        [&](const ChildReport& r) { return fmt("%.0f", r.Get("board_later")); });
    row("UpdateDelays at the board while moving", [&](const ChildReport& r) {
        return fmt("%.0f = %.1f /s", r.Get("board_updates_during"),
                   r.Get("board_updates_during") / span(r));
    });
    row("board trailing, last second: p50 / p99 / max", [&](const ChildReport& r) {
        const auto v = series(r, "trail_last_us");
        return fmt("%.2f / %.2f / %.2f ms", Percentile(v, 50) / 1000, Percentile(v, 99) / 1000,
                   Percentile(v, 100) / 1000);
    });
    row("board trailing, whole sweep: p50 / p99 / max", [&](const ChildReport& r) {
        auto v = series(r, "trail_us");
        const auto last = series(r, "trail_last_us");
        v.insert(v.end(), last.begin(), last.end());
        return fmt("%.2f / %.2f / %.2f ms (%zu words, %.0f unmatched)", Percentile(v, 50) / 1000,
                   Percentile(v, 99) / 1000, Percentile(v, 100) / 1000, v.size(),
                   r.Get("trail_unmatched"));
    });
    row("engine's Delay 1 word after it",
        [&](const ChildReport& r) { return fmt("%.0f", r.Get("engine_word")); });
    row("largest event-loop stall (1 ms probe)", [&](const ChildReport& r) {
        return fmt("%.2f ms (%.0f beats)", r.Get("stall_max_us") / 1000, r.Get("probe_beats"));
    });
    row("largest stall over 2 s before, nothing moving", [&](const ChildReport& r) {
        return fmt("%.2f ms (%.0f beats)", r.Get("idle_stall_max_us") / 1000, r.Get("idle_beats"));
    });
    row("CPU of the window's process while moving (controller's thread included)",
        [&](const ChildReport& r) { return fmt("%.0f %% of one CPU", r.Get("cpu_pct")); });
    std::printf("\n");
    return ok;
}

bool ParseDriver(int argc, char** argv, Options& o) {
    std::vector<Option> table = DriverTable(o, {"latency", "fader", "drag"});
    table.insert(table.end(),
                 {IntOption("--samples", o.samples), IntOption("--idle-ms", o.idleMs),
                  DoubleOption("--rate", o.rate), DoubleOption("--seconds", o.seconds)});
    return ParseOptions(argc, argv, table) && o.samples > 0 && o.idleMs >= 0 && o.rate > 0 &&
           o.seconds > 0;
}

int RunDriver(int argc, char** argv) {
    Options o;
    // --check-options first: only says whether the rest would be taken (the
    // guest's runner asks before it boots).
    const bool checkOnly = argc >= 2 && std::strcmp(argv[1], "--check-options") == 0;
    if (checkOnly) {
        --argc;
        ++argv;
    }
    if (!ParseDriver(argc, argv, o)) {
        std::fputs(
            "Usage: zarn_midi_bench [--only latency,fader,drag] [--samples N] [--idle-ms MS] "
            "[--rate R] [--seconds S] [--sim PATH] [--keep DIR]\n",
            stderr);
        return 2;
    }
    if (o.sim.empty()) {
        std::fputs("zarn_midi_bench: this build has no zarn-board-sim; pass --sim PATH\n", stderr);
        return 2;
    }
    if (checkOnly) {
        return 0;
    }
    bool ok = true;
    std::vector<std::pair<std::string, ChildReport>> sweeps;
    for (const char* name : {"latency", "fader", "drag"}) {
        if (!o.Wanted(name)) {
            continue;
        }
        std::fprintf(stderr, "zarn_midi_bench: %s\n", name);
        ChildReport report;
        std::string error;
        const int code = RunScenario(o, name, report, error);
        if (code == kNoMidi) {
            std::fprintf(stderr, "zarn_midi_bench: cannot measure: %s\n", error.c_str());
            return 1;
        }
        if (code != 0) {
            std::fprintf(stderr, "zarn_midi_bench: %s: %s\n", name,
                         error.empty() ? "the child failed" : error.c_str());
            ok = false;
        } else if (std::string(name) == "latency") {
            if (!PrintLatency(o, report)) {
                ok = false;
                std::fprintf(stderr, "zarn_midi_bench: latency: a move never reached the board\n");
            }
            std::fflush(stdout);
        } else {
            sweeps.emplace_back(name, std::move(report));
        }
    }
    if (!sweeps.empty() && !PrintSweeps(o, sweeps)) {
        ok = false;
        std::fprintf(stderr, "zarn_midi_bench: the board did not end on a sweep's last value\n");
    }
    return ok ? 0 : 1;
}

}  // namespace
}  // namespace zarn::bench

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--child") == 0) {
        return zarn::bench::RunMidiChild(argc, argv);
    }
    return zarn::bench::RunDriver(argc, argv);
}
