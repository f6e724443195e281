// A repeating timer on the thread's event loop. Built on QTimer where Qt is
// there; without Qt it never fires and the owner's tick is called by hand.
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

}  // namespace zarn
