// SPDX-License-Identifier: MIT
// The timers without an event loop: they never fire. Whoever owns one calls the
// tick by hand (the toolkit-free build has no GUI to poll). A one-shot timer
// still remembers that it was started, so its owner can see it waiting.
#include "event_loop/poll_timer.h"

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

struct TOneShotTimer::Impl {
    std::function<void()> onFire;
    bool waiting = false;
};

TOneShotTimer::TOneShotTimer(std::function<void()> onFire)
    : d(std::make_unique<Impl>(Impl{std::move(onFire)})) {}

TOneShotTimer::~TOneShotTimer() = default;

void TOneShotTimer::Start(int /*delayMs*/) {
    d->waiting = true;
}

void TOneShotTimer::Stop() {
    d->waiting = false;
}

bool TOneShotTimer::IsActive() const {
    return d->waiting;
}

}  // namespace zarn
