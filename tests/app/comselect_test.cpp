// SPDX-License-Identifier: MIT
// The port selection dialog on real pseudo-terminals linked as COM ports.
#include <QComboBox>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/qt/comselect.h"
#include "app/qt/widgets.h"
#include "app/strfuncs.h"
#include "serial/simple232.h"
#include "tests/app/app_test_util.h"
#include "tests/support/pty_pair.h"

using namespace zarn;
using namespace zarn::test;

namespace {

// A port directory with ptys linked at the given COM numbers.
struct Ports {
    // Links one new pty for each number, so {1, 3} gives COM1 and COM3 with a gap at COM2. The
    // pointers keep each PtyPair at its address while the vector grows, and hold the ptys open for
    // as long as the test uses the directory.
    explicit Ports(std::initializer_list<int> numbers) {
        for (int n : numbers) {
            ptys.push_back(std::make_unique<PtyPair>());
            dir.Link(n, ptys.back()->SlavePath());
        }
    }
    PortDir dir;
    std::vector<std::unique_ptr<PtyPair>> ptys;
};

// Keeps the list's order, so comparing the result checks the order of the entries too.
QStringList Items(const QComboBox& list) {
    QStringList items;
    for (int i = 0; i < list.count(); ++i) {
        items << list.itemText(i);
    }
    return items;
}

}  // namespace

// Qt Test runs the private slots as tests, in the order declared here. A slot ending in _data only
// fills the table for the test of the same name, which then runs once for each row. Tests that
// open a dialog set up their answer first, because the call that shows it returns only when it is
// closed.
class ComSelectTest : public QObject {
    Q_OBJECT

  private slots:
    void splitAtChar_data();
    void splitAtChar();
    void listsThePortsThatOpen();
    void listIsEmptyWithoutPorts();
    void missingPortsAreExplained_data();
    void missingPortsAreExplained();
    void executePresetsPortAndLocksBaud();
    void executeWithUnknownBaudLeavesListFree();
    void closing_data();
    void closing();
    void selectComPortRunsTheDialog();
    void titleFitsBesideTheTitleBarsButtons_data();
    void titleFitsBesideTheTitleBarsButtons();
    void captionsFit();
};

// The separator belongs to neither part, and only the first one counts: "1,3,4" leaves "3,4" for
// the next call. Without a separator the whole text is the head and the rest is empty, so "1," and
// a plain "1" would split alike.
void ComSelectTest::splitAtChar_data() {
    QTest::addColumn<QString>("s");
    QTest::addColumn<QString>("head");
    QTest::addColumn<QString>("rest");
    QTest::newRow("three ports") << "1,3,4"
                                 << "1"
                                 << "3,4";
    QTest::newRow("leading comma") << ",3"
                                   << ""
                                   << "3";
    QTest::newRow("last item") << "4"
                               << "4"
                               << "";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
    QTest::newRow("trailing comma") << "1,"
                                    << "1"
                                    << "";
    QTest::newRow("comma only") << ","
                                << ""
                                << "";
    QTest::newRow("two digits") << "12,345"
                                << "12"
                                << "345";
}

void ComSelectTest::splitAtChar() {
    QFETCH(QString, s);
    QFETCH(QString, head);
    QFETCH(QString, rest);
    // Old text in both outputs shows whether SplitAtChar really overwrites them; with empty
    // strings, the rows that expect an empty part could pass without any write.
    std::string gotRest = "stale";
    std::string gotHead = "stale";
    SplitAtChar(s.toStdString(), ',', gotRest, gotHead);
    QCOMPARE(QString::fromStdString(gotHead), head);
    QCOMPARE(QString::fromStdString(gotRest), rest);

    // The dialog passes one variable as both s and rest.
    std::string list = s.toStdString();
    // Here the input is overwritten during the call, so a split that writes the rest before it has
    // taken the head from s would fail.
    std::string aliasHead;
    SplitAtChar(list, ',', list, aliasHead);
    QCOMPARE(QString::fromStdString(aliasHead), head);
    QCOMPARE(QString::fromStdString(list), rest);
}

// The ports must be linked before the form is built, since the constructor fills the list. COM2 is
// missing on purpose: the entries must carry their real numbers, not their row in the list.
void ComSelectTest::listsThePortsThatOpen() {
    Ports ports{1, 3};
    TfrmComSelect form;
    QCOMPARE(Items(*form.cbComPort), (QStringList{"COM1", "COM3"}));
    // The number is stored beside the text, so row 1 holds 3 for COM3.
    QCOMPARE(form.cbComPort->itemData(0).toInt(), 1);
    QCOMPARE(form.cbComPort->itemData(1).toInt(), 3);
    // The tooltip tells which device COMn is here.
    QCOMPARE(form.cbComPort->itemData(0, Qt::ToolTipRole).toString(),
             QString::fromStdString(ComPortDevice(1)));
    QCOMPARE(form.cbComPort->itemData(1, Qt::ToolTipRole).toString(),
             QString::fromStdString(ComPortDevice(3)));
    QCOMPARE(form.cbBaudRate->currentText(), QStringLiteral("38400"));
    QCOMPARE(Items(*form.cbBaudRate), (QStringList{"110", "300", "600", "1200", "2400", "4800",
                                                   "9600", "19200", "38400", "57600", "115200"}));
    // Listing closed every port again: a later open succeeds.
    QVERIFY(OpenComPort(3));
    // OpenComPort hands back no handle: the open port is state shared by the whole process, and
    // left open it would reach the tests that follow.
    QVERIFY(CloseComPort());
}

void ComSelectTest::listIsEmptyWithoutPorts() {
    Ports ports{};
    TComSelectDialog dialog;
    QCOMPARE(dialog.Form().cbComPort->count(), 0);
    // Set up before Execute, whose modal loop blocks this function; the helper's timer fires
    // inside that loop and clicks OK there.
    auto seen = AnswerPortDialog([](TfrmComSelect& form) { form.btOK->click(); });
    // Neither start value is an expected result, so the checks below prove that Execute wrote both
    // back.
    int port = 7;
    int baud = kNoBaud;
    QVERIFY(dialog.Execute(port, baud));
    QVERIFY(*seen);
    // Nothing to pick: OK gives port 1, and the preselected 38400.
    QCOMPARE(port, 1);
    QCOMPARE(baud, 38400);
}

// The heading depends on whether anything could be listed: "No port can be opened" when the list
// is empty, "Not listed" when some port did open. %1 stands for the path of the COM2 entry, which
// is known only once the test has its port directory.
void ComSelectTest::missingPortsAreExplained_data() {
    QTest::addColumn<bool>("pty");          // a working COM1
    QTest::addColumn<bool>("regularFile");  // a COM2 that is no serial port
    QTest::addColumn<QString>("tooltip");
    QTest::newRow("nothing at all") << false << false << "No serial device found.";
    QTest::newRow("only a refused one")
        << false << true << "No port can be opened:\nCOM2 (%1): not a serial port";
    QTest::newRow("one listed, one refused")
        << true << true << "Not listed:\nCOM2 (%1): not a serial port";
    QTest::newRow("all listed") << true << false << "";
}

// A port left out is never left out silently, and the list and its place stay
// as they are: an empty list only shows a placeholder.
void ComSelectTest::missingPortsAreExplained() {
    QFETCH(bool, pty);
    QFETCH(bool, regularFile);
    QFETCH(QString, tooltip);
    Ports ports{};
    // Made in each row but linked only where the row asks for a working port; an unlinked pty must
    // not show up in the list.
    PtyPair com1;
    if (pty) {
        ports.dir.Link(1, com1.SlavePath());
    }
    if (regularFile) {
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the form looks at it.
        std::ofstream(ports.dir.EntryPath(2)) << "not a port\n";
    }
    TfrmComSelect form;
    QCOMPARE(form.cbComPort->count(), pty ? 1 : 0);
    // The list is 89 px wide as designed and grows by as much as the dialog does: a dialog 20 px
    // wider than kComSelectWidth has a list of 109 px.
    QCOMPARE(form.cbComPort->geometry(), QRect(80, 8, 89 + form.width() - kComSelectWidth, 21));
    QCOMPARE(form.cbComPort->placeholderText(), QStringLiteral("no port"));
    QString want = tooltip;
    // Only rows with a refused port have the place mark; arg() on a text without one would make Qt
    // print a warning.
    if (want.contains("%1")) {
        want = want.arg(QString::fromStdString(ports.dir.EntryPath(2)));
    }
    const QString shown = form.cbComPort->toolTip();
    // An empty text needs its own check, because startsWith("") is true for any tooltip. Otherwise
    // only the beginning is compared, so the tooltip may say more after it.
    QVERIFY2(want.isEmpty() ? shown.isEmpty() : shown.startsWith(want), qPrintable(shown));
}

// A baud rate found in the list is preselected and locked, so the user can choose only the port.
// The lambda copies what the dialog shows while it is open; the comparisons follow once Execute
// has returned.
void ComSelectTest::executePresetsPortAndLocksBaud() {
    Ports ports{1, 3};
    TComSelectDialog dialog;
    QString shownPort;
    QString shownBaud;
    // Starts as the opposite of what is expected, so the check cannot pass unless the lambda has
    // set it.
    bool baudEnabled = true;
    auto seen = AnswerPortDialog([&](TfrmComSelect& form) {
        shownPort = form.cbComPort->currentText();
        shownBaud = form.cbBaudRate->currentText();
        baudEnabled = form.cbBaudRate->isEnabled();
        form.btOK->click();
    });
    int port = 2;  // not listed: the first port is preselected
    int baud = 115200;
    QVERIFY(dialog.Execute(port, baud));
    QVERIFY(*seen);
    QCOMPARE(shownPort, QStringLiteral("COM1"));
    QCOMPARE(shownBaud, QStringLiteral("115200"));
    QVERIFY(!baudEnabled);
    QCOMPARE(port, 1);
    QCOMPARE(baud, 115200);
}

// 250000 is not in the list, so the dialog falls back to 38400 and leaves the choice open. That
// fallback is also what OK writes back, in place of the rate passed in. Port 3 is listed and stays
// selected, unlike the unlisted port in the test before.
void ComSelectTest::executeWithUnknownBaudLeavesListFree() {
    Ports ports{1, 3};
    TComSelectDialog dialog;
    QString shownPort;
    QString shownBaud;
    bool baudEnabled = false;
    auto seen = AnswerPortDialog([&](TfrmComSelect& form) {
        shownPort = form.cbComPort->currentText();
        shownBaud = form.cbBaudRate->currentText();
        baudEnabled = form.cbBaudRate->isEnabled();
        form.btOK->click();
    });
    int port = 3;
    int baud = 250000;
    QVERIFY(dialog.Execute(port, baud));
    QVERIFY(*seen);
    QCOMPARE(shownPort, QStringLiteral("COM3"));
    QCOMPARE(shownBaud, QStringLiteral("38400"));
    QVERIFY(baudEnabled);
    QCOMPARE(port, 3);
    QCOMPARE(baud, 38400);
}

// Every way of closing the dialog; the user first picks COM3 and 9600, which
// are written back whatever the outcome.
void ComSelectTest::closing_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("click OK") << "ok" << true;
    QTest::newRow("Return key") << "return" << true;
    QTest::newRow("Enter key") << "enter" << true;
    QTest::newRow("click Cancel") << "cancel" << false;
    QTest::newRow("Escape key") << "escape" << false;
    // "close" has no branch of its own in closing(): it takes the last else there, as a misspelled
    // name would.
    QTest::newRow("window closed") << "close" << false;
}

void ComSelectTest::closing() {
    QFETCH(QString, how);
    QFETCH(bool, accepted);
    Ports ports{1, 3};
    TComSelectDialog dialog;
    auto seen = AnswerPortDialog([how](TfrmComSelect& form) {
        // findText gives -1 for a missing entry, which would clear the selection; the checks of
        // port and baud at the end would then fail.
        form.cbComPort->setCurrentIndex(form.cbComPort->findText(QStringLiteral("COM3")));
        form.cbBaudRate->setCurrentIndex(form.cbBaudRate->findText(QStringLiteral("9600")));
        // With the focus on a list, the key rows show that Return, Enter and Escape still reach
        // the dialog from there and do not need a focused button.
        form.cbComPort->setFocus();
        if (how == "ok") {
            QTest::mouseClick(form.btOK, Qt::LeftButton);
        } else if (how == "return") {
            QTest::keyClick(KeyTarget(form), Qt::Key_Return);
        } else if (how == "enter") {
            QTest::keyClick(KeyTarget(form), Qt::Key_Enter);
        } else if (how == "cancel") {
            QTest::mouseClick(form.btCancel, Qt::LeftButton);
        } else if (how == "escape") {
            QTest::keyClick(KeyTarget(form), Qt::Key_Escape);
        } else {
            form.close();
        }
        // A failure here leaves only the lambda. The helper then rejects a dialog that is still
        // visible, so Execute returns and the test ends with this message instead of hanging.
        QVERIFY2(!form.isVisible(), "the dialog stayed open");
    });
    int port = 1;
    int baud = kNoBaud;
    QCOMPARE(dialog.Execute(port, baud), accepted);
    QVERIFY(*seen);
    QCOMPARE(port, 3);
    QCOMPARE(baud, 9600);
}

// Goes through the free function, which makes its own dialog, so title and modality can be read
// only from inside the answer. Port 1 is not linked; the first listed port, COM4, takes its place
// and is what Return accepts.
void ComSelectTest::selectComPortRunsTheDialog() {
    Ports ports{4};
    QString title;
    bool modal = false;
    auto seen = AnswerPortDialog([&](TfrmComSelect& form) {
        title = form.windowTitle();
        modal = form.isModal();
        QTest::keyClick(KeyTarget(form), Qt::Key_Return);
    });
    int port = 1;
    int baud = 115200;
    QVERIFY(SelectComPort(port, baud));
    QVERIFY(*seen);
    QCOMPARE(title, QStringLiteral("Select COM Port"));
    QVERIFY(modal);
    QCOMPARE(port, 4);
    QCOMPARE(baud, 115200);
}

// A window manager draws the title beside an icon and up to three buttons
// ("Sele... Port" under Openbox at 178 px): the dialog is wide enough for the
// title in any title font, and the widening moves only the lists' right edges
// and Cancel, which keep their margins.
void ComSelectTest::titleFitsBesideTheTitleBarsButtons_data() {
    QTest::addColumn<int>("pixels");
    QTest::newRow("tiny") << 8;
    QTest::newRow("small") << 11;
    QTest::newRow("usual") << 13;
    QTest::newRow("large") << 18;
    QTest::newRow("huge") << 26;
}

// First checks the width computed for the row's font, with no window involved, then the dialog as
// really built. The second half uses the desktop's own title font, so it does not vary with the
// row.
void ComSelectTest::titleFitsBesideTheTitleBarsButtons() {
    QFETCH(int, pixels);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixels);
    font.setBold(true);
    const int title = QFontMetrics(font).horizontalAdvance(QStringLiteral("Select COM Port"));
    const int width = ComSelectWidth(font);
    QVERIFY2(width - title >= layout::kTitleBarReserve, qPrintable(QString::number(width)));
    // A tiny title must not make the dialog narrower than its design: the width only ever grows.
    QVERIFY(width >= kComSelectWidth);

    // The dialog as it opens, with the desktop's title font.
    Ports ports{1};
    TfrmComSelect form;
    QFont shown = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    shown.setBold(true);
    QVERIFY(form.width() - QFontMetrics(shown).horizontalAdvance(form.windowTitle()) >=
            layout::kTitleBarReserve);
    const int designedMargin = kComSelectWidth - layout::kCancel.right();
    // QRect::right() is the last column inside, hence the - 1: in a dialog 200 px wide, a button
    // over columns 100 to 179 has right() 179 and a margin of 20.
    QCOMPARE(form.width() - form.btCancel->geometry().right() - 1, designedMargin);
    for (QWidget* list :
         {static_cast<QWidget*>(form.cbComPort), static_cast<QWidget*>(form.cbBaudRate)}) {
        // Both lists are held to the port list's margin, so their right edges stay in line.
        QCOMPARE(form.width() - list->geometry().right() - 1,
                 kComSelectWidth - layout::kComPortList.right());
    }
    // These are compared with the designed rectangles as they stand: widening must not move or
    // stretch them.
    QCOMPARE(form.btOK->geometry(), ToQRect(layout::kOk));
    QCOMPARE(form.lbComPort->geometry(), ToQRect(layout::kComPortLabel));
    QCOMPARE(form.height(), kComSelectHeight);
}

// Whatever font stands in for the designed one, no caption may be cut off.
void ComSelectTest::captionsFit() {
    Ports ports{1};
    TfrmComSelect form;
    QCOMPARE(form.height(), kComSelectHeight);
    // Only the labels are measured against their text; the lists and buttons are checked below
    // just for lying wholly inside the dialog.
    for (QLabel* label : {form.lbComPort, form.lbBaudRate}) {
        QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(),
                 qPrintable(label->text()));
    }
    for (QWidget* w :
         std::initializer_list<QWidget*>{form.lbComPort, form.lbBaudRate, form.cbComPort,
                                         form.cbBaudRate, form.btOK, form.btCancel}) {
        QVERIFY2(form.rect().contains(w->geometry()), qPrintable(w->objectName()));
    }
}

// Supplies main() with the QApplication that the widgets and the timer in AnswerPortDialog need.
// The .moc include below is needed because a class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(ComSelectTest)
#include "comselect_test.moc"
