// SPDX-License-Identifier: MIT
#include "bench/control_bench_child.h"

#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPushButton>
#include <QSlider>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "app/delay_controller.h"
#include "app/delay_engine.h"
#include "app/qt/comselect.h"
#include "app/qt/delay_demo.h"
#include "bench/bench_window.h"
#include "bench/link_bench_os.h"
#include "control/control_channel.h"
#include "control/control_hub.h"

namespace zarn::bench {

namespace {

// After the window is up: the start-up stream (133 ms on the wire) reaches
// the board before anything is measured.
constexpr int kSettleMs = 400;
// How often the resident set is read while the probe runs.
constexpr int kRssSampleMs = 10;

// What the program holds on the heap (glibc's count, not what the system
// gave it): a leak grows it, fragmentation only the resident set.
long HeapInUseKb() {
    const struct mallinfo2 m = ::mallinfo2();
    return static_cast<long>((m.uordblks + m.hblkhd) / 1024);
}

void Answer(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// The event loop's stalls (the gaps of a 1 ms timer), the sweep's ticks as
// the engine takes them, and the resident set, while it runs.
class Probe {
  public:
    explicit Probe(const TDelayEngine& engine) : engine_(engine) {
        beat_.setTimerType(Qt::PreciseTimer);
        beat_.setInterval(kProbeIntervalMs);
        QObject::connect(&beat_, &QTimer::timeout, [this] { Beat(); });
        rss_.setInterval(kRssSampleMs);
        QObject::connect(&rss_, &QTimer::timeout,
                         [this] { rssMaxKb_ = std::max(rssMaxKb_, StatusKb("VmRSS")); });
    }

    void Start() {
        last_ = -1;
        maxGapUs_ = 0;
        ticks_ = 0;
        pos_ = engine_.SweepPos();
        rssStartKb_ = rssMaxKb_ = StatusKb("VmRSS");
        t0_ = MonotonicUs();
        beat_.start();
        rss_.start();
    }

    std::string Stop() {
        beat_.stop();
        rss_.stop();
        Beat();
        const long rssEnd = StatusKb("VmRSS");
        rssMaxKb_ = std::max(rssMaxKb_, rssEnd);
        std::ostringstream s;
        s << "probe stall_us " << std::max(0.0, maxGapUs_ - kProbeIntervalMs * 1000.0) << " ticks "
          << ticks_ << " seconds " << (MonotonicUs() - t0_) / 1e6 << " rss_start_kb " << rssStartKb_
          << " rss_max_kb " << rssMaxKb_ << " rss_end_kb " << rssEnd;
        return s.str();
    }

  private:
    void Beat() {
        const double now = MonotonicUs();
        if (last_ >= 0) {
            maxGapUs_ = std::max(maxGapUs_, now - last_);
        }
        last_ = now;
        // Each tick moves the sweep's position by one step; a beat sees every
        // tick unless the loop stalled across two of them.
        ticks_ += std::abs(engine_.SweepPos() - pos_);
        pos_ = engine_.SweepPos();
    }

    const TDelayEngine& engine_;
    QTimer beat_;
    QTimer rss_;
    double last_ = -1;
    double maxGapUs_ = 0;
    double t0_ = 0;
    long ticks_ = 0;
    std::int32_t pos_ = 0;
    long rssStartKb_ = 0;
    long rssMaxKb_ = 0;
};

// The driver's orders, one a line on standard input:
//   slide MS     the Delay 1 slider to MS ms; answers "slid US", the clock just before
//   probe on     starts the probe; "probe off" stops it and answers its figures
//   state        "state DELAY1 DELAY2 WET MOVING SESSIONS HEAP_KB": the engine as sent,
//                the hub's sessions, the heap in use
//   trim         "trim free_kb F rss_kb R": the heap's free memory, then the resident
//                set once malloc_trim gave it back
//   quit
class Orders {
  public:
    Orders(TfrmMain& window, TControlHub& hub)
        : window_(window),
          hub_(hub),
          probe_(window.FController->Engine()),
          notifier_(STDIN_FILENO, QSocketNotifier::Read) {
        QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { Read(); });
    }

  private:
    void Read() {
        char buf[4096];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            notifier_.setEnabled(false);
            QApplication::quit();
            return;
        }
        pending_.append(buf, static_cast<std::size_t>(n));
        for (auto nl = pending_.find('\n'); nl != std::string::npos; nl = pending_.find('\n')) {
            const std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            Run(line);
        }
    }

    void Run(const std::string& line) {
        std::istringstream words(line);
        std::string order;
        words >> order;
        if (order == "slide") {
            int ms = 0;
            words >> ms;
            const double t = MonotonicUs();
            window_.tbDelay1()->setValue(kDelaySliderMax - ms);
            std::ostringstream s;
            s.precision(3);
            s << std::fixed << "slid " << t;
            Answer(s.str());
        } else if (order == "probe") {
            std::string how;
            words >> how;
            if (how == "on") {
                probe_.Start();
                Answer("ok");
            } else {
                Answer(probe_.Stop());
            }
        } else if (order == "state") {
            const TDelayEngine& e = window_.FController->Engine();
            std::ostringstream s;
            s << "state " << e.Delay1() << " " << e.Delay2() << " " << e.Wet() << " "
              << (e.Moving() ? 1 : 0) << " " << hub_.Sessions() << " " << HeapInUseKb();
            Answer(s.str());
        } else if (order == "trim") {
            const long freeKb = static_cast<long>(::mallinfo2().fordblks / 1024);
            ::malloc_trim(0);
            Answer("trim free_kb " + std::to_string(freeKb) + " rss_kb " +
                   std::to_string(StatusKb("VmRSS")));
        } else if (order == "quit") {
            QApplication::quit();
        } else {
            Answer("error unknown order " + order);
        }
    }

    TfrmMain& window_;
    TControlHub& hub_;
    Probe probe_;
    QSocketNotifier notifier_;
    std::string pending_;
};

}  // namespace

int RunControlChild(int argc, char** argv) {
    QApplication app(argc, argv);
    TfrmMain window;
    DialogAnswer answer;
    qApp->installEventFilter(&answer);
    window.FormCreate();  // the real port dialog, answered with OK
    qApp->removeEventFilter(&answer);
    // As the program does: the channel once the start-up is done.
    TControlHub hub(*window.FController);
    TControlChannel channel(hub);
    if (!channel.Listen()) {
        Answer("failed " + channel.Why());
        return 1;
    }
    window.show();
    RunFor(kSettleMs);
    Orders orders(window, hub);
    Answer("ready " + std::to_string(::getpid()) + " " + channel.Address());
    return QApplication::exec();
}

}  // namespace zarn::bench
