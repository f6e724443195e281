// SPDX-License-Identifier: MIT
// Watches on event handles, waited for by the GUI thread's message loop
// (poll_timer_win.cpp) alongside its messages and its timer.
#include "event_loop/io_watch_win.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "event_loop/io_watch.h"

namespace zarn {
namespace {

struct WatchEntry {
    HANDLE handle = nullptr;
    std::function<void()> onReady;
    bool enabled = true;
};

// Every watch of the GUI thread (there is one), in the order they were made.
std::vector<WatchEntry*>& Watches() {
    static std::vector<WatchEntry*> watches;
    return watches;
}

bool Alive(const WatchEntry* e) {
    const auto& all = Watches();
    return std::find(all.begin(), all.end(), e) != all.end();
}

}  // namespace

namespace win {

void CollectWatchedHandles(std::vector<HANDLE>& handles, std::size_t room) {
    for (const WatchEntry* e : Watches()) {
        if (handles.size() >= room) {
            return;
        }
        if (e->enabled) {
            handles.push_back(e->handle);
        }
    }
}

void RunWatch(HANDLE handle) {
    // The handler may make or destroy watches (its own too): find it afresh.
    for (WatchEntry* e : Watches()) {
        if (e->handle == handle && e->enabled) {
            // Copied: the handler may destroy the watch, and with it the function.
            const std::function<void()> onReady = e->onReady;
            if (onReady) {
                onReady();
            }
            return;
        }
    }
}

void RunSignalledWatches() {
    const std::vector<WatchEntry*> snapshot = Watches();
    for (WatchEntry* e : snapshot) {
        if (Alive(e) && e->enabled && WaitForSingleObject(e->handle, 0) == WAIT_OBJECT_0) {
            RunWatch(e->handle);
        }
    }
}

}  // namespace win

struct TIoWatch::Impl {
    WatchEntry entry;
};

TIoWatch::TIoWatch(std::intptr_t handle, TReady /*ready*/, std::function<void()> onReady)
    : d(std::make_unique<Impl>()) {
    // Only an event object's signal can be waited for here; Read and Write
    // have no meaning for a Windows handle.
    d->entry.handle = reinterpret_cast<HANDLE>(handle);
    d->entry.onReady = std::move(onReady);
    Watches().push_back(&d->entry);
}

TIoWatch::~TIoWatch() {
    std::erase(Watches(), &d->entry);
}

void TIoWatch::SetEnabled(bool enabled) {
    d->entry.enabled = enabled;
}

bool TIoWatch::IsEnabled() const {
    return d->entry.enabled;
}

}  // namespace zarn
