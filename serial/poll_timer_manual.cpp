// TPollTimer without an event loop: it never fires. Whoever owns it calls the
// tick by hand (the Qt-less build of the port functions has no GUI to poll).
#include "poll_timer.h"

namespace zarn {

struct TPollTimer::Impl {
    int intervalMs;
    std::function<void()> onTick;
};

TPollTimer::TPollTimer(int intervalMs, std::function<void()> onTick)
    : d(std::make_unique<Impl>(Impl{intervalMs, std::move(onTick)})) {}

TPollTimer::~TPollTimer() = default;

int TPollTimer::Interval() const {
    return d->intervalMs;
}

// Nothing ever fires it.
bool TPollTimer::IsActive() const {
    return false;
}

}  // namespace zarn
