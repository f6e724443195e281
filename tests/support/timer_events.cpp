// SPDX-License-Identifier: MIT
#include "tests/support/timer_events.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

namespace zarn::test {

TTimerEvents::TTimerEvents() {
    QCoreApplication::instance()->installEventFilter(this);
}

TTimerEvents::~TTimerEvents() {
    QCoreApplication::instance()->removeEventFilter(this);
}

bool TTimerEvents::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Timer && qobject_cast<QTimer*>(watched) != nullptr) {
        ++FCount;
    }
    return false;
}

}  // namespace zarn::test
