// SPDX-License-Identifier: MIT
#include "bench/midi_bench_child.h"

#include <QApplication>
#include <QEventLoop>
#include <QSlider>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/delay_controller.h"
#include "app/delay_engine.h"
#include "app/qt/delay_demo.h"
#include "bench/bench_options.h"
#include "bench/bench_window.h"
#include "bench/link_bench_os.h"
#include "bench/link_bench_stats.h"
#include "bench/midi_bench_controller.h"
#include "bench/thumb_grip.h"
#include "bench/timeline_tail.h"
#include "midi/midi_map.h"

namespace zarn::bench {

namespace {

using namespace std::chrono_literals;

// After the window is up: the start-up stream (133 ms on the wire) reaches
// the board before anything is measured.
constexpr int kSettleMs = 400;
// The controller's connection reaches the program before the first CC.
constexpr int kConnectSettleMs = 100;
// One change reaches the board well within this on an idle line, even in
// an emulated guest.
constexpr double kArrivalTimeoutUs = 5e6;
// After the fader's last CC: the board shows its value within this, or the
// program kept a backlog.
constexpr double kFaderTailTimeoutUs = 10e6;
// The line stays quiet this long after the last value: nothing came later.
constexpr int kQuietMs = 500;
// A move's size, in slider positions (ms), as the link bench's drag of Delay 1.
constexpr int kMoveMs = 8;
// The fader's step in 14-bit units at each CC: half a 7-bit step, so a fader
// stays within pickup all the way.
constexpr int kFaderStep = 64;
// Before a sweep: the stall probe with nothing moving.
constexpr int kIdleProbeMs = 2000;
// The mouse's sweep of the same: about the same step in ms.
constexpr int kDragStepMs = 4;
// The default map: Delay 1 on CC 16 with its fine part on CC 48, channel 1.
constexpr int kDelay1Cc = 16;
constexpr int kChannel = 0;

const char* const kProgramClient = "Zarn Delay Demo";
const char* const kProgramInput = "in";

struct ChildOptions {
    std::string scenario;
    std::string out;
    std::string timeline;
    int samples = 200;
    int idleMs = 20;
    double rate = 1000;
    double seconds = 10;
};

bool ParseChild(int argc, char** argv, ChildOptions& o) {
    const std::vector<Option> table{
        TextOption("--child", o.scenario),    TextOption("--out", o.out),
        TextOption("--timeline", o.timeline), IntOption("--samples", o.samples),
        IntOption("--idle-ms", o.idleMs),     DoubleOption("--rate", o.rate),
        DoubleOption("--seconds", o.seconds)};
    return ParseOptions(argc, argv, table) && !o.out.empty() && !o.timeline.empty() &&
           o.samples > 0 && o.rate > 0 && o.seconds > 0;
}

long long DelayWord(int ms) {
    return DelaySamples(DelaySliderSeconds(kDelaySliderMax - ms));
}

int Delay1Ms(const TfrmMain& window) {
    return kDelaySliderMax - window.tbDelay1()->value();
}

std::vector<std::pair<int, int>> Delay1Pair(int midi14) {
    return {{kDelay1Cc, midi14 >> 7}, {kDelay1Cc + kFinePairOffset, midi14 & kMidi7Max}};
}

// Runs the event loop until the board has the delay word `word` and the wet
// load that closes its command, from timeline index `from` on. The arrival
// of that last frame, or a negative number at `untilUs`. `updates` counts the
// Delay 1 words that came on the way (the one looked for included).
double AwaitBoard(TimelineTail& tail, std::size_t& from, long long word, double untilUs,
                  long& updates) {
    bool seen = false;
    for (;;) {
        tail.Poll();
        const auto& all = tail.Entries();
        for (; from < all.size(); ++from) {
            const auto& e = all[from];
            if (e.kind == "delay1") {
                ++updates;
                seen = e.value == word;
            } else if (seen && e.kind == "wet") {
                return all[from++].us;
            }
        }
        if (MonotonicUs() > untilUs) {
            return -1;
        }
        RunFor(1);
    }
}

// The Delay 1 slider, dragged with the mouse, and the controller's Delay 1
// fader in turn, each move the size of the slider's last one, each to the
// last byte of its command at the board.
int RunLatency(const ChildOptions& o, TfrmMain& window, BenchController& controller, Report& r) {
    TimelineTail tail(o.timeline);
    QSlider& slider = *window.tbDelay1();
    ThumbGrip grip(slider);
    int ms = Delay1Ms(window);
    int dir = ms + kMoveMs > kDelaySliderMax - kMoveMs ? -1 : 1;
    int size = kMoveMs;
    long lost = 0;
    long wrong = 0;
    long refused = 0;
    for (int i = 0; i < 2 * o.samples; ++i) {
        if (ms + dir * 2 * kMoveMs < 0 || ms + dir * 2 * kMoveMs > kDelaySliderMax) {
            dir = -dir;
        }
        // Each first in half the pairs.
        const bool bySlider = (i / 2) % 2 == 0 ? i % 2 == 0 : i % 2 == 1;
        tail.Poll();
        std::size_t from = tail.Entries().size();
        double sentUs = 0;
        int wantMs = 0;
        if (bySlider) {
            if (!grip.Press()) {
                std::fprintf(stderr, "midi bench: the slider's thumb could not be grabbed\n");
                return 1;
            }
            // The thumb moves in whole pixels: the nearest to a move of kMoveMs.
            sentUs = MonotonicUs();
            grip.MoveTo(kDelaySliderMax - (ms + dir * kMoveMs));
            wantMs = Delay1Ms(window);
            size = std::max(1, std::abs(wantMs - ms));
            r.Series("slider_size", std::abs(wantMs - ms));
        } else {
            const int midi = MidiValue(TControl::Delay1, ms + dir * size, kMidi14Max);
            wantMs = ControlValue(TControl::Delay1, midi, kMidi14Max);
            wrong += wantMs != ms + dir * size ? 1 : 0;
            r.Series("cc_size", std::abs(wantMs - ms));
            sentUs = MonotonicUs();
            refused += controller.SendCc(kChannel, Delay1Pair(midi)) ? 0 : 1;
        }
        long updates = 0;
        const double atUs = wantMs == ms ? -1
                                         : AwaitBoard(tail, from, DelayWord(wantMs),
                                                      sentUs + kArrivalTimeoutUs, updates);
        if (bySlider) {
            grip.Release();
        }
        if (atUs < 0) {
            ++lost;
        } else {
            r.Series(bySlider ? "slider_us" : "cc_us", atUs - sentUs);
            r.Series(bySlider ? "slider_updates" : "cc_updates", static_cast<double>(updates));
        }
        // Where the control stands now is where the next move starts.
        ms = Delay1Ms(window);
        RunFor(o.idleMs);
    }
    r.Put("lost", static_cast<double>(lost));
    r.Put("refused", static_cast<double>(refused));
    r.Put("not_exact", static_cast<double>(wrong));
    return 0;
}

// What a sweep of Delay 1 handed over: each move's time (just before it) and
// the delay it asked for, in order.
struct SweepLog {
    std::vector<double> sentUs;
    std::vector<int> sentMs;
    long refused = 0;      // CCs the sequencer did not take
    long merged = 0;       // slider moves whose time came while the loop was busy
    double lateMaxUs = 0;  // the sender's own lateness against its schedule

    void Add(double us, int ms) {
        sentUs.push_back(us);
        sentMs.push_back(ms);
    }
};

// The next value of a triangle over [lo, hi] in steps of `step`.
int Bounce(int value, int& dir, int step, int lo, int hi) {
    if (value + dir * step < lo || value + dir * step > hi) {
        dir = -dir;
    }
    return value + dir * step;
}

// The controller's fader: `rate` positions a second (each a 14-bit pair)
// from a thread of its own, as a controller sends whatever the program does.
class Fader {
  public:
    Fader(BenchController& c, double rate, double seconds, int start)
        : c_(c),
          period_(std::chrono::nanoseconds(static_cast<long long>(1e9 / rate))),
          count_(static_cast<long>(rate * seconds)),
          value_(start) {}
    ~Fader() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    Fader(const Fader&) = delete;
    Fader& operator=(const Fader&) = delete;

    void Start() {
        thread_ = std::thread([this] { Run(); });
    }
    bool Done() const { return done_.load(); }
    // The log, once Done.
    const SweepLog& Log() {
        thread_.join();
        return log_;
    }

  private:
    void Run() {
        log_.sentUs.reserve(static_cast<std::size_t>(count_));
        log_.sentMs.reserve(static_cast<std::size_t>(count_));
        const auto t0 = std::chrono::steady_clock::now();
        for (long k = 0; k < count_; ++k) {
            const auto due = t0 + k * period_;
            std::this_thread::sleep_until(due);
            const double late =
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - due)
                    .count();
            log_.lateMaxUs = std::max(log_.lateMaxUs, late);
            value_ = Bounce(value_, dir_, kFaderStep, 0, kMidi14Max);
            log_.Add(MonotonicUs(), ControlValue(TControl::Delay1, value_, kMidi14Max));
            log_.refused += c_.SendCc(kChannel, Delay1Pair(value_)) ? 0 : 1;
        }
        done_.store(true);
    }

    BenchController& c_;
    std::chrono::nanoseconds period_;
    long count_;
    int value_;
    int dir_ = 1;
    SweepLog log_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// The same sweep with the mouse on the Delay 1 slider's thumb, on the GUI
// thread's timer: a move whose time came while the loop was busy is replaced
// by the latest due one, as the window system's motion compression does.
SweepLog DragSweep(const ChildOptions& o, TfrmMain& window) {
    SweepLog log;
    QSlider& slider = *window.tbDelay1();
    ThumbGrip grip(slider);
    if (!grip.Press()) {
        return log;
    }
    const double periodUs = 1e6 / o.rate;
    const long count = static_cast<long>(o.rate * o.seconds);
    int ms = Delay1Ms(window);
    int dir = 1;
    long done = 0;
    const double t0 = MonotonicUs();
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(1);
    QEventLoop loop;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const double now = MonotonicUs();
        const long due = std::min(count, static_cast<long>((now - t0) / periodUs) + 1);
        if (due <= done) {
            return;
        }
        log.merged += due - done - 1;
        log.lateMaxUs = std::max(log.lateMaxUs, now - (t0 + (due - 1) * periodUs));
        for (; done < due; ++done) {
            ms = Bounce(ms, dir, kDragStepMs, 0, kDelaySliderMax);
        }
        const double at = MonotonicUs();
        grip.MoveTo(kDelaySliderMax - ms);
        log.Add(at, Delay1Ms(window));
        if (done >= count) {
            loop.quit();
        }
    });
    timer.start();
    loop.exec();
    grip.Release();
    return log;
}

// How far the board trails the mover: for a delay word arriving at `atUs`,
// the time since the mover left that value (0 while it is still there): the
// latest move before the arrival that asked for it, and the one after it.
// Negative when no move within `kTrailSearch` asked for it.
constexpr std::size_t kTrailSearch = 2000;
double TrailUs(const SweepLog& s, double atUs, int ms) {
    auto end = std::upper_bound(s.sentUs.begin(), s.sentUs.end(), atUs);
    std::size_t k = static_cast<std::size_t>(end - s.sentUs.begin());
    for (std::size_t n = 0; k > 0 && n < kTrailSearch; ++n) {
        --k;
        if (s.sentMs[k] == ms) {
            return k + 1 < s.sentUs.size() && s.sentUs[k + 1] < atUs ? atUs - s.sentUs[k + 1] : 0;
        }
    }
    return -1;
}

// Delay 1 swept for `seconds` at `rate` moves a second (sweep off), by the
// controller's fader or by the mouse; then whether the board ends on the
// last value, when, and how far it trailed.
int RunSweep(const ChildOptions& o, TfrmMain& window, BenchController& controller, Report& r) {
    TimelineTail tail(o.timeline);
    // The floor: the same probe with nothing moving, in this process.
    StallProbe idle;
    idle.Start();
    RunFor(kIdleProbeMs);
    idle.Stop();
    r.Put("idle_stall_max_us", idle.MaxStallUs());
    r.Put("idle_beats", static_cast<double>(idle.Beats()));
    StallProbe probe;
    probe.Start();
    const double cpu0 = ProcessCpuUs();
    const double wall0 = MonotonicUs();
    SweepLog log;
    if (o.scenario == "fader") {
        Fader fader(controller, o.rate, o.seconds,
                    MidiValue(TControl::Delay1, Delay1Ms(window), kMidi14Max));
        fader.Start();
        while (!fader.Done()) {
            RunFor(5);
        }
        log = fader.Log();
    } else {
        log = DragSweep(o, window);
    }
    // The whole process: the window, its MIDI link and the controller's thread.
    r.Put("cpu_pct", 100 * (ProcessCpuUs() - cpu0) / (MonotonicUs() - wall0));
    if (log.sentUs.empty()) {
        std::fprintf(stderr, "midi bench: the sweep made no move\n");
        return 1;
    }
    const int lastMs = log.sentMs.back();
    // The last value's own arrival: after the first move of the last run of
    // moves that asked for it (the triangle passes every value many times).
    std::size_t run = log.sentMs.size() - 1;
    while (run > 0 && log.sentMs[run - 1] == lastMs) {
        --run;
    }
    tail.Poll();
    std::size_t from = 0;
    while (from < tail.Entries().size() && tail.Entries()[from].us < log.sentUs[run]) {
        ++from;
    }
    long updates = 0;
    const double atUs =
        AwaitBoard(tail, from, DelayWord(lastMs), log.sentUs.back() + kFaderTailTimeoutUs, updates);
    // Nothing may come after the last value: a stale command would undo it.
    RunFor(kQuietMs);
    probe.Stop();
    tail.Poll();
    const double firstUs = log.sentUs.front();
    const double lastUs = log.sentUs.back();
    long later = 0;
    long long lastWord = -1;
    for (const auto& e : tail.Entries()) {
        if (e.kind == "delay1") {
            lastWord = e.value;
            later += e.us > atUs && atUs > 0 ? 1 : 0;
        }
    }
    std::map<long long, int> msOfWord;
    for (int ms = 0; ms <= kDelaySliderMax; ++ms) {
        msOfWord[DelayWord(ms)] = ms;
    }
    long during = 0;
    long unmatched = 0;
    for (const auto& e : tail.Entries()) {
        if (e.kind != "delay1" || e.us < firstUs || (atUs > 0 && e.us > atUs)) {
            continue;
        }
        during += e.us <= lastUs ? 1 : 0;
        const auto ms = msOfWord.find(e.value);
        const double trail = ms == msOfWord.end() ? -1 : TrailUs(log, e.us, ms->second);
        if (trail < 0) {
            ++unmatched;
        } else {
            r.Series(e.us >= lastUs - 1e6 ? "trail_last_us" : "trail_us", trail);
        }
    }
    r.Put("trail_unmatched", static_cast<double>(unmatched));
    r.Put("sent", static_cast<double>(log.sentUs.size()));
    r.Put("refused", static_cast<double>(log.refused));
    r.Put("merged", static_cast<double>(log.merged));
    r.Put("first_us", firstUs);
    r.Put("last_us", lastUs);
    r.Put("late_max_us", log.lateMaxUs);
    r.Put("last_ms", lastMs);
    r.Put("want_word", static_cast<double>(DelayWord(lastMs)));
    r.Put("board_at_us", atUs);
    r.Put("board_last_word", static_cast<double>(lastWord));
    r.Put("board_later", static_cast<double>(later));
    r.Put("board_updates_during", static_cast<double>(during));
    r.Put("engine_word", window.FController->Engine().Delay1());
    r.Put("stall_max_us", probe.MaxStallUs());
    r.Put("probe_beats", static_cast<double>(probe.Beats()));
    return 0;
}

}  // namespace

int RunMidiChild(int argc, char** argv) {
    ChildOptions o;
    if (!ParseChild(argc, argv, o)) {
        std::fprintf(stderr, "midi bench: bad child arguments\n");
        return 2;
    }
    QApplication app(argc, argv);
    Report r(o.out);
    if (!r.Ok()) {
        std::fprintf(stderr, "midi bench: cannot write %s\n", o.out.c_str());
        return 1;
    }
    TfrmMain window;
    DialogAnswer answer;
    qApp->installEventFilter(&answer);
    // The real port dialog, answered with OK; then the window's MIDI starts
    // with the settings of this run's own folder (XDG_CONFIG_HOME).
    window.FormCreate();
    qApp->removeEventFilter(&answer);
    window.show();
    RunFor(kSettleMs);
    std::string error;
    auto controller = OpenBenchController("Zarn bench controller", error);
    if (!controller) {
        std::fprintf(stderr, "midi bench: %s\n", error.c_str());
        return 3;
    }
    error = controller->ConnectTo(kProgramClient, kProgramInput);
    if (!error.empty()) {
        std::fprintf(stderr, "midi bench: %s\n", error.c_str());
        return 3;
    }
    RunFor(kConnectSettleMs);
    int rc = 2;
    if (o.scenario == "latency") {
        rc = RunLatency(o, window, *controller, r);
    } else if (o.scenario == "fader" || o.scenario == "drag") {
        rc = RunSweep(o, window, *controller, r);
    } else {
        std::fprintf(stderr, "midi bench: unknown scenario %s\n", o.scenario.c_str());
    }
    r.Put("done", 1);
    return rc;
}

}  // namespace zarn::bench
