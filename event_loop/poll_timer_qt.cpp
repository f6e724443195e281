// SPDX-License-Identifier: MIT
// The timers on QTimers of the creating thread's event loop.
#include <QTimer>

#include "event_loop/poll_timer.h"

namespace zarn {

struct TPollTimer::Impl {
    QTimer timer;
};

TPollTimer::TPollTimer(int intervalMs, std::function<void()> onTick) : d(std::make_unique<Impl>()) {
    // A coarse timer may stretch 20 ms by up to 5 %; the poll keeps its pace.
    d->timer.setTimerType(Qt::PreciseTimer);
    d->timer.setInterval(intervalMs);
    QObject::connect(&d->timer, &QTimer::timeout, &d->timer, [tick = std::move(onTick)] {
        if (tick) {
            tick();
        }
    });
    d->timer.start();
}

TPollTimer::~TPollTimer() = default;

int TPollTimer::Interval() const {
    return d->timer.interval();
}

bool TPollTimer::IsActive() const {
    return d->timer.isActive();
}

struct TOneShotTimer::Impl {
    QTimer timer;
};

TOneShotTimer::TOneShotTimer(std::function<void()> onFire) : d(std::make_unique<Impl>()) {
    d->timer.setSingleShot(true);
    d->timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&d->timer, &QTimer::timeout, &d->timer, [fire = std::move(onFire)] {
        if (fire) {
            fire();
        }
    });
}

TOneShotTimer::~TOneShotTimer() = default;

void TOneShotTimer::Start(int delayMs) {
    d->timer.start(delayMs);
}

void TOneShotTimer::Stop() {
    d->timer.stop();
}

bool TOneShotTimer::IsActive() const {
    return d->timer.isActive();
}

}  // namespace zarn
