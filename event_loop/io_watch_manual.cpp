// SPDX-License-Identifier: MIT
// The watch without an event loop: it never fires, as the timers of
// poll_timer_manual.cpp never do. It still remembers whether it is enabled.
#include "event_loop/io_watch.h"

namespace zarn {

struct TIoWatch::Impl {
    bool enabled = true;
};

TIoWatch::TIoWatch(std::intptr_t /*handle*/, TReady /*ready*/, std::function<void()> /*onReady*/)
    : d(std::make_unique<Impl>()) {}

TIoWatch::~TIoWatch() = default;

void TIoWatch::SetEnabled(bool enabled) {
    d->enabled = enabled;
}

bool TIoWatch::IsEnabled() const {
    return d->enabled;
}

}  // namespace zarn
