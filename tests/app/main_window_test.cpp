// SPDX-License-Identifier: MIT
// The main window against a real pseudo-terminal linked as COM1: the start-up
// stream write for write, the buttons, the sliders and the sweep.
#include <termios.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleValueInterface>
#include <QComboBox>
#include <QElapsedTimer>
#include <QIcon>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/delay_engine.h"
#include "app/qt/comselect.h"
#include "app/qt/delay_demo.h"
#include "app/status_line.h"
#include "board/fpga_com_base.h"
#include "tests/app/app_test_util.h"
#include "tests/support/pty_pair.h"
#include "tests/support/startup_writes.h"
#include "tests/support/sweep_positions.h"

using namespace zarn;
using namespace zarn::test;

namespace {

constexpr int kSweepWaitMs = 5000;
// Long enough for several 10 ms ticks to have passed.
constexpr int kQuietMs = 100;

using Started = StartedWindow;

int DarkestGrey(const QImage& image) {
    int darkest = 255;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            darkest = std::min(darkest, qGray(image.pixel(x, y)));
        }
    }
    return darkest;
}

QSlider* SliderByName(TfrmMain& w, const QString& name) {
    if (name == "tbDelay1") {
        return w.tbDelay1();
    }
    if (name == "tbDelay2") {
        return w.tbDelay2();
    }
    return w.tbWet();
}

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void startupThroughTheRealDialog();
    void startupCancelledSendsNothing();
    void okOnAnEmptyListOpensNothingAndKeepsTheReason();
    void startupUsesLowByteOfPortAndLinkSpeed();
    void muteToggles();
    void moveDisablesDelaysAndSweeps();
    void resetDuringSweepSendsSweepDelays();
    void sliderMoves_data();
    void sliderMoves();
    void sliderDirections_data();
    void sliderDirections();
    void tabOrder();
    void disabledControlsLookDisabled();
    void valueLabelsFitTheirText();
    void valueLabelsKeepAGap_data();
    void valueLabelsKeepAGap();
    void statusLineSitsInTheStripAndNeverClips();
    void slidersFillFromTheBottom();
    void keysTooltipsNamesAndIcon();
    void returnClicksTheFocusedButton_data();
    void returnClicksTheFocusedButton();
    void slidersSpeakInTheirUnits();
    void statusLineIsReadWhole();
    void statusLineDrawsEachTextOnce();
    void startStatusIsAnnouncedOnceTheWindowIsActive();
    void tabToTheStatusLineShowsItsTooltip();
    void closingSendsNothing();
};

void MainWindowTest::startupThroughTheRealDialog() {
    PortDir dir;
    PtyPair com1;
    dir.Link(1, com1.SlavePath());
    WriteLog log;
    TfrmMain window;
    QString listed;
    QString baudShown;
    bool baudEnabled = true;
    auto seen = AnswerPortDialog([&](TfrmComSelect& form) {
        listed = form.cbComPort->currentText();
        baudShown = form.cbBaudRate->currentText();
        baudEnabled = form.cbBaudRate->isEnabled();
        QTest::keyClick(KeyTarget(form), Qt::Key_Return);
    });
    window.FormCreate();
    QVERIFY(*seen);
    QCOMPARE(listed, QStringLiteral("COM1"));
    QCOMPARE(baudShown, QStringLiteral("115200"));  // the link speed, locked
    QVERIFY(!baudEnabled);

    QCOMPARE(window.lbDel1()->text(), QStringLiteral("375 ms"));
    QCOMPARE(window.lbDel2()->text(), QStringLiteral("500 ms"));
    QCOMPARE(window.lbWet()->text(), QStringLiteral("25 %"));

    // The hand-built frames agree with the worked example, all 48 bytes.
    std::string update;
    for (const auto& w : wire::UpdateDelays(18000, 24000, 4194304)) {
        update += w;
    }
    QCOMPARE(ToHex(update), std::string("1B 00 F1 00 60 0C 50 46 00 00 1B 01 "
                                        "1B 00 F1 00 60 2C C0 5D 00 00 1B 01 "
                                        "1B 00 F1 00 20 00 00 00 40 00 1B 01 "
                                        "1B 00 F1 00 20 20 00 01 00 00 1B 01"));
    const Writes want = StartupWrites();
    QCOMPARE(want[0].size(), std::size_t{585});
    QCOMPARE(want[1].size(), std::size_t{585});
    const QString diff = FirstDifference(log.writes, want);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));

    // And the same bytes came out of the pty, nothing else.
    const std::string all = log.Joined();
    QCOMPARE(ToHex(com1.ReadExactly(all.size())), ToHex(all));
    QCOMPARE(com1.ReadAvailable(std::chrono::milliseconds(kQuietMs)), std::string());

    QCOMPARE(window.FController->Engine().Delay1(), 18000);
    QCOMPARE(window.FController->Engine().Delay2(), 24000);
    QCOMPARE(window.FController->Engine().Wet(), 4194304);
    QVERIFY(!window.FController->Engine().Moving());
    QCOMPARE(window.FController->Engine().SweepPos(), 100);
    QCOMPARE(window.FController->Engine().SweepDirection(), 1);
}

void MainWindowTest::startupCancelledSendsNothing() {
    PortDir dir;
    PtyPair com1;
    PtyPair com2;
    dir.Link(1, com1.SlavePath());
    dir.Link(2, com2.SlavePath());
    WriteLog log;
    TfrmMain window;
    auto seen = AnswerPortDialog(
        [](TfrmComSelect& form) { QTest::keyClick(KeyTarget(form), Qt::Key_Escape); });
    window.FormCreate();
    QVERIFY(*seen);
    QCOMPARE(window.lbDel1()->text(), QStringLiteral("375 ms"));
    QCOMPARE(window.lbDel2()->text(), QStringLiteral("500 ms"));
    QCOMPARE(window.lbWet()->text(), QStringLiteral("25 %"));
    QCOMPARE(window.lbStatus()->text(), QStringLiteral("No port open: press Reset to choose one"));
    // Later commands are dropped too; Reset asks again, and is cancelled again.
    window.btMute()->click();
    auto again = AnswerPortDialog(
        [](TfrmComSelect& form) { QTest::keyClick(KeyTarget(form), Qt::Key_Escape); });
    window.btResetClick();
    QVERIFY(*again);
    window.tbDelay1()->setValue(0);
    QCOMPARE(window.lbDel1()->text(), QStringLiteral("1000 ms"));
    QVERIFY(log.writes.empty());
    QCOMPARE(com1.ReadAvailable(std::chrono::milliseconds(kQuietMs)), std::string());
    QCOMPARE(com2.ReadAvailable(std::chrono::milliseconds(kQuietMs)), std::string());
}

// The list offers nothing, as COM5 is no serial port; COM1 turns up while the
// dialog is open. OK (the dialog's COM1) opens nothing the user did not see,
// and the status line tells the list's reason, not "COM1 not found".
void MainWindowTest::okOnAnEmptyListOpensNothingAndKeepsTheReason() {
    PortDir dir;
    std::ofstream(dir.EntryPath(5)) << "not a port\n";
    PtyPair com1;
    WriteLog log;
    TfrmMain window;
    int listed = -1;
    auto seen = AnswerPortDialog([&](TfrmComSelect& form) {
        listed = form.cbComPort->count();
        dir.Link(1, com1.SlavePath());
        QTest::keyClick(KeyTarget(form), Qt::Key_Return);
    });
    window.FormCreate();
    QVERIFY(*seen);
    QCOMPARE(listed, 0);
    QVERIFY(!window.FController->PortOpen());
    QCOMPARE(window.lbStatus()->text(), QStringLiteral("COM5: not a serial port"));
    QVERIFY2(window.lbStatus()->Detail().contains(QStringLiteral("No port can be opened:")),
             qPrintable(window.lbStatus()->Detail()));
    QVERIFY(log.writes.empty());
    QCOMPARE(com1.ReadAvailable(std::chrono::milliseconds(kQuietMs)), std::string());
}

void MainWindowTest::startupUsesLowByteOfPortAndLinkSpeed() {
    PortDir dir;
    PtyPair com1;
    PtyPair com3;
    dir.Link(1, com1.SlavePath());
    dir.Link(3, com3.SlavePath());
    WriteLog log;
    TfrmMain window;
    window.FormCreate([](int& port, int& baud) {
        port = 256 + 3;
        baud = 9600;  // not used: the link runs at its own speed
        return true;
    });
    const std::string all = log.Joined();
    QVERIFY(!all.empty());
    QCOMPARE(com3.ReadExactly(all.size()).size(), all.size());
    QCOMPARE(com1.ReadAvailable(std::chrono::milliseconds(kQuietMs)), std::string());
    termios tio{};
    QCOMPARE(::tcgetattr(com3.Master(), &tio), 0);  // a pty master reports its slave's settings
    QCOMPARE(::cfgetospeed(&tio), static_cast<speed_t>(B115200));
}

void MainWindowTest::muteToggles() {
    Started s;
    QCOMPARE(s.window.btMute()->text(), QStringLiteral("Mute"));
    s.window.btMute()->click();
    QCOMPARE(s.window.btMute()->text(), QStringLiteral("Unmute"));
    QCOMPARE(ToHex(s.log.Joined()), std::string("1B 00 F1 02 00 01 1B 01"));
    QCOMPARE(s.log.writes.size(), std::size_t{3});  // marker, payload, marker
    s.log.writes.clear();
    QTest::mouseClick(s.window.btMute(), Qt::LeftButton);
    QCOMPARE(s.window.btMute()->text(), QStringLiteral("Mute"));
    QCOMPARE(ToHex(s.log.Joined()), ToHex(wire::MuteFrame(false)));
    QCOMPARE(s.log.writes.size(), std::size_t{3});
}

void MainWindowTest::moveDisablesDelaysAndSweeps() {
    Started s;
    TfrmMain& w = s.window;
    const std::vector<QWidget*> locked = {w.tbDelay1(), w.tbDelay2(), w.lbHdDel1(),
                                          w.lbHdDel2(), w.lbDel1(),   w.lbDel2()};
    const std::vector<QWidget*> free = {w.tbWet(),  w.lbHdWet(), w.lbWet(),
                                        w.btMove(), w.btReset(), w.btMute()};

    QElapsedTimer clock;
    clock.start();
    w.btMove()->click();
    QCOMPARE(w.btMove()->text(), QStringLiteral("Stop"));
    QVERIFY(s.log.writes.empty());  // the click itself sends nothing
    for (QWidget* c : locked) {
        QVERIFY2(!c->isEnabled(), qPrintable(c->objectName()));
    }
    for (QWidget* c : free) {
        QVERIFY2(c->isEnabled(), qPrintable(c->objectName()));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!s.log.writes.empty(), kSweepWaitMs);
    qInfo("first sweep write %lld ms after the click", static_cast<long long>(clock.elapsed()));
    QTRY_VERIFY_WITH_TIMEOUT(s.log.writes.size() >= 5 * wire::kUpdateDelaysWrites, kSweepWaitMs);

    // Moving the wet level during the sweep sends the sweep's delays with it.
    std::size_t mark = s.log.writes.size();
    std::int32_t d1 = w.FController->Engine().Delay1();
    std::int32_t d2 = w.FController->Engine().Delay2();
    w.tbWet()->setValue(50);
    QCOMPARE(w.lbWet()->text(), QStringLiteral("50 %"));
    QString diff = FirstDifference(Slice(s.log.writes, mark), wire::UpdateDelays(d1, d2, 8388608));
    QVERIFY2(diff.isEmpty(), qPrintable(diff));

    w.btMove()->click();
    QCOMPARE(w.btMove()->text(), QStringLiteral("Move It !"));
    for (QWidget* c : locked) {
        QVERIFY2(c->isEnabled(), qPrintable(c->objectName()));
    }

    // Tick by tick: position 101, 102, ... (turning above 240, should a slow
    // machine get that far) and the second line opposite; the wet change sits
    // where it was made.
    const Writes got = s.log.writes;
    QCOMPARE(got.size() % wire::kUpdateDelaysWrites, std::size_t{0});
    Writes want;
    std::uint32_t wet = kStartWet;
    SweepPositions sweep;
    while (want.size() < got.size()) {
        if (want.size() == mark) {
            wet = 8388608;
        } else {
            sweep.Next();
        }
        want = Append(want, wire::UpdateDelays(sweep.Delay1(), sweep.Delay2(), wet));
    }
    diff = FirstDifference(got, want);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));

    // Stopped: no more ticks send, and the delays keep the last sweep values.
    mark = s.log.writes.size();
    QTest::qWait(kQuietMs);
    QCOMPARE(s.log.writes.size(), mark);
    d1 = w.FController->Engine().Delay1();
    d2 = w.FController->Engine().Delay2();
    QCOMPARE(d1, sweep.Position());
    QCOMPARE(d2, SweepPositions::kSum - sweep.Position());
    w.tbWet()->setValue(75);
    diff = FirstDifference(Slice(s.log.writes, mark), wire::UpdateDelays(d1, d2, kStartWet));
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
    // Until a delay slider moves: then that line takes the slider's value again.
    mark = s.log.writes.size();
    w.tbDelay1()->setValue(500);
    diff = FirstDifference(Slice(s.log.writes, mark), wire::UpdateDelays(24000, d2, kStartWet));
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

void MainWindowTest::resetDuringSweepSendsSweepDelays() {
    Started s;
    TfrmMain& w = s.window;
    w.btMove()->click();
    QTRY_VERIFY_WITH_TIMEOUT(s.log.writes.size() >= 3 * wire::kUpdateDelaysWrites, kSweepWaitMs);
    const std::size_t mark = s.log.writes.size();
    const std::int32_t d1 = w.FController->Engine().Delay1();
    const std::int32_t d2 = w.FController->Engine().Delay2();
    QVERIFY(d1 != 18000);
    QTest::mouseClick(w.btReset(), Qt::LeftButton);
    const QString diff =
        FirstDifference(Slice(s.log.writes, mark), wire::ProgramLoad(Program(), d1, d2, kStartWet));
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
    w.btMove()->click();
}

void MainWindowTest::sliderMoves_data() {
    QTest::addColumn<QString>("slider");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("label");
    QTest::addColumn<uint>("delay1");
    QTest::addColumn<uint>("delay2");
    QTest::addColumn<uint>("wet");
    QTest::newRow("wet to the top") << "tbWet" << 0 << "100 %" << 18000u << 24000u << 16777216u;
    QTest::newRow("wet one below the top")
        << "tbWet" << 1 << "99 %" << 18000u << 24000u << 16609444u;
    QTest::newRow("wet to the bottom") << "tbWet" << 100 << "0 %" << 18000u << 24000u << 0u;
    QTest::newRow("delay 2 to the bottom")
        << "tbDelay2" << 1000 << "0 ms" << 18000u << 0u << 4194304u;
    QTest::newRow("delay 2 to the top")
        << "tbDelay2" << 0 << "1000 ms" << 18000u << 48000u << 4194304u;
    QTest::newRow("delay 1 at 322")
        << "tbDelay1" << 322 << "678 ms" << 32543u << 24000u << 4194304u;
    QTest::newRow("delay 1 at 327")
        << "tbDelay1" << 327 << "673 ms" << 32303u << 24000u << 4194304u;
}

void MainWindowTest::sliderMoves() {
    QFETCH(QString, slider);
    QFETCH(int, position);
    QFETCH(QString, label);
    QFETCH(uint, delay1);
    QFETCH(uint, delay2);
    QFETCH(uint, wet);
    Started s;
    QSlider* moved = SliderByName(s.window, slider);
    moved->setValue(position);
    QLabel* shown = moved == s.window.tbDelay1()   ? s.window.lbDel1()
                    : moved == s.window.tbDelay2() ? s.window.lbDel2()
                                                   : s.window.lbWet();
    QCOMPARE(shown->text(), label);
    const QString diff = FirstDifference(s.log.writes, wire::UpdateDelays(delay1, delay2, wet));
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
    const std::string all = s.log.Joined();
    QCOMPARE(ToHex(s.com1.ReadExactly(all.size())), ToHex(all));
}

// The thumb goes where the user pushes it; position 0 (the largest value) is at
// the top, so "up" always lowers the position.
void MainWindowTest::sliderDirections_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("step");   // single, page, any (the platform's), or to
    QTest::addColumn<int>("direction");  // -1 up (lower position), +1 down
    QTest::newRow("Up key") << "up"
                            << "single" << -1;
    QTest::newRow("Down key") << "down"
                              << "single" << +1;
    QTest::newRow("Page Up key") << "pageup"
                                 << "page" << -1;
    QTest::newRow("Page Down key") << "pagedown"
                                   << "page" << +1;
    QTest::newRow("Home key") << "home"
                              << "to" << -1;
    QTest::newRow("End key") << "end"
                             << "to" << +1;
    QTest::newRow("wheel up") << "wheelup"
                              << "any" << -1;
    QTest::newRow("wheel down") << "wheeldown"
                                << "any" << +1;
    QTest::newRow("click above the thumb") << "clicktop"
                                           << "page" << -1;
    QTest::newRow("click below the thumb") << "clickbottom"
                                           << "page" << +1;
}

void MainWindowTest::sliderDirections() {
    QFETCH(QString, action);
    QFETCH(QString, step);
    QFETCH(int, direction);
    Started s;
    QSlider* slider = s.window.tbDelay1();
    const int start = slider->value();
    QCOMPARE(start, 625);
    const QPoint centre = slider->rect().center();
    if (action == "up") {
        QTest::keyClick(slider, Qt::Key_Up);
    } else if (action == "down") {
        QTest::keyClick(slider, Qt::Key_Down);
    } else if (action == "pageup") {
        QTest::keyClick(slider, Qt::Key_PageUp);
    } else if (action == "pagedown") {
        QTest::keyClick(slider, Qt::Key_PageDown);
    } else if (action == "home") {
        QTest::keyClick(slider, Qt::Key_Home);
    } else if (action == "end") {
        QTest::keyClick(slider, Qt::Key_End);
    } else if (action.startsWith("wheel")) {
        const int notch = action == "wheelup" ? 120 : -120;
        QWheelEvent wheel(QPointF(centre), QPointF(slider->mapToGlobal(centre)), QPoint(),
                          QPoint(0, notch), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(slider, &wheel);
    } else {
        const int y = action == "clicktop" ? 2 : slider->height() - 3;
        QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, QPoint(centre.x(), y));
    }
    const int got = slider->value();
    if (step == "single") {
        QCOMPARE(got, start + direction * slider->singleStep());
    } else if (step == "page") {
        QCOMPARE(got, start + direction * slider->pageStep());
    } else if (step == "to") {
        QCOMPARE(got, direction < 0 ? slider->minimum() : slider->maximum());
    } else {
        QVERIFY2(direction < 0 ? got < start : got > start, qPrintable(QString::number(got)));
    }
    // Up means a longer delay.
    QCOMPARE(s.window.lbDel1()->text(), QStringLiteral("%1 ms").arg(1000 - got));
    QCOMPARE(s.log.writes.size(), wire::kUpdateDelaysWrites);  // one move, one update
}

void MainWindowTest::tabOrder() {
    Started s;
    TfrmMain& w = s.window;
    QVERIFY(ShowActive(w));
    // The status line last: Tab reaches it, so its tooltip is there for the keyboard.
    std::vector<QWidget*> chain = {w.btReset(), w.btMute(), w.tbDelay1(), w.tbDelay2(),
                                   w.tbWet(),   w.btMove(), w.lbStatus(), w.btReset()};
    w.btReset()->setFocus(Qt::OtherFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w.btReset()));
    for (std::size_t i = 1; i < chain.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY2(QApplication::focusWidget() == chain[i],
                 qPrintable(QStringLiteral("after %1 came %2, want %3")
                                .arg(chain[i - 1]->objectName(),
                                     QApplication::focusWidget()
                                         ? QApplication::focusWidget()->objectName()
                                         : QStringLiteral("nothing"),
                                     chain[i]->objectName())));
    }
    for (std::size_t i = chain.size() - 1; i > 0; --i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), chain[i - 1]);
    }
    // Tab never lands on a label, and the key moved no slider.
    QCOMPARE(w.tbDelay1()->value(), 625);
    QVERIFY(s.log.writes.empty());
}

void MainWindowTest::disabledControlsLookDisabled() {
    Started s;
    TfrmMain& w = s.window;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    std::vector<QImage> before;
    const std::vector<QWidget*> locked = {w.lbHdDel1(), w.lbHdDel2(), w.lbDel1(),
                                          w.lbDel2(),   w.tbDelay1(), w.tbDelay2()};
    for (QWidget* c : locked) {
        before.push_back(c->grab().toImage());
    }
    w.btMove()->click();
    for (std::size_t i = 0; i < locked.size(); ++i) {
        const QImage after = locked[i]->grab().toImage();
        QVERIFY2(after != before[i], qPrintable(locked[i]->objectName()));
        if (qobject_cast<QLabel*>(locked[i]) != nullptr) {
            // Greyed text: its darkest pixel is clearly lighter than before.
            QVERIFY2(DarkestGrey(after) > DarkestGrey(before[i]) + 40,
                     qPrintable(locked[i]->objectName()));
        }
    }
    w.btMove()->click();
}

// Whatever font stands in for Tahoma, the widest values stay readable and the
// labels stay apart.
void MainWindowTest::valueLabelsFitTheirText() {
    Started s;
    TfrmMain& w = s.window;
    QCOMPARE(w.size(), QSize(kMainWidth, kMainHeight));
    struct Case {
        QLabel* label;
        QSlider* slider;
        int position;
    };
    for (const Case& c : {Case{w.lbDel1(), w.tbDelay1(), 0}, Case{w.lbDel2(), w.tbDelay2(), 0},
                          Case{w.lbWet(), w.tbWet(), 0}}) {
        c.slider->setValue(c.position);
        QVERIFY2(c.label->fontMetrics().horizontalAdvance(c.label->text()) <= c.label->width(),
                 qPrintable(c.label->text()));
    }
    for (QLabel* l : {w.lbHdDel1(), w.lbHdDel2(), w.lbHdWet()}) {
        QVERIFY2(l->fontMetrics().horizontalAdvance(l->text()) <= l->width(),
                 qPrintable(l->text()));
    }
    QVERIFY(w.lbDel1()->geometry().right() < w.lbDel2()->geometry().left());
    QVERIFY(w.lbDel2()->geometry().right() < w.lbWet()->geometry().left());
    QVERIFY(w.lbHdDel1()->geometry().right() < w.lbHdDel2()->geometry().left());
    QVERIFY(w.rect().contains(w.lbWet()->geometry()));
}

void MainWindowTest::valueLabelsKeepAGap_data() {
    QTest::addColumn<int>("delay1");
    QTest::addColumn<int>("delay2");
    QTest::newRow("both at 1000 ms") << 0 << 0;
    QTest::newRow("999 ms and 0 ms") << 1 << 1000;
    QTest::newRow("100 ms and 1000 ms") << 900 << 0;
    QTest::newRow("0 ms and 5 ms") << 1000 << 995;
}

// "1000 ms" next to "500 ms" must never read "1000 ms500 ms", whatever the font.
void MainWindowTest::valueLabelsKeepAGap() {
    QFETCH(int, delay1);
    QFETCH(int, delay2);
    Started s;
    TfrmMain& w = s.window;
    w.tbDelay1()->setValue(delay1);
    w.tbDelay2()->setValue(delay2);
    w.tbWet()->setValue(0);
    constexpr int kVisibleGap = 3;
    const std::vector<QLabel*> row = {w.lbDel1(), w.lbDel2(), w.lbWet()};
    for (std::size_t i = 0; i < row.size(); ++i) {
        QLabel* l = row[i];
        const int textRight = l->x() + l->fontMetrics().horizontalAdvance(l->text());
        QVERIFY2(textRight <= l->geometry().right() + 1, qPrintable(l->text()));
        const int limit = i + 1 < row.size() ? row[i + 1]->x() : w.width();
        QVERIFY2(textRight + kVisibleGap <= limit,
                 qPrintable(QStringLiteral("%1 ends at %2, next starts at %3")
                                .arg(l->text())
                                .arg(textRight)
                                .arg(limit)));
    }
}

// The strip below the value labels, in the window's font; a text too long for
// it is cut at a word's end with "…" and told whole in the tooltip.
void MainWindowTest::statusLineSitsInTheStripAndNeverClips() {
    Started s;
    TfrmMain& w = s.window;
    const QRect r = w.lbStatus()->geometry();
    QVERIFY(r.top() >= kStatusTop);
    QVERIFY(w.rect().contains(r));
    for (QLabel* l : {w.lbDel1(), w.lbDel2(), w.lbWet()}) {
        QVERIFY(!r.intersects(l->geometry()));
    }
    QCOMPARE(w.lbStatus()->font(), w.font());
    QVERIFY(w.lbStatus()->fontMetrics().height() <= r.height());
    const std::string full = w.FController->Status().text;
    QVERIFY(full.rfind("COM1 \xC2\xB7 ", 0) == 0);
    const QString shown = w.lbStatus()->text();
    QVERIFY2(w.lbStatus()->fontMetrics().horizontalAdvance(shown) <= r.width(), qPrintable(shown));
    if (shown != QString::fromStdString(full)) {
        QVERIFY(shown.endsWith(QChar(0x2026)));
        QVERIFY(w.lbStatus()->toolTip().startsWith(QString::fromStdString(full)));
    }
    QVERIFY(w.lbStatus()->toolTip().contains(QStringLiteral("115200 baud")));

    // Every reason, in the font the window got, fits the strip whole.
    const QFontMetrics metrics = w.lbStatus()->fontMetrics();
    std::vector<TStatusFacts> states(3);
    states[1].link = TLinkState::Lost;
    states[2].link = TLinkState::Connected;
    states[2].boardDelay1 = states[2].boardDelay2 = 48000;  // the widest board text
    states.push_back(states[2]);
    states.back().stuck = true;
    for (TPortFault fault : {TPortFault::NotFound, TPortFault::PermissionDenied, TPortFault::InUse,
                             TPortFault::NotATerminal, TPortFault::Other}) {
        TStatusFacts f;
        f.link = TLinkState::Refused;
        f.error.fault = fault;
        states.push_back(f);
    }
    for (TStatusFacts& f : states) {
        f.port = 9;
        const QString text = QString::fromStdString(ComposeStatus(f).text);
        QVERIFY2(metrics.horizontalAdvance(text) <= r.width(), qPrintable(text));
    }

    // Short enough: shown as it is.
    w.btMove()->click();
    QTRY_VERIFY_WITH_TIMEOUT(w.lbStatus()->text().startsWith(QStringLiteral("board: ")),
                             kSweepWaitMs);
    w.btMove()->click();
    QCOMPARE(w.lbStatus()->text(), QString::fromStdString(w.FController->Status().text));
}

// More fill, more delay: the groove is filled from the bottom up to the thumb.
void MainWindowTest::slidersFillFromTheBottom() {
    Started s;
    TfrmMain& w = s.window;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QColor fill = w.tbDelay1()->palette().color(QPalette::Highlight);
    const auto distance = [&](QRgb p) {
        return std::abs(qRed(p) - fill.red()) + std::abs(qGreen(p) - fill.green()) +
               std::abs(qBlue(p) - fill.blue());
    };
    for (int position : {200, 625}) {
        w.tbDelay1()->setValue(position);
        const QImage image = w.tbDelay1()->grab().toImage();
        const int x = image.width() / 2;
        const int h = image.height();
        // Well above and well below the thumb, inside the groove.
        const QRgb above = image.pixel(x, h * position / 1000 / 2 + 2);
        const QRgb below = image.pixel(x, h - (h - h * position / 1000) / 2 - 2);
        QVERIFY2(distance(below) < distance(above),
                 qPrintable(QStringLiteral("position %1: above %2, below %3")
                                .arg(position)
                                .arg(QColor(above).name(), QColor(below).name())));
    }
}

// Keys that leave the captions as they are, tooltips with the exact values
// sent, names for screen readers, and the window's icon.
void MainWindowTest::keysTooltipsNamesAndIcon() {
    Started s;
    TfrmMain& w = s.window;
    QVERIFY(ShowActive(w));
    // A key clicks its button as a mnemonic does: shown pressed for a moment.
    QTest::keyClick(&w, Qt::Key_M, Qt::AltModifier);
    QTRY_COMPARE(w.btMute()->text(), QStringLiteral("Unmute"));
    QCOMPARE(ToHex(s.log.Joined()), ToHex(wire::MuteFrame(true)));
    QTest::keyClick(&w, Qt::Key_I, Qt::AltModifier);
    QTRY_COMPARE(w.btMove()->text(), QStringLiteral("Stop"));
    QTRY_VERIFY(!w.btMove()->isDown());
    QTest::keyClick(&w, Qt::Key_I, Qt::AltModifier);
    QTRY_COMPARE(w.btMove()->text(), QStringLiteral("Move It !"));
    s.log.writes.clear();
    QTest::keyClick(&w, Qt::Key_R, Qt::AltModifier);
    QTRY_COMPARE(s.log.writes.size(), wire::ProgramLoad(Program(), 0, 0, 0).size());
    QCOMPARE(w.btReset()->text(), QStringLiteral("Reset"));

    QVERIFY(w.btReset()->toolTip().contains(QStringLiteral("Alt+R")));
    QVERIFY(w.btMute()->toolTip().startsWith(QStringLiteral("Unmute (Alt+M)")));
    QVERIFY(w.btMove()->toolTip().contains(QStringLiteral("Alt+I")));
    // The keys stay after the captions changed: Mute comes back.
    QTest::keyClick(&w, Qt::Key_M, Qt::AltModifier);
    QTRY_COMPARE(w.btMute()->text(), QStringLiteral("Mute"));
    w.tbDelay1()->setValue(322);
    QVERIFY2(w.tbDelay1()->toolTip().contains(QStringLiteral("sent as 32543 samples")),
             qPrintable(w.tbDelay1()->toolTip()));
    QVERIFY(w.tbWet()->toolTip().contains(QStringLiteral("sent as 4194304 / 16777216")));
    QCOMPARE(w.tbDelay1()->accessibleName(), QStringLiteral("Delay 1"));
    QCOMPARE(w.tbDelay2()->accessibleName(), QStringLiteral("Delay 2"));
    QCOMPARE(w.tbWet()->accessibleName(), QStringLiteral("Wet"));
    // All three sizes: a compressed or missing resource gives none.
    QCOMPARE(w.windowIcon().availableSizes(), (QList<QSize>{{16, 16}, {32, 32}, {64, 64}}));
}

void MainWindowTest::returnClicksTheFocusedButton_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("caption");  // the caption afterwards
    QTest::newRow("Mute, Return") << "btMute" << int(Qt::Key_Return) << "Unmute";
    QTest::newRow("Mute, Enter") << "btMute" << int(Qt::Key_Enter) << "Unmute";
    QTest::newRow("Move It !, Return") << "btMove" << int(Qt::Key_Return) << "Stop";
    QTest::newRow("Reset, Return") << "btReset" << int(Qt::Key_Return) << "Reset";
}

// Return works on a focused button as Space does, and clicks that button only.
void MainWindowTest::returnClicksTheFocusedButton() {
    QFETCH(QString, button);
    QFETCH(int, key);
    QFETCH(QString, caption);
    Started s;
    TfrmMain& w = s.window;
    QVERIFY(ShowActive(w));
    auto* target = w.findChild<QPushButton*>(button);
    QVERIFY(target != nullptr);
    target->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(target));
    QTest::keyClick(target, static_cast<Qt::Key>(key));
    QCOMPARE(target->text(), caption);
    if (button == QStringLiteral("btReset")) {
        QCOMPARE(s.log.writes.size(), wire::ProgramLoad(Program(), 0, 0, 0).size());
    }
    for (QPushButton* other : {w.btReset(), w.btMute(), w.btMove()}) {
        if (other != target) {
            QCOMPARE(other->text(), other == w.btMute()   ? QStringLiteral("Mute")
                                    : other == w.btMove() ? QStringLiteral("Move It !")
                                                          : QStringLiteral("Reset"));
        }
    }
}

// A screen reader gets the delay in ms and the wet level in %, and
// "Increase" makes them larger; what goes to the board is what the same
// move of the thumb sends.
void MainWindowTest::slidersSpeakInTheirUnits() {
    Started s;
    TfrmMain& w = s.window;
    struct Case {
        QSlider* slider;
        int value;
        QString text;
    };
    for (const Case& c : {Case{w.tbDelay1(), 375, QStringLiteral("375 ms")},
                          Case{w.tbDelay2(), 500, QStringLiteral("500 ms")},
                          Case{w.tbWet(), 25, QStringLiteral("25 %")}}) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(c.slider);
        QVERIFY(a != nullptr);
        QCOMPARE(a->role(), QAccessible::Slider);
        QCOMPARE(a->text(QAccessible::Name), c.slider->accessibleName());
        QCOMPARE(a->text(QAccessible::Value), c.text);
        QAccessibleValueInterface* v = a->valueInterface();
        QVERIFY(v != nullptr);
        QCOMPARE(v->currentValue().toInt(), c.value);
        QCOMPARE(v->minimumValue().toInt(), 0);
        QCOMPARE(v->maximumValue().toInt(), c.slider->maximum());
        QAccessibleActionInterface* act = a->actionInterface();
        QVERIFY(act != nullptr);
        act->doAction(QAccessibleActionInterface::increaseAction());
        QCOMPARE(v->currentValue().toInt(), c.value + 1);
        act->doAction(QAccessibleActionInterface::decreaseAction());
        act->doAction(QAccessibleActionInterface::decreaseAction());
        QCOMPARE(v->currentValue().toInt(), c.value - 1);
    }
    QCOMPARE(w.lbDel1()->text(), QStringLiteral("374 ms"));
    QCOMPARE(w.lbWet()->text(), QStringLiteral("24 %"));

    // Setting the value moves the thumb: 900 ms is position 100, sent as such.
    s.log.writes.clear();
    QAccessible::queryAccessibleInterface(w.tbDelay1())->valueInterface()->setCurrentValue(900);
    QCOMPARE(w.tbDelay1()->value(), 100);
    QCOMPARE(w.lbDel1()->text(), QStringLiteral("900 ms"));
    QCOMPARE(w.FController->Engine().Delay1(), 43200);  // 0.9 s at 48 kHz
    QTRY_VERIFY(!s.log.writes.empty());
}

// The status line's name is its whole text, however much of it the strip
// shows; its description is the whole story; the window is a frame.
void MainWindowTest::statusLineIsReadWhole() {
    Started s;
    TfrmMain& w = s.window;
    QCOMPARE(QAccessible::queryAccessibleInterface(&w)->role(), QAccessible::Window);
    const QString longText = QStringLiteral("COM9 is a long name for a port ").repeated(4);
    w.lbStatus()->ShowStatus(longText, QStringLiteral("why"));
    QVERIFY(w.lbStatus()->text() != longText);
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w.lbStatus());
    QCOMPARE(a->role(), QAccessible::StatusBar);
    QCOMPARE(a->text(QAccessible::Name), longText);
    QCOMPARE(a->text(QAccessible::Description), QStringLiteral("why"));
    QVERIFY(a->state().focusable);
    // Cut short with no story: the tooltip is the whole text and no more.
    w.lbStatus()->ShowStatus(longText, QString());
    QCOMPARE(w.lbStatus()->toolTip(), longText);
}

// Counts the events of one type an object gets.
class EventCounter : public QObject {
  public:
    EventCounter(QObject* o, QEvent::Type type) : FType(type) { o->installEventFilter(this); }
    int count = 0;

  protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        count += event->type() == FType ? 1 : 0;
        return false;
    }

  private:
    QEvent::Type FType;
};

// A new status text is drawn with one paint, focused or not (a second one,
// asked for by the drawing itself, is a second trip to the X server four
// times a second in the sweep), and what is drawn is the text: ink for a
// text, none without one. Nor does it ask the window to lay itself out
// again: each request is one more wake-up of the loop.
void MainWindowTest::statusLineDrawsEachTextOnce() {
    Started s;
    TfrmMain& w = s.window;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    TStatusLabel* label = w.lbStatus();
    const auto ink = [label] { return DarkestGrey(label->grab().toImage()); };
    const int blank = [&] {
        label->ShowStatus(QString(), QString());
        return ink();
    }();
    for (bool focused : {false, true}) {
        if (focused) {
            w.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&w));
            label->setFocus(Qt::TabFocusReason);
            QTRY_VERIFY(label->hasFocus());
        }
        QTest::qWait(kQuietMs);  // the paints of the focus change are over
        EventCounter paints(label, QEvent::Paint);
        EventCounter layouts(&w, QEvent::LayoutRequest);
        for (const char* text : {"board: 100 ms", "board: 101 ms", "COM1 Â· 115200 8N1"}) {
            const int before = paints.count;
            label->ShowStatus(QString::fromUtf8(text), QStringLiteral("why"));
            QTRY_VERIFY(paints.count > before);
            QTest::qWait(kQuietMs);
            QVERIFY2(paints.count == before + 1,
                     qPrintable(QStringLiteral("%1 paints for \"%2\" (focused: %3)")
                                    .arg(paints.count - before)
                                    .arg(QString::fromUtf8(text))
                                    .arg(focused)));
        }
        QCOMPARE(layouts.count, 0);
        QVERIFY(ink() < blank);
    }
}

// The status at start is news once, said only once the window is there to
// be heard in. Each piece of news goes to a notice of its own, so a second
// would show a second notice.
void MainWindowTest::startStatusIsAnnouncedOnceTheWindowIsActive() {
    Started s;
    TfrmMain& w = s.window;
    const QString status = w.lbStatus()->FullText();
    QVERIFY(status.startsWith(QStringLiteral("COM1 ")));
    const auto said = [&] {
        const auto notices = w.findChildren<TNotice*>();
        return std::count_if(notices.begin(), notices.end(), [&](const TNotice* n) {
            return n->isVisible() && n->Line() == status;
        });
    };
    QCOMPARE(said(), 0);
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QTRY_COMPARE(said(), 1);
    QCoreApplication::processEvents();
    QCOMPARE(said(), 1);
    const auto notices = w.findChildren<TNotice*>();
    QCOMPARE(QAccessible::queryAccessibleInterface(notices.front())->role(),
             QAccessible::Notification);
}

// Tab onto the status line shows its tooltip, and it stays while the line
// has the focus.
void MainWindowTest::tabToTheStatusLineShowsItsTooltip() {
    Started s;
    TfrmMain& w = s.window;
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.btMove()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(&w, Qt::Key_Tab);
    QTRY_VERIFY(w.lbStatus()->hasFocus());
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), w.lbStatus()->toolTip());
    QCoreApplication::processEvents();
    QVERIFY(QToolTip::isVisible());
}

void MainWindowTest::closingSendsNothing() {
    auto s = std::make_unique<Started>();
    s->window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&s->window));
    QVERIFY(s->window.close());
    QTest::qWait(kQuietMs);
    QVERIFY(s->log.writes.empty());
    QCOMPARE(s->com1.ReadAvailable(std::chrono::milliseconds(kQuietMs)), std::string());
}

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
