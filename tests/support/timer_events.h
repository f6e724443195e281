// SPDX-License-Identifier: MIT
// Counts the times a one-shot timer of the program's own (a TOneShotTimer)
// fires while it lives: each one wakes the loop between the repeating timers'
// beats. QTimer::singleShot's helpers are no QTimer and not counted.
#pragma once

#include <QObject>

namespace zarn::test {

class TTimerEvents : public QObject {
  public:
    TTimerEvents();
    ~TTimerEvents() override;
    TTimerEvents(const TTimerEvents&) = delete;
    TTimerEvents& operator=(const TTimerEvents&) = delete;

    int Count() const { return FCount; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    int FCount = 0;
};

}  // namespace zarn::test
