// SPDX-License-Identifier: MIT
// Helpers for the window tests: the write log, the first difference of two
// write lists, a window started on COM1, and answering the modal port dialog.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTest>
#include <QTimer>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "app/qt/comselect.h"
#include "app/qt/delay_demo.h"
#include "serial/simple232.h"
#include "tests/support/pty_pair.h"
#include "tests/support/wire_format.h"
#include "tests/support/write_log.h"

namespace zarn::test {

// Empty when equal, else where the two write lists first part.
inline QString FirstDifference(const Writes& got, const Writes& want) {
    const std::size_t n = std::min(got.size(), want.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (got[i] != want[i]) {
            return QStringLiteral("write #%1 of %2: got [%3], want [%4]")
                .arg(i)
                .arg(want.size())
                .arg(QString::fromStdString(ToHex(got[i])), QString::fromStdString(ToHex(want[i])));
        }
    }
    if (got.size() != want.size()) {
        return QStringLiteral("got %1 writes, want %2").arg(got.size()).arg(want.size());
    }
    return {};
}

inline Writes Slice(const Writes& w, std::size_t from) {
    return from >= w.size() ? Writes{}
                            : Writes(w.begin() + static_cast<std::ptrdiff_t>(from), w.end());
}

// Answers the port dialog OK with its preset, COM1.
inline bool AcceptDialog(int& /*port*/, int& /*baud*/) {
    return true;
}

// A window started on COM1, what start-up sent read off the line and the log
// cleared, for the tests after start-up. A positive `drainMs` first lets the
// start-up stream's time on the line pass, so the link is idle again.
struct StartedWindow {
    explicit StartedWindow(std::unique_ptr<TMidiPort> midiPort = {}, int drainMs = 0)
        : window(nullptr, std::move(midiPort)) {
        dir.Link(1, com1.SlavePath());
        window.FormCreate(AcceptDialog);
        if (drainMs > 0) {
            QTest::qWait(drainMs);
        }
        com1.ReadAvailable();
        log.writes.clear();
    }
    PortDir dir;
    PtyPair com1;
    WriteLog log;
    TfrmMain window;
};

// Shows the window and makes it the active one, so keys reach it; false when it
// never became active.
[[nodiscard]] inline bool ShowActive(QWidget& w) {
    w.show();
    QApplication::setActiveWindow(&w);
    return QTest::qWaitForWindowActive(&w);
}

inline constexpr int kDialogPollMs = 10;
inline constexpr int kDialogWaitMs = 20000;

// Acts on the port dialog from inside its modal loop, as the user would. The
// dialog is closed afterwards in any case, so a failed check cannot hang a test.
// Returns a flag that turns true once the dialog was seen.
inline std::shared_ptr<bool> AnswerPortDialog(std::function<void(TfrmComSelect&)> act) {
    auto seen = std::make_shared<bool>(false);
    auto* poll = new QTimer(qApp);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act, clock, seen] {
        auto* dialog = qobject_cast<TfrmComSelect*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            if (clock->elapsed() > kDialogWaitMs) {
                poll->stop();
                poll->deleteLater();
            }
            return;
        }
        poll->stop();
        poll->deleteLater();
        *seen = true;
        act(*dialog);
        if (dialog->isVisible()) {
            dialog->reject();
        }
    });
    poll->start(kDialogPollMs);
    return seen;
}

// Where a key would go: the focused control of the dialog, else the dialog.
inline QWidget* KeyTarget(QWidget& dialog) {
    QWidget* focus = QApplication::focusWidget();
    return focus != nullptr && dialog.isAncestorOf(focus) ? focus : &dialog;
}

}  // namespace zarn::test
