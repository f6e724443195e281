// SPDX-License-Identifier: MIT
// What the harnesses' children share around the real main window: the event
// loop run for a while, the 1 ms stall probe, and the port dialog answered.
#pragma once

#include <QObject>
#include <QTimer>

class QEvent;

namespace zarn::bench {

// The probe's interval: a gap beyond it is time the event loop was busy.
inline constexpr int kProbeIntervalMs = 1;

// Runs the event loop for `ms`: nothing in a child may sleep, or the timers
// would be late.
void RunFor(int ms);

// How long the event loop could not serve a timer: the gaps of a 1 ms probe.
class StallProbe {
  public:
    StallProbe();
    void Start();
    void Stop();
    // The longest gap less the probe's own interval.
    double MaxStallUs() const;
    long Beats() const { return beats_; }

  private:
    QTimer timer_;
    double last_ = -1;
    double maxGapUs_ = 0;
    long beats_ = 0;
};

// Answers the port dialog with OK as soon as it shows (COM1: the simulator).
class DialogAnswer : public QObject {
  public:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace zarn::bench
