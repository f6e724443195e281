// SPDX-License-Identifier: MIT
// A real controller with a recording view and a pty as COM1, every write to
// the board recorded: the rig of the tests that drive the controller from
// outside the window (the control channel, a MIDI controller). Needs Qt's
// event loop (zarn_gtest_qt_main).
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <functional>

#include "app/delay_controller.h"
#include "tests/support/pty_pair.h"
#include "tests/support/recording_view.h"
#include "tests/support/write_log.h"

namespace zarn::test {

// Runs the event loop until `done`; the bound only ends a wait that would
// never end, however loaded the machine.
inline bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = 30000ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > bound.count()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

struct ControllerRig {
    ControllerRig() { dir.Link(1, com1.SlavePath()); }
    // Start-up done, its bytes read off the line and forgotten.
    void Start() {
        controller.FormCreate();
        Settle();
        com1.ReadAvailable();
        log.writes.clear();
        view.placed.clear();
    }
    // Everything sent has gone to the board.
    void Settle() {
        ASSERT_TRUE(RunUntil([&] { return controller.LineDrained(); }));
    }

    PortDir dir;
    PtyPair com1;
    WriteLog log;
    RecordingView view;
    TDelayController controller{view};
};

}  // namespace zarn::test
