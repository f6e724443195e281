// SPDX-License-Identifier: MIT
// zarn_control_bench: the control channel against the window's own way in.
// zarn-board-sim plays the board on a pseudo-terminal paced to 115,200 baud and
// stamps every delay word and wet load it receives with CLOCK_MONOTONIC; a
// fresh copy of this executable (--child) runs the real main window with a
// control hub and the channel; this process is the channel's client and gives
// the child its orders on a pipe. Three scenarios:
//   latency  a `set delay1` through the channel against the same change from
//            the Delay 1 slider, each to the last byte of its command at the
//            board, alternating, the line idle between;
//   flood    10,000 `set wet` as fast as the client can send them over the
//            sweep: the board's last value, the program's memory, the event
//            loop's stalls and the sweep's ticks meanwhile;
//   cycles   1,000 connections opened and hung up: descriptors and memory.
//
// A measuring tool, not a test: it never fails on speed. Its exit status is
// non-zero when a run could not be made or a command failed.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/delay_engine.h"
#include "bench/bench_options.h"
#include "bench/board_sim.h"
#include "bench/control_bench_child.h"
#include "bench/control_bench_os.h"
#include "bench/link_bench_os.h"
#include "bench/link_bench_stats.h"
#include "bench/timeline_tail.h"

namespace zarn::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using posix::WriteAll;

constexpr auto kReadyTimeout = 30s;
constexpr auto kAnswerTimeout = 10s;
constexpr auto kReplyTimeout = 10s;
// One command's bytes reach the board well within this on an idle line.
constexpr auto kArrivalTimeout = 2s;
constexpr auto kFloodTimeout = 120s;
constexpr auto kSessionsTimeout = 10s;
constexpr auto kChildStopTimeout = 10s;
constexpr auto kTimelinePoll = 200us;
// The sweep runs this long before the flood starts and after it ends.
constexpr auto kSweepLead = 300ms;
constexpr auto kSweepTail = 1000ms;
// After "drain": what the pty holds reaches the board at line speed.
constexpr auto kBoardTimeout = 10s;
// Ticks are counted at the board until this long after the last reply.
constexpr double kTailUs = 1e6;

struct Options : DriverOptions {
    int samples = 300;  // per way in
    int idleMs = 20;
    int sets = 10000;
    int cycles = 1000;
    // Which hang-ups the cycles make: 0 at once, 1 after `get`, 2 mid-line; -1 all in turn.
    int cycleKind = -1;
};

// A client's connection to the channel, one request at a time.
class Client {
  public:
    explicit Client(int fd) : fd_(fd) {}
    ~Client() { CloseFd(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool Send(const std::string& line) { return WriteAll(fd_, line + "\n"); }
    // The next reply, passing over events.
    bool Reply(std::string& reply) {
        for (;;) {
            if (!ReadLine(fd_, pending_, reply,
                          std::chrono::duration_cast<std::chrono::milliseconds>(kReplyTimeout))) {
                return false;
            }
            if (reply.find("\"event\"") == std::string::npos) {
                return true;
            }
        }
    }
    bool Command(const std::string& line, std::string& reply) { return Send(line) && Reply(reply); }
    int Fd() const { return fd_; }

  private:
    int fd_;
    std::string pending_;
};

bool Succeeded(const std::string& reply) {
    return reply.find("\"error\":\"success\"") != std::string::npos;
}

// The running pair: simulator and child, and the way to talk to the child.
class Rig {
  public:
    ~Rig() { Stop(); }

    bool Start(const Options& o, std::string& error) {
        dir_ = MakeTempDir("zarn-control-bench-");
        if (dir_.empty()) {
            error = "cannot make a temporary folder";
            return false;
        }
        log_ = dir_ + "/log.txt";
        const std::string runtime = dir_ + "/run";
        std::filesystem::create_directory(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        sim_.emplace(dir_);
        if (!sim_->Start(o.sim, log_)) {
            error = "the simulator did not come up (see " + log_ + ")";
            return false;
        }
        child_ = SpawnPiped({SelfExe(), "--child"},
                            {"ZARN_PORT_DIR=" + dir_, "XDG_RUNTIME_DIR=" + runtime}, log_);
        std::string ready;
        if (child_.pid < 0 || !Answer(ready, kReadyTimeout) || ready.rfind("ready ", 0) != 0) {
            error = "the child did not come up: '" + ready + "' (see " + log_ + ")";
            return false;
        }
        std::istringstream f(ready.substr(6));
        long pid = 0;
        f >> pid >> address_;
        return true;
    }

    void Stop() {
        if (child_.pid > 0) {
            WriteAll(child_.in, "quit\n");
            int code = -1;
            WaitExit(child_.pid, kChildStopTimeout, code);
            ClosePipes(child_);
            child_.pid = -1;
        }
        if (sim_) {
            sim_->Stop();
        }
    }

    void Finish(const Options& o) {
        Stop();
        if (!o.keep.empty()) {
            MoveTree(dir_, o.keep);
        } else if (!dir_.empty()) {
            RemoveTree(dir_);
        }
    }

    bool Order(const std::string& order, std::string& answer) {
        return WriteAll(child_.in, order + "\n") && Answer(answer, kAnswerTimeout);
    }

    std::unique_ptr<Client> Connect() const {
        const int fd = ConnectUnix(address_);
        return fd < 0 ? nullptr : std::make_unique<Client>(fd);
    }

    pid_t ChildPid() const { return child_.pid; }
    const std::string& Address() const { return address_; }
    const std::string& TimelinePath() const { return sim_->timeline; }

  private:
    bool Answer(std::string& line, Clock::duration timeout) {
        return ReadLine(child_.out, childPending_, line,
                        std::chrono::duration_cast<std::chrono::milliseconds>(timeout));
    }

    std::string dir_;
    std::string log_;
    std::string address_;
    std::optional<BoardSim> sim_;
    PipedChild child_;
    std::string childPending_;
};

// "key value key value ..." after the answer's first word.
double Field(const std::string& answer, const std::string& key) {
    std::istringstream f(answer);
    std::string word;
    f >> word;
    std::string k;
    double v = 0;
    while (f >> k >> v) {
        if (k == key) {
            return v;
        }
    }
    return std::nan("");
}

void Row(const char* name, const std::vector<double>& v, double scale, const char* unit) {
    auto at = [&](double p) { return Percentile(v, p) / scale; };
    std::printf("| %s | %zu | %.2f %s | %.2f %s | %.2f %s |\n", name, v.size(), at(50), unit,
                at(99), unit, at(100), unit);
}

// The Delay 1 slider and `set delay1` in turn, the line idle between.
bool RunLatency(const Options& o, Rig& rig, std::string& error) {
    auto client = rig.Connect();
    if (!client) {
        error = "cannot connect to " + rig.Address();
        return false;
    }
    TimelineTail tail(rig.TimelinePath());
    tail.Poll();
    std::size_t from = tail.Entries().size();
    std::vector<double> slider;
    std::vector<double> channel;
    long wrong = 0;
    std::string answer;
    for (int i = 0; i < 2 * o.samples; ++i) {
        // A new value every time, so every sample sends one UpdateDelays.
        const int ms = (i % 2 == 0 ? 200 : 600) + (i * 7) % 300;
        const bool bySlider = (i / 2) % 2 == 0 ? i % 2 == 0 : i % 2 == 1;
        double sentUs = 0;
        if (bySlider) {
            if (!rig.Order("slide " + std::to_string(ms), answer) ||
                answer.rfind("slid ", 0) != 0) {
                error = "the slider order failed: '" + answer + "'";
                return false;
            }
            sentUs = std::atof(answer.c_str() + 5);
        } else {
            sentUs = MonotonicUs();
            if (!client->Send("{\"command\":[\"set\",\"delay1\"," + std::to_string(ms) + "]}")) {
                error = "the channel hung up";
                return false;
            }
        }
        const TimelineTail::Entry* delay = tail.WaitFor("delay1", from, kArrivalTimeout);
        const TimelineTail::Entry* wet = tail.WaitFor("wet", from, kArrivalTimeout);
        if (delay == nullptr || wet == nullptr) {
            error = "sample " + std::to_string(i) + " never reached the board";
            if (!bySlider && client->Reply(answer)) {
                error += " (the reply: " + answer + ")";
            }
            return false;
        }
        const long long expected =
            DelaySamples(DelaySliderSeconds(kDelaySliderMax - static_cast<std::int32_t>(ms)));
        if (delay->value != expected || wet->us < sentUs) {
            ++wrong;
        }
        (bySlider ? slider : channel).push_back(wet->us - sentUs);
        if (!bySlider && (!client->Reply(answer) || !Succeeded(answer))) {
            error = "set delay1 " + std::to_string(ms) + ": " + answer;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(o.idleMs));
    }
    std::printf("## Latency: change -> last byte of its UpdateDelays at the board\n\n");
    std::printf(
        "Line idle %d ms between samples, the two ways in alternating. Slider: from "
        "just before `setValue` on the Delay 1 slider, in the program. Channel: from "
        "just before the client's write of `{\"command\":[\"set\",\"delay1\",MS]}`.\n\n",
        o.idleMs);
    std::printf("| Way in | samples | p50 | p99 | max |\n|---|---|---|---|---|\n");
    Row("slider", slider, 1000, "ms");
    Row("channel", channel, 1000, "ms");
    const double diff = (Percentile(channel, 99) - Percentile(slider, 99)) / 1000;
    std::printf(
        "\nchannel p99 - slider p99: %.2f ms (target <= 2 ms: %s); p50 difference "
        "%.2f ms; samples whose delay word or time did not match: %ld\n\n",
        diff, diff <= 2.0 ? "met" : "missed",
        (Percentile(channel, 50) - Percentile(slider, 50)) / 1000, wrong);
    return true;
}

// 10,000 `set wet` over the sweep, pipelined, replies read as they come.
bool RunFlood(const Options& o, Rig& rig, std::string& error) {
    auto client = rig.Connect();
    std::string reply;
    std::string answer;
    if (!client || !client->Command("sweep on", reply) || !Succeeded(reply)) {
        error = "sweep on failed: " + reply;
        return false;
    }
    std::this_thread::sleep_for(kSweepLead);
    TimelineTail tail(rig.TimelinePath());
    tail.Poll();
    const long rssOutsideKb0 = ProcStatusKb(rig.ChildPid(), "VmRSS");
    if (!rig.Order("probe on", answer) || answer != "ok") {
        error = "probe on failed: " + answer;
        return false;
    }
    std::string out;
    int last = 0;
    for (int i = 0; i < o.sets; ++i) {
        last = (i * 37 + 11) % 101;
        out += "{\"command\":[\"set\",\"wet\"," + std::to_string(last) +
               "],\"request_id\":" + std::to_string(i) + "}\n";
    }
    const int fd = client->Fd();
    SetNonBlocking(fd);
    const double t0 = MonotonicUs();
    std::size_t written = 0;
    std::string in;
    long replies = 0;
    long failures = 0;
    std::string firstFailure;
    double lastWrittenUs = t0;
    const auto until = Clock::now() + kFloodTimeout;
    while (replies < o.sets && Clock::now() < until) {
        const Ready r = PollSocket(fd, written < out.size(), 100);
        if (r.write && written < out.size()) {
            const long n = WriteSome(fd, out.data() + written, out.size() - written);
            if (n < 0) {
                error = "the channel hung up after " + std::to_string(written) + " bytes";
                return false;
            }
            written += static_cast<std::size_t>(n);
            if (written == out.size()) {
                lastWrittenUs = MonotonicUs();
            }
        }
        if (r.read || r.hangup) {
            if (ReadSome(fd, in) < 0) {
                error = "the channel hung up after " + std::to_string(replies) + " replies";
                return false;
            }
            for (auto nl = in.find('\n'); nl != std::string::npos; nl = in.find('\n')) {
                const std::string line = in.substr(0, nl);
                in.erase(0, nl + 1);
                if (line.find("\"request_id\"") == std::string::npos) {
                    continue;
                }
                ++replies;
                if (!Succeeded(line)) {
                    if (failures++ == 0) {
                        firstFailure = line;
                    }
                }
            }
        }
    }
    const double t1 = MonotonicUs();
    std::this_thread::sleep_for(kSweepTail);
    const long rssOutsideKb1 = ProcStatusKb(rig.ChildPid(), "VmRSS");
    if (!rig.Order("probe off", answer)) {
        error = "probe off failed";
        return false;
    }
    const std::string probe = answer;
    Client sync(ConnectUnix(rig.Address()));
    if (!sync.Command("sweep off", reply) || !Succeeded(reply)) {
        error = "sweep off failed: " + reply;
        return false;
    }
    // Once the program holds nothing, what the pty still holds reaches the
    // board at line speed: the last wet load is awaited there.
    if (!sync.Command("drain", reply) || !Succeeded(reply)) {
        error = "drain failed: " + reply;
        return false;
    }
    const long long wantWet = WetLevel(WetSliderFraction(kWetSliderMax - last));
    const auto boardUntil = Clock::now() + kBoardTimeout;
    for (;;) {
        tail.Poll();
        const auto& all = tail.Entries();
        const auto wet = std::find_if(all.rbegin(), all.rend(),
                                      [](const TimelineTail::Entry& e) { return e.kind == "wet"; });
        if ((wet != all.rend() && wet->value == wantWet) || Clock::now() > boardUntil) {
            break;
        }
        std::this_thread::sleep_for(kTimelinePoll);
    }
    std::string state;
    rig.Order("state", state);
    // The sweep's ticks at the line: each moves both delays, a `set wet`
    // repeats them.
    std::vector<double> tickUs;
    double anchorUs = -1;  // the last tick before the flood: a stall at its start shows
    long long previous = -1;
    const TimelineTail::Entry* lastWet = nullptr;
    for (const auto& e : tail.Entries()) {
        if (e.kind == "wet") {
            lastWet = &e;
        }
        if (e.kind != "delay1") {
            continue;
        }
        if (previous >= 0 && e.value != previous) {
            if (e.us < t0) {
                anchorUs = e.us;
            } else if (e.us <= t1 + kTailUs) {
                tickUs.push_back(e.us);
            }
        }
        previous = e.value;
    }
    std::vector<double> gaps;
    for (std::size_t i = 0; i < tickUs.size(); ++i) {
        const double before = i > 0 ? tickUs[i - 1] : anchorUs;
        if (before >= 0) {
            gaps.push_back(tickUs[i] - before);
        }
    }
    const double span = (t1 + kTailUs - t0) / 1e6;
    std::printf("## Flood: %d `set wet` as fast as the client sends them, over the sweep\n\n",
                o.sets);
    std::printf("| Figure | Value |\n|---|---|\n");
    std::printf("| replies / failures | %ld / %ld%s%s |\n", replies, failures,
                failures > 0 ? ": " : "", firstFailure.c_str());
    std::printf("| first byte sent -> last sent / last reply | %.1f / %.1f ms |\n",
                (lastWrittenUs - t0) / 1000, (t1 - t0) / 1000);
    std::printf(
        "| board's last wet load / the last value's | %lld / %lld (%s) |\n",
        lastWet != nullptr ? lastWet->value : -1, wantWet,
        lastWet != nullptr && lastWet->value == wantWet ? "the last value" : "NOT the last");
    std::istringstream engine(state);
    std::string word;
    long long d1 = -1, d2 = -1, wet = -1, moving = -1;
    engine >> word >> d1 >> d2 >> wet >> moving;
    std::printf(
        "| engine after \"sweep off\": FDelay1 / FDelay2 / FWet / FMoving | %lld / %lld / %lld / "
        "%s |\n",
        d1, d2, wet, moving == 0 ? "no" : "yes");
    std::printf("| largest event-loop stall (1 ms probe) | %.2f ms |\n",
                Field(probe, "stall_us") / 1000);
    std::printf(
        "| VmRSS start / max / end (in process, every 10 ms) | %.0f / %.0f / %.0f KiB "
        "(max - start %.0f KiB) |\n",
        Field(probe, "rss_start_kb"), Field(probe, "rss_max_kb"), Field(probe, "rss_end_kb"),
        Field(probe, "rss_max_kb") - Field(probe, "rss_start_kb"));
    std::printf("| VmRSS before / after (/proc/PID/status) | %ld / %ld KiB |\n", rssOutsideKb0,
                rssOutsideKb1);
    std::printf("| sweep ticks the engine took / its seconds | %.0f / %.2f s = %.1f ticks/s |\n",
                Field(probe, "ticks"), Field(probe, "seconds"),
                Field(probe, "ticks") / Field(probe, "seconds"));
    std::printf("| sweep ticks reaching the board, flood + 1 s | %zu in %.2f s = %.1f ticks/s |\n",
                tickUs.size(), span, static_cast<double>(tickUs.size()) / span);
    std::printf(
        "| tick interval at the board p50 / p99 / max (from the last tick before) | %.2f / %.2f / "
        "%.2f ms |\n",
        Percentile(gaps, 50) / 1000, Percentile(gaps, 99) / 1000, Percentile(gaps, 100) / 1000);
    std::printf("\n");
    return replies == o.sets && failures == 0 && lastWet != nullptr && lastWet->value == wantWet;
}

// The hub's sessions and the heap in use, from the child's "state" answer
// ("state DELAY1 DELAY2 WET MOVING SESSIONS HEAP_KB").
struct HubState {
    long sessions = -1;
    long heapKb = -1;
};

HubState AskState(Rig& rig) {
    std::string state;
    HubState h;
    if (rig.Order("state", state)) {
        std::istringstream f(state);
        std::string word;
        long skip = 0;
        f >> word >> skip >> skip >> skip >> skip >> h.sessions >> h.heapKb;
    }
    return h;
}

// Asks until the hub has no session left (every hang-up seen), within a bound.
HubState Settle(Rig& rig) {
    const auto until = Clock::now() + kSessionsTimeout;
    HubState h = AskState(rig);
    while (h.sessions != 0 && Clock::now() < until) {
        std::this_thread::sleep_for(200us);
        h = AskState(rig);
    }
    return h;
}

// One round of connections opened and hung up: bare, after a command whose
// reply is never read, and in the middle of a line. `serial`: each waits until
// the hub has dropped the one before; else as fast as the client can.
bool CycleRound(const Options& o, Rig& rig, bool serial, std::string& error) {
    static const char* const kSends[] = {"", "get\n", "{\"command\":[\"set\",\"wet\","};
    static const char* const kHow[] = {"at once", "after `get`, its reply never read",
                                       "in the middle of a line"};
    auto cycle = [&](int i) {
        const int fd = ConnectUnix(rig.Address());
        if (fd < 0) {
            return false;
        }
        const std::string bytes = kSends[o.cycleKind < 0 ? i % 3 : o.cycleKind];
        if (!bytes.empty()) {
            WriteAll(fd, bytes);
        }
        CloseFd(fd);
        return true;
    };
    for (int i = 0; i < 30; ++i) {  // what the first connections make once
        if (!cycle(i)) {
            error = "cannot connect to " + rig.Address();
            return false;
        }
    }
    const HubState h0 = Settle(rig);
    const pid_t pid = rig.ChildPid();
    const long fd0 = FdCount(pid);
    const long rss0 = ProcStatusKb(pid, "VmRSS");
    const double t0 = MonotonicUs();
    long failed = 0;
    long unsettled = 0;
    for (int i = 0; i < o.cycles; ++i) {
        failed += cycle(i) ? 0 : 1;
        // A session the hub never drops would hold every later cycle for the
        // whole bound: one is enough to tell.
        if (serial && Settle(rig).sessions != 0) {
            ++unsettled;
            break;
        }
    }
    const double t1 = MonotonicUs();
    const HubState h1 = Settle(rig);
    const double t2 = MonotonicUs();
    const long fd1 = FdCount(pid);
    const long rss1 = ProcStatusKb(pid, "VmRSS");
    std::printf("## Cycles, %s: %d connections opened and hung up\n\n",
                serial ? "one at a time" : "as fast as the client can", o.cycles);
    if (o.cycleKind < 0) {
        std::printf("A third each: %s; %s; %s.", kHow[0], kHow[1], kHow[2]);
    } else {
        std::printf("Each hung up %s.", kHow[o.cycleKind]);
    }
    std::printf(serial ? " Each cycle waits until the hub has no session.\n\n"
                       : " Nothing waits: the program accepts them in bulk.\n\n");
    std::printf("| Figure | Value |\n|---|---|\n");
    std::printf("| connects refused / sessions left after a cycle | %ld / %ld |\n", failed,
                unsettled);
    std::printf("| cycles took / until the hub had no session | %.1f / %.1f ms |\n",
                (t1 - t0) / 1000, (t2 - t0) / 1000);
    std::printf("| sessions after | %ld |\n", h1.sessions);
    std::printf("| open descriptors before / after | %ld / %ld |\n", fd0, fd1);
    std::printf("| VmRSS before / after | %ld / %ld KiB (%+ld KiB) |\n", rss0, rss1, rss1 - rss0);
    std::printf("| heap in use before / after (mallinfo2) | %ld / %ld KiB (%+ld KiB) |\n",
                h0.heapKb, h1.heapKb, h1.heapKb - h0.heapKb);
    std::string trim;
    rig.Order("trim", trim);
    std::printf("| heap held free, then VmRSS after `malloc_trim` | %.0f / %.0f KiB |\n\n",
                Field(trim, "free_kb"), Field(trim, "rss_kb"));
    return failed == 0 && unsettled == 0 && h1.sessions == 0 && fd1 == fd0;
}

bool RunCycles(const Options& o, Rig& rig, std::string& error) {
    const bool serial = CycleRound(o, rig, true, error);
    return CycleRound(o, rig, false, error) && serial;
}

bool ParseDriver(int argc, char** argv, Options& o) {
    std::vector<Option> table = DriverTable(o, {"latency", "flood", "cycles"});
    table.insert(table.end(), {IntOption("--samples", o.samples),
                               IntOption("--idle-ms", o.idleMs),
                               IntOption("--sets", o.sets),
                               IntOption("--cycles", o.cycles),
                               {"--cycle-kind", [&o](const std::string& v) {
                                    o.cycleKind = v == "bare"   ? 0
                                                  : v == "get"  ? 1
                                                  : v == "half" ? 2
                                                  : v == "all"  ? -1
                                                                : -2;
                                    return true;
                                }}});
    return ParseOptions(argc, argv, table) && o.samples > 0 && o.idleMs >= 0 && o.sets > 0 &&
           o.cycles > 0 && o.cycleKind >= -1;
}

int RunDriver(int argc, char** argv) {
    Options o;
    if (!ParseDriver(argc, argv, o)) {
        std::fputs(
            "Usage: zarn_control_bench [--only latency,flood,cycles] [--samples N] "
            "[--idle-ms MS] [--sets N] [--cycles N] [--cycle-kind bare|get|half|all] [--sim PATH] "
            "[--keep DIR]\n",
            stderr);
        return 2;
    }
    if (o.sim.empty()) {
        std::fputs("zarn_control_bench: this build has no zarn-board-sim; pass --sim PATH\n",
                   stderr);
        return 2;
    }
    Rig rig;
    std::string error;
    if (!rig.Start(o, error)) {
        std::fprintf(stderr, "zarn_control_bench: %s\n", error.c_str());
        rig.Finish(o);
        return 1;
    }
    bool ok = true;
    using Run = bool (*)(const Options&, Rig&, std::string&);
    const std::pair<const char*, Run> runs[] = {
        {"latency", RunLatency}, {"flood", RunFlood}, {"cycles", RunCycles}};
    for (const auto& [name, run] : runs) {
        if (!o.Wanted(name)) {
            continue;
        }
        std::fprintf(stderr, "zarn_control_bench: %s\n", name);
        error.clear();
        if (!run(o, rig, error)) {
            ok = false;
            std::fprintf(stderr, "zarn_control_bench: %s: %s\n", name,
                         error.empty() ? "a figure is off (see above)" : error.c_str());
        }
        std::fflush(stdout);
    }
    rig.Finish(o);
    return ok ? 0 : 1;
}

}  // namespace
}  // namespace zarn::bench

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--child") == 0) {
        return zarn::bench::RunControlChild(argc, argv);
    }
    return zarn::bench::RunDriver(argc, argv);
}
