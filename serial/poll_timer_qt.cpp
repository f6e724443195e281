// TPollTimer on a QTimer of the creating thread's event loop.
#include <QTimer>

#include "poll_timer.h"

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

}  // namespace zarn
