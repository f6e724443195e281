// SPDX-License-Identifier: MIT
#include "tests/support/timer_events.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

namespace zarn::test {

// Filters the application's events while the object lives, storing in FFired the time of each
// timer event for a single-shot QTimer. The application object must exist first and outlast this
// one.
TTimerEvents::TTimerEvents() {
    QCoreApplication::instance()->installEventFilter(this);
}

TTimerEvents::~TTimerEvents() {
    QCoreApplication::instance()->removeEventFilter(this);
}

bool TTimerEvents::eventFilter(QObject* watched, QEvent* event) {
    const auto* timer = qobject_cast<QTimer*>(watched);
    if (event->type() == QEvent::Timer && timer != nullptr && timer->isSingleShot()) {
        FFired.push_back(std::chrono::steady_clock::now());
    }
    // False lets the event go on to its timer.
    return false;
}

}  // namespace zarn::test
