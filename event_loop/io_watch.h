// SPDX-License-Identifier: MIT
// Tells its owner, on the GUI thread's event loop, when a system handle is
// ready: a descriptor that can be read or written (QSocketNotifier on Qt), or
// on Windows an event object that is signalled (waited for by the message
// loop). Without a toolkit it never fires. One implementation per toolkit, as
// for poll_timer.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace zarn {

class TIoWatch {
  public:
    enum class TReady { Read, Write, Signalled };

    // Watches from here on; `handle` is a descriptor, or a Windows HANDLE.
    TIoWatch(std::intptr_t handle, TReady ready, std::function<void()> onReady);
    ~TIoWatch();
    TIoWatch(const TIoWatch&) = delete;
    TIoWatch& operator=(const TIoWatch&) = delete;

    void SetEnabled(bool enabled);
    bool IsEnabled() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace zarn
