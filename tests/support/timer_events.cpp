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
    const auto* timer = qobject_cast<QTimer*>(watched);
    if (event->type() == QEvent::Timer && timer != nullptr && timer->isSingleShot()) {
        ++FCount;
    }
    return false;
}

}  // namespace zarn::test
