// SPDX-License-Identifier: MIT
// Timers on the thread's event loop. Built on QTimer where Qt is there; without
// a toolkit they never fire and the owner's tick is called by hand. The build
// picks one implementation per toolkit, so the code that owns a timer never
// sees which.
#pragma once

#include <functional>
#include <memory>

namespace zarn {

class TPollTimer {
  public:
    // Starts at once and fires every intervalMs until destroyed.
    TPollTimer(int intervalMs, std::function<void()> onTick);
    ~TPollTimer();
    TPollTimer(const TPollTimer&) = delete;
    TPollTimer& operator=(const TPollTimer&) = delete;

    int Interval() const;
    bool IsActive() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Fires once, delayMs after Start; idle until started.
class TOneShotTimer {
  public:
    explicit TOneShotTimer(std::function<void()> onFire);
    ~TOneShotTimer();
    TOneShotTimer(const TOneShotTimer&) = delete;
    TOneShotTimer& operator=(const TOneShotTimer&) = delete;

    // Restarts it when it is already waiting.
    void Start(int delayMs);
    void Stop();
    bool IsActive() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace zarn
