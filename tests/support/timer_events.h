// SPDX-License-Identifier: MIT
// Counts the timer events the thread's loop hands to QTimers while it lives:
// one per wake-up of a timer of the program's own (a TPollTimer's beat, a
// TOneShotTimer). QTimer::singleShot's helpers are no QTimer and not counted.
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
