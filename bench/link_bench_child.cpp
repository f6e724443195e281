// SPDX-License-Identifier: MIT
#include "bench/link_bench_child.h"

#include <signal.h>
#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/delay_controller.h"
#include "app/delay_engine.h"
#include "app/qt/comselect.h"
#include "app/qt/delay_demo.h"
#include "bench/bench_options.h"
#include "bench/bench_window.h"
#include "bench/link_bench_os.h"
#include "bench/link_bench_stats.h"
#include "bench/thumb_grip.h"
#include "board/fpga_com_base.h"
#include "serial/simple232.h"
#include "tests/support/controller_link.h"

namespace zarn::bench {

namespace {

// After the window is up, long enough for the start-up stream (132 ms on the
// wire) to reach the board before anything is measured.
constexpr int kSettleMs = 400;
// After a drag: the board catches up with the last position.
constexpr int kDragTailMs = 1500;
// Between pressing "Move It !" and the start of a drag over the sweep.
constexpr int kSweepLeadMs = 200;
// Between "Stop" and the end of the process: the last tick reaches the board.
constexpr int kStopTailMs = 200;
constexpr int kPaintTimeoutMs = 5000;
// A dialog that never paints (no platform painting) is answered after this.
constexpr int kDialogFallbackMs = 1000;
// The stuck board: sweep this long before the board stops reading, and after
// it reads again (time to catch up), before "Stop".
constexpr int kStuckLeadMs = 2000;
constexpr int kStuckTailMs = 8000;
// How often the bytes the program holds back are sampled.
constexpr int kHeldSampleMs = 5;

// The second frame of WriteParameter(0, ...): every UpdateDelays and every
// LoadProgram ends with it, so counting it numbers the commands that carry the
// delays and the wet level, in the order the board receives them.
const std::string kWetLoadPayload{"\xF1\x00\x20\x20\x00\x01\x00\x00", 8};

struct ChildOptions {
    std::string scenario;
    std::string out;
    double seconds = 10;
    double rate = 120;  // drag moves per second
    bool sweep = false;
    bool probe = true;
    bool count = true;  // the write observer
    int boardPid = -1;  // the simulator, for the stuck board
};

bool ParseChild(int argc, char** argv, ChildOptions& o) {
    const std::vector<Option> table{
        TextOption("--child", o.scenario),        TextOption("--out", o.out),
        DoubleOption("--seconds", o.seconds),     DoubleOption("--rate", o.rate),
        FlagOption("--sweep", o.sweep, true),     FlagOption("--no-probe", o.probe, false),
        FlagOption("--no-count", o.count, false), IntOption("--board-pid", o.boardPid)};
    return ParseOptions(argc, argv, table) && !o.scenario.empty() && !o.out.empty() &&
           o.seconds > 0 && o.rate > 0;
}

// Bytes, writes and delay/wet commands handed to the port.
class WireCounter {
  public:
    void Install() {
        SetComWriteObserver([this](const std::string& data) {
            if (firstWriteUs < 0) {
                firstWriteUs = MonotonicUs();
            }
            bytes += data.size();
            ++writes;
            if (data == kWetLoadPayload) {
                ++states;
                statesHandedUs.push_back(MonotonicUs());
            }
        });
    }
    ~WireCounter() { SetComWriteObserver({}); }

    double firstWriteUs = -1;
    std::size_t bytes = 0;
    std::size_t writes = 0;
    std::size_t states = 0;
    std::vector<double> statesHandedUs;  // when each delay/wet command was handed over
};

// What the link holds back while the line is stuck, and when it says so.
class HeldWatch {
  public:
    explicit HeldWatch(TFPGACOMBase& link) : link_(link) {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(kHeldSampleMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            maxHeld = std::max(maxHeld, static_cast<double>(link_.BytesHeld()));
            const bool stuck = link_.Stuck();
            if (stuck && stuckUs < 0) {
                stuckUs = MonotonicUs();
            } else if (!stuck && stuckUs >= 0 && freeUs < 0) {
                freeUs = MonotonicUs();
            }
        });
        timer_.start();
    }

    double maxHeld = 0;
    double stuckUs = -1;
    double freeUs = -1;

  private:
    TFPGACOMBase& link_;
    QTimer timer_;
};

// Start-up stamps: the port dialog's first paint (then it is answered with OK
// at once, a user of no reaction time) and the main window's first expose and
// paint.
class StartupWatch : public QObject {
  public:
    explicit StartupWatch(QWidget& window) : window_(window) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (auto* dialog = qobject_cast<TfrmComSelect*>(watched)) {
            if (event->type() == QEvent::Show && !dialogAnswerArmed_) {
                dialogAnswerArmed_ = true;
                dialogShownUs = MonotonicUs();
                QTimer::singleShot(kDialogFallbackMs, dialog, [this, dialog] { Answer(dialog); });
            } else if (event->type() == QEvent::Paint && dialogPaintedUs < 0) {
                dialogPaintedUs = MonotonicUs();
                QTimer::singleShot(0, dialog, [this, dialog] { Answer(dialog); });
            }
        } else if (watched == &window_ && event->type() == QEvent::Paint && windowPaintedUs < 0) {
            windowPaintedUs = MonotonicUs();
            if (waiting_ != nullptr) {
                waiting_->quit();
            }
        } else if (event->type() == QEvent::Expose && windowExposedUs < 0 &&
                   watched == window_.windowHandle()) {
            windowExposedUs = MonotonicUs();
        }
        return false;
    }

    // Runs the event loop until the window has painted once.
    void WaitForPaint() {
        if (windowPaintedUs >= 0) {
            return;
        }
        QEventLoop loop;
        waiting_ = &loop;
        QTimer::singleShot(kPaintTimeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
        waiting_ = nullptr;
    }

    double dialogShownUs = -1;
    double dialogPaintedUs = -1;
    double dialogAcceptedUs = -1;
    double windowExposedUs = -1;
    double windowPaintedUs = -1;

  private:
    void Answer(TfrmComSelect* dialog) {
        if (dialogAcceptedUs >= 0 || !dialog->isVisible()) {
            return;
        }
        dialogAcceptedUs = MonotonicUs();
        dialog->btOK->click();
    }

    QWidget& window_;
    QEventLoop* waiting_ = nullptr;
    bool dialogAnswerArmed_ = false;
};

// A mouse drag of a vertical slider's thumb: pressed on the thumb, moved at a
// fixed rate along a triangle wave of values, released. A move whose time has
// come while the event loop was busy is replaced by the latest due one, as the
// window system's motion compression does with a real mouse.
class DragDriver {
  public:
    struct Move {
        double schedUs;
        double handledUs;
        std::size_t stateIndex;  // the first delay/wet command after the move
        int value;
        bool changed;
    };

    DragDriver(QSlider& slider, double rate, double seconds, int step, int lo, int hi,
               const WireCounter& wire)
        : s_(slider),
          periodUs_(1e6 / rate),
          total_(static_cast<long>(std::lround(rate * seconds))),
          step_(step),
          lo_(lo),
          hi_(hi),
          wire_(wire),
          grip_(slider) {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    }

    // Runs the drag to its end; false if the thumb could not be grabbed.
    bool Run() {
        if (!grip_.Press()) {
            return false;
        }
        value_ = s_.value();
        t0_ = MonotonicUs();
        QEventLoop loop;
        loop_ = &loop;
        Schedule();
        loop.exec();
        loop_ = nullptr;
        return true;
    }

    const std::vector<Move>& Moves() const { return moves_; }
    long Skipped() const { return skipped_; }
    double StartUs() const { return t0_; }
    double ReleaseUs() const { return releaseUs_; }

  private:
    void Tick() {
        const double now = MonotonicUs();
        const long due = static_cast<long>(std::floor((now - t0_) / periodUs_));
        if (due > last_) {
            const long k = std::min(due, total_);
            skipped_ += k - last_ - 1;
            last_ = k;
            Inject(t0_ + static_cast<double>(k) * periodUs_);
        }
        if (last_ >= total_) {
            grip_.Release();
            releaseUs_ = MonotonicUs();
            loop_->quit();
            return;
        }
        Schedule();
    }

    void Schedule() {
        const double next = t0_ + static_cast<double>(last_ + 1) * periodUs_;
        const double waitUs = next - MonotonicUs();
        timer_.start(waitUs <= 0 ? 0 : static_cast<int>(std::ceil(waitUs / 1000.0)));
    }

    int NextValue() {
        int v = value_ + dir_ * step_;
        if (v > hi_ || v < lo_) {
            dir_ = -dir_;
            v = value_ + dir_ * step_;
        }
        return v;
    }

    void Inject(double schedUs) {
        const int target = NextValue();
        const int before = s_.value();
        const std::size_t index = wire_.states;
        const double handled = MonotonicUs();
        grip_.MoveTo(target);
        value_ = s_.value();
        moves_.push_back({schedUs, handled, index, value_, value_ != before});
    }

    QSlider& s_;
    double periodUs_;
    long total_;
    int step_;
    int lo_;
    int hi_;
    const WireCounter& wire_;
    QTimer timer_;
    QEventLoop* loop_ = nullptr;
    ThumbGrip grip_;
    int value_ = 0;
    int dir_ = 1;
    long last_ = 0;
    long skipped_ = 0;
    double t0_ = 0;
    double releaseUs_ = 0;
    std::vector<Move> moves_;
};

// CPU and wall time over a measured stretch, and the memory peaks at its end.
struct CostWindow {
    double cpu0 = 0;
    double wall0 = 0;
    void Begin() {
        cpu0 = ProcessCpuUs();
        wall0 = MonotonicUs();
    }
    void End(Report& r) const {
        r.Put("cpu_us", ProcessCpuUs() - cpu0);
        r.Put("wall_us", MonotonicUs() - wall0);
        r.Put("maxrss_kb", static_cast<double>(PeakRssKb()));
        r.Put("vmhwm_kb", static_cast<double>(StatusKb("VmHWM")));
        r.Put("vmrss_kb", static_cast<double>(StatusKb("VmRSS")));
    }
};

// The toolkit's floor: a window of the same size with three vertical sliders
// and nothing behind them.
int RunBare(const ChildOptions& o, Report& r) {
    QWidget window;
    window.setFixedSize(kMainWidth, kMainHeight);
    const QRect places[] = {{81, 80, 25, 150}, {130, 80, 25, 150}, {201, 80, 22, 150}};
    const int maxima[] = {kDelaySliderMax, kDelaySliderMax, kWetSliderMax};
    for (int i = 0; i < 3; ++i) {
        auto* s = new QSlider(Qt::Vertical, &window);
        s->setRange(0, maxima[i]);
        s->setGeometry(places[i]);
    }
    StartupWatch watch(window);
    qApp->installEventFilter(&watch);
    window.show();
    watch.WaitForPaint();
    qApp->removeEventFilter(&watch);
    r.Put("window_painted_us", watch.windowPaintedUs);
    RunFor(kSettleMs);
    StallProbe probe;
    CostWindow cost;
    cost.Begin();
    if (o.probe) {
        probe.Start();
    }
    RunFor(static_cast<int>(o.seconds * 1000));
    probe.Stop();
    cost.End(r);
    r.Put("stall_max_us", probe.MaxStallUs());
    return 0;
}

void PutStartup(Report& r, const StartupWatch& watch, const WireCounter& wire, double formDoneUs) {
    r.Put("dialog_shown_us", watch.dialogShownUs);
    r.Put("dialog_painted_us", watch.dialogPaintedUs);
    r.Put("dialog_accepted_us", watch.dialogAcceptedUs);
    r.Put("formcreate_done_us", formDoneUs);
    r.Put("window_exposed_us", watch.windowExposedUs);
    r.Put("window_painted_us", watch.windowPaintedUs);
    r.Put("first_write_us", wire.firstWriteUs);
    r.Put("startup_bytes", static_cast<double>(wire.bytes));
    r.Put("startup_writes", static_cast<double>(wire.writes));
    r.Put("startup_states", static_cast<double>(wire.states));
}

int RunWindow(const ChildOptions& o, Report& r) {
    WireCounter wire;
    if (o.count) {
        wire.Install();
    }
    TfrmMain window;
    StartupWatch watch(window);
    qApp->installEventFilter(&watch);
    window.FormCreate();  // the real port dialog, answered by the watch
    const double formDone = MonotonicUs();
    window.show();
    watch.WaitForPaint();
    qApp->removeEventFilter(&watch);
    PutStartup(r, watch, wire, formDone);
    RunFor(kSettleMs);
    if (o.scenario == "startup") {
        return watch.windowPaintedUs >= 0 ? 0 : 1;
    }

    StallProbe probe;
    CostWindow cost;
    if (o.scenario == "sweep") {
        cost.Begin();
        if (o.probe) {
            probe.Start();
        }
        r.Put("sweep_start_us", MonotonicUs());
        QTest::mouseClick(window.btMove(), Qt::LeftButton);
        RunFor(static_cast<int>(o.seconds * 1000));
        QTest::mouseClick(window.btMove(), Qt::LeftButton);
        r.Put("sweep_stop_us", MonotonicUs());
        probe.Stop();
        cost.End(r);
        r.Put("stall_max_us", probe.MaxStallUs());
        r.Put("probe_beats", static_cast<double>(probe.Beats()));
        RunFor(kStopTailMs);
        return 0;
    }

    if (o.scenario == "stuck") {
        if (o.boardPid <= 0) {
            std::fprintf(stderr, "link bench: the stuck board needs --board-pid\n");
            return 2;
        }
        TDelayController& c = *window.FController;
        HeldWatch held(LinkOf(c));
        if (o.probe) {
            probe.Start();
        }
        QTest::mouseClick(window.btMove(), Qt::LeftButton);
        RunFor(kStuckLeadMs);
        r.Put("stop_us", MonotonicUs());
        ::kill(o.boardPid, SIGSTOP);
        RunFor(static_cast<int>(o.seconds * 1000));
        r.Put("resume_us", MonotonicUs());
        ::kill(o.boardPid, SIGCONT);
        RunFor(kStuckTailMs);
        QTest::mouseClick(window.btMove(), Qt::LeftButton);
        RunFor(kStopTailMs);
        probe.Stop();
        r.Put("stall_max_us", probe.MaxStallUs());
        r.Put("held_max_bytes", held.maxHeld);
        r.Put("stuck_us", held.stuckUs);
        r.Put("free_us", held.freeUs);
        r.Put("final_delay1", c.Engine().Delay1());
        r.Put("final_delay2", c.Engine().Delay2());
        r.Put("final_wet", c.Engine().Wet());
        r.Put("drag_states_end", static_cast<double>(wire.states));
        for (double us : wire.statesHandedUs) {
            r.Handed(us);
        }
        return 0;
    }

    if (o.scenario == "drag") {
        if (o.sweep) {
            QTest::mouseClick(window.btMove(), Qt::LeftButton);
            RunFor(kSweepLeadMs);
        }
        // During the sweep only the wet slider is free.
        QSlider& slider = o.sweep ? *window.tbWet() : *window.tbDelay1();
        const bool wet = o.sweep;
        DragDriver drag(slider, o.rate, o.seconds, wet ? 1 : 8, wet ? 10 : 100, wet ? 90 : 900,
                        wire);
        const std::size_t states0 = wire.states;
        cost.Begin();
        if (o.probe) {
            probe.Start();
        }
        if (!drag.Run()) {
            std::fprintf(stderr, "link bench: the slider's thumb could not be grabbed\n");
            return 1;
        }
        const std::size_t statesAtRelease = wire.states;
        RunFor(kDragTailMs);
        probe.Stop();
        cost.End(r);
        r.Put("drag_start_us", drag.StartUs());
        r.Put("drag_release_us", drag.ReleaseUs());
        r.Put("drag_states_start", static_cast<double>(states0));
        r.Put("drag_states_release", static_cast<double>(statesAtRelease));
        r.Put("drag_states_end", static_cast<double>(wire.states));
        r.Put("drag_skipped", static_cast<double>(drag.Skipped()));
        r.Put("stall_max_us", probe.MaxStallUs());
        for (const auto& m : drag.Moves()) {
            r.Move(m.schedUs, m.handledUs, m.stateIndex, m.value, m.changed);
        }
        for (double us : wire.statesHandedUs) {
            r.Handed(us);
        }
        if (o.sweep) {
            QTest::mouseClick(window.btMove(), Qt::LeftButton);
            RunFor(kStopTailMs);
        }
        return 0;
    }
    std::fprintf(stderr, "link bench: unknown scenario %s\n", o.scenario.c_str());
    return 2;
}

}  // namespace

int RunChild(int argc, char** argv) {
    const double mainUs = MonotonicUs();
    ChildOptions o;
    if (!ParseChild(argc, argv, o)) {
        std::fprintf(stderr, "link bench: bad child arguments\n");
        return 2;
    }
    QApplication app(argc, argv);
    const double appUs = MonotonicUs();
    Report r(o.out);
    if (!r.Ok()) {
        std::fprintf(stderr, "link bench: cannot write %s\n", o.out.c_str());
        return 1;
    }
    r.Put("main_us", mainUs);
    r.Put("app_us", appUs);
    const int rc = o.scenario == "bare" ? RunBare(o, r) : RunWindow(o, r);
    r.Put("done", 1);
    return rc;
}

}  // namespace zarn::bench
