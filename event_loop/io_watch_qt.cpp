// SPDX-License-Identifier: MIT
// The watch on a QSocketNotifier of the creating thread's event loop.
#include <QSocketNotifier>

#include "event_loop/io_watch.h"

namespace zarn {

struct TIoWatch::Impl {
    QSocketNotifier notifier;
    Impl(std::intptr_t handle, QSocketNotifier::Type type) : notifier(handle, type) {}
};

namespace {

QSocketNotifier::Type NotifierType(TIoWatch::TReady ready) {
    // A descriptor has no "signalled": on Qt it stands for readable.
    return ready == TIoWatch::TReady::Write ? QSocketNotifier::Write : QSocketNotifier::Read;
}

}  // namespace

TIoWatch::TIoWatch(std::intptr_t handle, TReady ready, std::function<void()> onReady)
    : d(std::make_unique<Impl>(handle, NotifierType(ready))) {
    QObject::connect(&d->notifier, &QSocketNotifier::activated, &d->notifier,
                     [fire = std::move(onReady)] {
                         if (fire) {
                             fire();
                         }
                     });
    d->notifier.setEnabled(true);
}

TIoWatch::~TIoWatch() = default;

void TIoWatch::SetEnabled(bool enabled) {
    d->notifier.setEnabled(enabled);
}

bool TIoWatch::IsEnabled() const {
    return d->notifier.isEnabled();
}

}  // namespace zarn
