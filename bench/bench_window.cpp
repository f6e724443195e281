// SPDX-License-Identifier: MIT
#include "bench/bench_window.h"

#include <QEvent>
#include <QEventLoop>
#include <QPushButton>
#include <algorithm>

#include "app/qt/comselect.h"
#include "bench/link_bench_os.h"

namespace zarn::bench {

// Keeps the Qt event loop turning for a set time, measures the longest gap between ticks of a
// timer in it, and clicks OK in a port dialog that shows.
void RunFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

StallProbe::StallProbe() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(kProbeIntervalMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        const double now = MonotonicUs();
        // The first tick has no predecessor and only sets the starting point.
        if (last_ >= 0) {
            maxGapUs_ = std::max(maxGapUs_, now - last_);
            ++beats_;
        }
        last_ = now;
    });
}

void StallProbe::Start() {
    timer_.start();
}

void StallProbe::Stop() {
    timer_.stop();
}

double StallProbe::MaxStallUs() const {
    // A longest gap of 5,000 us gives 4,000; without a gap the result stays at 0.
    return std::max(0.0, maxGapUs_ - kProbeIntervalMs * 1000.0);
}

bool DialogAnswer::eventFilter(QObject* watched, QEvent* event) {
    if (auto* dialog = qobject_cast<TfrmComSelect*>(watched);
        dialog != nullptr && event->type() == QEvent::Show) {
        // Waits for the loop's next turn, so the dialog has finished showing; if it is destroyed
        // first, Qt drops the call.
        QTimer::singleShot(0, dialog, [dialog] {
            if (dialog->isVisible()) {
                dialog->btOK->click();
            }
        });
    }
    return false;
}

}  // namespace zarn::bench
