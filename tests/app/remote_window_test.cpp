// SPDX-License-Identifier: MIT
// The window with its control channel, as the program runs it: a command a
// client sends over the socket moves the window's sliders and labels as the
// user's own move would.
#include <QLabel>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <string>

#include "app/qt/delay_demo.h"
#include "control/control_channel.h"
#include "control/control_hub.h"
#include "tests/app/app_test_util.h"
#include "tests/support/pty_pair.h"

using namespace zarn;
using namespace zarn::test;

namespace {

constexpr int kFollowWaitMs = 10000;

}  // namespace

class RemoteWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        // A runtime folder of the test's own: never a running program's.
        QVERIFY(runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    }

    void slidersFollowARemoteSet() {
        PortDir dir;
        PtyPair com1;
        dir.Link(1, com1.SlavePath());
        TfrmMain window;
        window.FormCreate(AcceptDialog);
        TControlHub hub(*window.FController);
        TControlChannel channel(hub);
        QVERIFY2(channel.Listen(), channel.Why().c_str());

        std::string why;
        const std::unique_ptr<TChannelStream> client = TChannelStream::Connect(why);
        QVERIFY2(client != nullptr, why.c_str());
        // Sent and not read here: the window answers from the loop QTRY_ spins.
        QVERIFY(client->WriteAll("set delay1 250\nset delay2 100\nset wet 40\n"));
        QTRY_COMPARE_WITH_TIMEOUT(window.tbDelay1()->value(), 750, kFollowWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(window.tbDelay2()->value(), 900, kFollowWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(window.tbWet()->value(), 60, kFollowWaitMs);
        QVERIFY2(window.lbDel1()->text().contains(QStringLiteral("250")),
                 qPrintable(window.lbDel1()->text()));
        QVERIFY2(window.lbDel2()->text().contains(QStringLiteral("100")),
                 qPrintable(window.lbDel2()->text()));
        QVERIFY2(window.lbWet()->text().contains(QStringLiteral("40")),
                 qPrintable(window.lbWet()->text()));
        com1.ReadAvailable();
    }

  private:
    QTemporaryDir runtime;
};

QTEST_MAIN(RemoteWindowTest)
#include "remote_window_test.moc"
