// SPDX-License-Identifier: MIT
// The main window's MIDI: each control's menu and keys drive the hub, a
// binding shows in the tooltip and the screen reader's description, pickup
// is kept in the settings file, a knob moves the thumb and the label as the
// slider's own move does, and without a sequencer the window runs on.
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/qt/delay_demo.h"
#include "midi/midi_hub.h"
#include "midi/midi_link.h"
#include "midi/midi_map.h"
#include "midi/midi_port.h"
#include "tests/app/app_test_util.h"
#include "tests/support/pty_pair.h"
#include "tests/support/write_log.h"

using namespace zarn;
using namespace zarn::test;

namespace {

// A port that is always there and keeps what the hub sends.
class TFakeMidiPort final : public TMidiPort {
  public:
    std::string Open() override { return {}; }
    std::vector<TMidiEndpoint> List() override { return {}; }
    std::string Connect(const std::string& /*endpoint*/) override { return {}; }
    void Send(const std::string& bytes) override { sent += bytes; }
    std::string State() const override { return "MIDI: test port."; }
    std::string sent;
};

// A window started on COM1 with a fake MIDI port, the settings in the test's
// XDG_CONFIG_HOME and the log cleared.
struct Started : StartedWindow {
    explicit Started(std::unique_ptr<TMidiPort> port = std::make_unique<TFakeMidiPort>())
        : StartedWindow(std::move(port)) {}
    TMidiHub& Hub() { return window.FMidi->Hub(); }
};

QWidget* Widget(TfrmMain& w, const QString& name) {
    return w.findChild<QWidget*>(name);
}

TControl ControlNamed(const QString& name) {
    if (name == "tbDelay1") {
        return TControl::Delay1;
    }
    if (name == "tbWet") {
        return TControl::Wet;
    }
    if (name == "btMute") {
        return TControl::Mute;
    }
    return TControl::Reset;
}

// The open popup menu, once there is one.
QMenu* OpenMenu() {
    QMenu* menu = nullptr;
    const bool opened = QTest::qWaitFor([&] {
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return menu != nullptr;
    });
    return opened ? menu : nullptr;
}

QStringList Captions(const QMenu& menu) {
    QStringList captions;
    for (const QAction* a : menu.actions()) {
        captions << (a->isSeparator() ? QStringLiteral("-") : a->text());
    }
    return captions;
}

QAction* ActionNamed(const QMenu& menu, const char* caption) {
    for (QAction* a : menu.actions()) {
        if (a->text() == QString::fromUtf8(caption)) {
            return a;
        }
    }
    return nullptr;
}

void RightClick(QWidget* w) {
    const QPoint at = w->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, w->mapToGlobal(at));
    QApplication::sendEvent(w, &event);
}

// Chooses `caption` in the open menu, which then closes; false, with a
// warning, when there is no menu or no such enabled entry.
bool Choose(const char* caption) {
    QMenu* menu = OpenMenu();
    QAction* action = menu != nullptr ? ActionNamed(*menu, caption) : nullptr;
    if (action == nullptr || !action->isEnabled()) {
        qWarning(
            "no enabled '%s' in %s", caption,
            menu != nullptr ? qPrintable(Captions(*menu).join(QStringLiteral(" | "))) : "no menu");
        return false;
    }
    action->trigger();
    menu->close();
    return QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; });
}

QString Description(QWidget* w) {
    return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Description);
}

// How often the screen reader was told `line` (notices in view).
int Said(TfrmMain& w, const QString& line) {
    int n = 0;
    for (const TNotice* notice : w.findChildren<TNotice*>()) {
        if (notice->isVisible() && notice->Line().contains(line)) {
            ++n;
        }
    }
    return n;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

class MidiWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void menuLearnsAndForgets_data();
    void menuLearnsAndForgets();
    void keysOpenTheMenuLearnAndCancel_data();
    void keysOpenTheMenuLearnAndCancel();
    void learningIsToldToAScreenReader();
    void pickupIsKeptInTheSettingsFile();
    void aKnobMovesTheSliderAsItsOwnMove_data();
    void aKnobMovesTheSliderAsItsOwnMove();
    void withoutASequencerTheWindowRunsOn();

  private:
    QTemporaryDir FConfig;
    std::string SettingsFile() const {
        return FConfig.path().toStdString() + "/zarn-delay-demo/settings.json";
    }
};

void MidiWindowTest::initTestCase() {
    QVERIFY(FConfig.isValid());
    qputenv("XDG_CONFIG_HOME", FConfig.path().toLocal8Bit());
}

void MidiWindowTest::init() {
    std::filesystem::remove_all(FConfig.path().toStdString() + "/zarn-delay-demo");
}

void MidiWindowTest::menuLearnsAndForgets_data() {
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QByteArray>("moved");  // what the controller sends while learning
    QTest::addColumn<int>("channel");       // 0-15
    QTest::addColumn<int>("number");
    QTest::addColumn<bool>("note");
    QTest::newRow("Delay 1 takes CC 7 on channel 3")
        << "tbDelay1" << QByteArray("\xB2\x07\x40", 3) << 2 << 7 << false;
    QTest::newRow("Wet takes CC 74 on channel 16")
        << "tbWet" << QByteArray("\xBF\x4A\x10", 3) << 15 << 74 << false;
    QTest::newRow("Mute takes note 60 on channel 10")
        << "btMute" << QByteArray("\x99\x3C\x64", 3) << 9 << 60 << true;
    QTest::newRow("Reset takes CC 64")
        << "btReset" << QByteArray("\xB0\x40\x7F", 3) << 0 << 64 << false;
}

// Right click: learn, the next CC or note binds and moves nothing, the
// binding shows in the tooltip and the description; forget removes it and
// the file keeps it removed.
void MidiWindowTest::menuLearnsAndForgets() {
    QFETCH(QString, widget);
    QFETCH(QByteArray, moved);
    QFETCH(int, channel);
    QFETCH(int, number);
    QFETCH(bool, note);
    Started s;
    TfrmMain& w = s.window;
    QWidget* target = Widget(w, widget);
    const TControl control = ControlNamed(widget);
    QVERIFY(ShowActive(w));
    QCOMPARE(target->contextMenuPolicy(), Qt::CustomContextMenu);

    RightClick(target);
    QMenu* menu = OpenMenu();
    QVERIFY(menu != nullptr);
    QCOMPARE(Captions(*menu),
             QStringList({kLearnMidiCaption, kForgetMidiCaption, "-", kPickupCaption}));
    QVERIFY(ActionNamed(*menu, kForgetMidiCaption)->isEnabled());  // the default binding
    QVERIFY(ActionNamed(*menu, kPickupCaption)->isCheckable());
    QVERIFY(ActionNamed(*menu, kPickupCaption)->isChecked());
    QVERIFY(Choose(kLearnMidiCaption));
    QCOMPARE(s.Hub().Learning(), std::optional<TControl>(control));
    const QString learningNote = QString::fromStdString(MidiHintNote(control, std::nullopt, true));
    QVERIFY2(target->toolTip().endsWith(learningNote), qPrintable(target->toolTip()));
    QVERIFY(Description(target).endsWith(learningNote));

    // While it learns, the menu offers to cancel.
    RightClick(target);
    menu = OpenMenu();
    QVERIFY(menu != nullptr);
    QCOMPARE(menu->actions().first()->text(), QString::fromUtf8(kCancelLearnCaption));
    menu->close();

    const int position = target == w.tbDelay1() ? w.tbDelay1()->value() : w.tbWet()->value();
    const QString caption = w.btMute()->text();
    s.Hub().Receive(moved.toStdString());
    QCOMPARE(s.Hub().Learning(), std::nullopt);
    const TMidiBinding want{note ? TMidiInput::Note : TMidiInput::ControlChange, channel, number};
    QCOMPARE(s.Hub().Settings().map.Get(control), std::optional<TMidiBinding>(want));
    const QString bound = QString::fromStdString(MidiHintNote(control, want, false));
    QVERIFY(bound.contains(QString::fromStdString(BindingText(control, want))));
    QVERIFY2(target->toolTip().endsWith(bound), qPrintable(target->toolTip()));
    QVERIFY2(Description(target).endsWith(bound), qPrintable(Description(target)));
    // Learning moved nothing.
    QCOMPARE(target == w.tbDelay1() ? w.tbDelay1()->value() : w.tbWet()->value(), position);
    QCOMPARE(w.btMute()->text(), caption);
    QVERIFY(s.log.writes.empty());

    RightClick(target);
    QVERIFY(Choose(kForgetMidiCaption));
    QCOMPARE(s.Hub().Settings().map.Get(control), std::nullopt);
    QVERIFY2(!target->toolTip().contains(QStringLiteral("MIDI")), qPrintable(target->toolTip()));
    QVERIFY(!Description(target).contains(QStringLiteral("MIDI")));
    RightClick(target);
    menu = OpenMenu();
    QVERIFY(menu != nullptr);
    QVERIFY(!ActionNamed(*menu, kForgetMidiCaption)->isEnabled());
    menu->close();
    // Forgotten for good: a window started anew has no binding there either.
    Started again;
    QCOMPARE(again.Hub().Settings().map.Get(control), std::nullopt);
    QVERIFY(!Widget(again.window, widget)->toolTip().contains(QStringLiteral("MIDI")));
}

void MidiWindowTest::keysOpenTheMenuLearnAndCancel_data() {
    QTest::addColumn<QString>("widget");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Menu key on Delay 1") << "tbDelay1" << int(Qt::Key_Menu) << int(Qt::NoModifier);
    QTest::newRow("Shift+F10 on Wet") << "tbWet" << int(Qt::Key_F10) << int(Qt::ShiftModifier);
    QTest::newRow("Menu key on Mute") << "btMute" << int(Qt::Key_Menu) << int(Qt::NoModifier);
    QTest::newRow("Shift+F10 on Reset") << "btReset" << int(Qt::Key_F10) << int(Qt::ShiftModifier);
}

// The keyboard reaches all of it: the menu key opens the focused control's
// menu, Ctrl+L learns on it, Escape cancels; F10 alone opens nothing.
void MidiWindowTest::keysOpenTheMenuLearnAndCancel() {
    QFETCH(QString, widget);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    Started s;
    TfrmMain& w = s.window;
    QWidget* target = Widget(w, widget);
    const TControl control = ControlNamed(widget);
    QVERIFY(ShowActive(w));
    target->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), target);

    QTest::keyClick(target, Qt::Key_F10);
    QCOMPARE(QApplication::activePopupWidget(), nullptr);
    QTest::keyClick(target, static_cast<Qt::Key>(key), Qt::KeyboardModifiers(modifiers));
    QVERIFY(Choose(kLearnMidiCaption));
    QCOMPARE(s.Hub().Learning(), std::optional<TControl>(control));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCOMPARE(s.Hub().Learning(), std::nullopt);
    QVERIFY(!target->toolTip().contains(QStringLiteral("learning")));

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_L, Qt::ControlModifier);
    QCOMPARE(s.Hub().Learning(), std::optional<TControl>(control));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCOMPARE(s.Hub().Learning(), std::nullopt);
    // Escape cancelled learning and did nothing else.
    QCOMPARE(w.btMute()->text(), QStringLiteral("Mute"));
    QVERIFY(s.log.writes.empty());
}

// Learning's begin and end are news: the begin, then the binding learned.
void MidiWindowTest::learningIsToldToAScreenReader() {
    Started s;
    TfrmMain& w = s.window;
    QVERIFY(ShowActive(w));
    w.tbDelay2()->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(w.tbDelay2()->hasFocus());
    QTest::keyClick(w.tbDelay2(), Qt::Key_L, Qt::ControlModifier);
    const QString began =
        QString::fromStdString(LearnAnnouncement(TControl::Delay2, true, std::nullopt));
    QVERIFY(!began.isEmpty());
    QTRY_COMPARE(Said(w, began), 1);
    s.Hub().Receive(std::string("\xB0\x05\x00", 3));
    const TMidiBinding cc5{TMidiInput::ControlChange, 0, 5};
    const QString learned = QString::fromStdString(LearnAnnouncement(TControl::Delay2, false, cc5));
    QVERIFY(learned != began);
    QTRY_COMPARE(Said(w, learned), 1);
    // Cancelled: told as such, not as a binding.
    QTest::keyClick(w.tbDelay2(), Qt::Key_L, Qt::ControlModifier);
    QTest::keyClick(w.tbDelay2(), Qt::Key_Escape);
    const QString cancelled =
        QString::fromStdString(LearnAnnouncement(TControl::Delay2, false, std::nullopt));
    QVERIFY(cancelled != learned);
    QTRY_COMPARE(Said(w, cancelled), 1);
    // The same knob learned again is a binding learned, not a cancel.
    QTest::keyClick(w.tbDelay2(), Qt::Key_L, Qt::ControlModifier);
    s.Hub().Receive(std::string("\xB0\x05\x00", 3));
    QTRY_COMPARE(Said(w, learned), 2);
    QCOMPARE(Said(w, cancelled), 1);
}

// The menu's pickup is the hub's, written to the settings file at once and
// read back by the next window.
void MidiWindowTest::pickupIsKeptInTheSettingsFile() {
    {
        Started s;
        QVERIFY(ShowActive(s.window));
        RightClick(s.window.tbWet());
        QVERIFY(Choose(kPickupCaption));
        QVERIFY(!s.Hub().Settings().pickup);
        const std::string file = ReadAll(SettingsFile());
        QVERIFY2(file.find("\"pickup\":false") != std::string::npos ||
                     file.find("\"pickup\": false") != std::string::npos,
                 file.c_str());
    }
    Started next;
    QVERIFY(!next.Hub().Settings().pickup);
    QVERIFY(ShowActive(next.window));
    RightClick(next.window.btMove());
    QMenu* menu = OpenMenu();
    QVERIFY(menu != nullptr);
    QVERIFY(!ActionNamed(*menu, kPickupCaption)->isChecked());
    menu->close();
}

void MidiWindowTest::aKnobMovesTheSliderAsItsOwnMove_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("slider");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("label");
    QTest::newRow("CC 16/48 at 64/0: Delay 1 at 500 ms")
        << QByteArray("\xB0\x10\x40\x30\x00", 5) << "tbDelay1" << 500 << "500 ms";
    QTest::newRow("CC 17/49 at the top: Delay 2 at 1000 ms")
        << QByteArray("\xB0\x11\x7F\x31\x7F", 5) << "tbDelay2" << 0 << "1000 ms";
    QTest::newRow("CC 16/48 at 0/16: Delay 1 at 1 ms")
        << QByteArray("\xB0\x10\x00\xB0\x30\x10", 6) << "tbDelay1" << 999 << "1 ms";
    QTest::newRow("CC 18/50 at the top: Wet at 100 %")
        << QByteArray("\xB0\x12\x7F\x32\x7F", 5) << "tbWet" << 0 << "100 %";
    QTest::newRow("CC 18 at 0: Wet at 0 %")
        << QByteArray("\xB0\x12\x00", 3) << "tbWet" << 100 << "0 %";
}

// A knob (pickup off, so any value runs) moves the thumb and the label, and
// the board gets what the same move of the slider sends.
void MidiWindowTest::aKnobMovesTheSliderAsItsOwnMove() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, slider);
    QFETCH(int, position);
    QFETCH(QString, label);
    Writes byHand;
    {
        Started s;
        qobject_cast<QSlider*>(Widget(s.window, slider))->setValue(position);
        byHand = s.log.writes;
    }
    QVERIFY(!byHand.empty());
    Started s;
    TfrmMain& w = s.window;
    s.Hub().SetPickup(false);
    s.Hub().Receive(bytes.toStdString());
    auto* moved = qobject_cast<QSlider*>(Widget(w, slider));
    QCOMPARE(moved->value(), position);
    QLabel* shown = moved == w.tbDelay1()   ? w.lbDel1()
                    : moved == w.tbDelay2() ? w.lbDel2()
                                            : w.lbWet();
    QCOMPARE(shown->text(), label);
    const QString diff = FirstDifference(s.log.writes, byHand);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

// No /dev/snd here: --midi's endpoint cannot be reached, which is said in
// one line, once, and on the status line's tooltip; the window works on.
void MidiWindowTest::withoutASequencerTheWindowRunsOn() {
    if (std::filesystem::exists("/dev/snd/seq")) {
        QSKIP("this machine has an ALSA sequencer");
    }
    std::ostringstream err;
    std::streambuf* before = std::cerr.rdbuf(err.rdbuf());
    PortDir dir;
    PtyPair com1;
    dir.Link(1, com1.SlavePath());
    WriteLog log;
    TfrmMain window(nullptr, MakeMidiPort());
    window.SetMidiEndpoint("24:0");
    window.FormCreate(AcceptDialog);
    std::cerr.rdbuf(before);
    const std::string said = err.str();
    QVERIFY2(!said.empty() && said.find('\n') == said.size() - 1, said.c_str());
    QVERIFY2(said.find("no ALSA sequencer") != std::string::npos, said.c_str());
    QVERIFY2(window.lbStatus()->toolTip().contains(QStringLiteral("MIDI: no ALSA sequencer")),
             qPrintable(window.lbStatus()->toolTip()));
    QVERIFY(window.lbStatus()->text().startsWith(QStringLiteral("COM1 ")));
    log.writes.clear();
    window.tbWet()->setValue(50);
    QCOMPARE(window.lbWet()->text(), QStringLiteral("50 %"));
    QVERIFY(!log.writes.empty());
}

QTEST_MAIN(MidiWindowTest)
#include "midi_window_test.moc"
