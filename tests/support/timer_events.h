// SPDX-License-Identifier: MIT
// Counts the times a one-shot timer of the program's own (a TOneShotTimer)
// fires while it lives: each one wakes the loop between the repeating timers'
// beats. QTimer::singleShot's helpers are no QTimer and not counted.
#pragma once

#include <QObject>
#include <chrono>
#include <vector>

namespace zarn::test {

class TTimerEvents : public QObject {
  public:
    TTimerEvents();
    ~TTimerEvents() override;
    TTimerEvents(const TTimerEvents&) = delete;
    TTimerEvents& operator=(const TTimerEvents&) = delete;

    int Count() const { return static_cast<int>(FFired.size()); }
    // When each one fired.
    const std::vector<std::chrono::steady_clock::time_point>& Fired() const { return FFired; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::vector<std::chrono::steady_clock::time_point> FFired;
};

}  // namespace zarn::test
