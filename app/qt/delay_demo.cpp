// SPDX-License-Identifier: MIT
#include "app/qt/delay_demo.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QEvent>
#include <QFontMetrics>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QPoint>
#include <QPushButton>
#include <QRect>
#include <QResource>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSlider>
#include <QString>
#include <QTimer>
#include <algorithm>
#include <iostream>
#include <utility>

#include "app/delay_engine.h"
#include "app/qt/accessibility.h"
#include "app/qt/comselect.h"
#include "app/qt/widgets.h"

namespace zarn {

namespace {

// Room kept between a value label's text and the next label's.
constexpr int kValueLabelGap = 4;
// The program's icon as raw pixels in an uncompressed resource
// (tools/make-icon.sh): an SVG would load Qt's SVG renderer, a PNG every image
// plugin Qt has: 0.6 MiB of the peak.
void AddIconPixels(QIcon& icon, int size) {
    const QResource pixels(QStringLiteral(":/icons/window_icon_%1.rgba").arg(size));
    if (pixels.compressionAlgorithm() != QResource::NoCompression ||
        pixels.size() != size * size * 4) {
        return;
    }
    const QImage image(pixels.data(), size, size, size * 4, QImage::Format_RGBA8888);
    icon.addPixmap(QPixmap::fromImage(image));
}

QIcon WindowIcon() {
    QIcon icon;
    for (const int size : {16, 32, 64}) {
        AddIconPixels(icon, size);
    }
    return icon;
}

QString Text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// The Menu key, or Shift+F10 as on Windows: a control's context menu from
// the keyboard. X11's Menu key comes as a keyboard context menu event
// first, which opens the menu; the key itself then goes to the menu.
bool IsMenuKey(const QKeyEvent& key) {
    return key.key() == Qt::Key_Menu ||
           (key.key() == Qt::Key_F10 && key.modifiers() == Qt::ShiftModifier);
}

// A heading: sized to its text, as an auto-size label, never below its designed width.
QLabel* MakeHeading(QWidget* parent, const char* caption, const QRect& place) {
    auto* label = new QLabel(QString::fromLatin1(caption), parent);
    QRect r = place;
    r.setWidth(std::max(place.width(), label->fontMetrics().horizontalAdvance(label->text())));
    label->setGeometry(r);
    return label;
}

// A value label of fixed size. Its designed width is too narrow for the widest
// value even in the designed font ("1000 ms" is 42 px of Tahoma at 11 px), and a
// substitute font is wider still, so it grows to fit `widest`, keeping a gap
// before `rightLimit`; only where a wide font leaves no other way does it start
// further left than designed.
QLabel* MakeValueLabel(QWidget* parent, const QRect& place, const QString& widest, int rightLimit) {
    auto* label = MakeLabel(parent, QStringLiteral("0"), place);
    const int needed = label->fontMetrics().horizontalAdvance(widest);
    const int right = rightLimit - kValueLabelGap;
    QRect r = place;
    r.setWidth(std::max(needed, place.width()));
    if (r.left() + r.width() > right) {
        r.moveLeft(std::max(0, right - r.width()));
    }
    label->setGeometry(r);
    return label;
}

QSlider* MakeSlider(QWidget* parent, const QRect& place, int maximum,
                    std::string (*valueText)(int position)) {
    auto* slider = new TFillSlider(
        Qt::Vertical, [valueText](int position) { return Text(valueText(position)); }, parent);
    slider->setRange(0, maximum);
    slider->setValue(0);
    // Position 0 at the top, and the keys and the wheel move the thumb the way they
    // point: Up and wheel-up lower the position.
    slider->setInvertedAppearance(true);
    slider->setInvertedControls(true);
    slider->setTickPosition(QSlider::NoTicks);
    slider->setGeometry(place);
    return slider;
}

// What differs between the slider columns beside their places.
struct TColumnParts {
    int maximum;
    std::string (*valueText)(int position);
    const char* sliderObject;
    const char* headingObject;
    const char* valueObject;
};
constexpr std::array<TColumnParts, kSliderCount> kColumnParts = {{
    {kDelaySliderMax, DelayText, "tbDelay1", "lbHdDel1", "lbDel1"},
    {kDelaySliderMax, DelayText, "tbDelay2", "lbHdDel2", "lbDel2"},
    {kWetSliderMax, WetText, "tbWet", "lbHdWet", "lbWet"},
}};

const TColumnParts& Parts(TSlider slider) {
    return kColumnParts[static_cast<std::size_t>(slider)];
}

static_assert(layout::kSliderColumns.size() == kSliderCount);
const layout::TSliderColumn& Column(TSlider slider) {
    return layout::kSliderColumns[static_cast<std::size_t>(slider)];
}

}  // namespace

TfrmMain::TfrmMain(QWidget* parent, std::unique_ptr<TMidiPort> midiPort,
                   std::optional<std::string> settingsPath)
    : QWidget(parent) {
    InstallAccessibility();
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(Text(kMainCaption));
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(layout::kMainFontPx);
    font.setStyleHint(QFont::SansSerif);
    setFont(font);
    setFixedSize(kMainWidth, kMainHeight);
    move(layout::kMainLeft, layout::kMainTop);

    // Created in tab order.
    const auto button = [this](TControl control, const layout::TRect& place, const char* object) {
        QPushButton* b = MakeButton(this, Text(ControlName(control)), ToQRect(place));
        b->setObjectName(QString::fromLatin1(object));
        FControls.Set(control, b);
    };
    button(TControl::Reset, layout::kReset, "btReset");
    button(TControl::Mute, layout::kMute, "btMute");
    for (TSlider slider : kSliders) {
        QSlider* s = MakeSlider(this, ToQRect(Column(slider).slider), Parts(slider).maximum,
                                Parts(slider).valueText);
        s->setObjectName(QString::fromLatin1(Parts(slider).sliderObject));
        s->setAccessibleName(Text(ControlName(SliderControl(slider))));
        FControls.Set(SliderControl(slider), s);
    }
    button(TControl::Move, layout::kMove, "btMove");
    for (TSlider slider : kSliders) {
        QLabel* heading = MakeHeading(this, SliderHeading(slider), ToQRect(Column(slider).heading));
        heading->setObjectName(QString::fromLatin1(Parts(slider).headingObject));
        // The heading names its slider, for a screen reader too.
        heading->setBuddy(Slider(slider));
        FControls.SetHeading(slider, heading);
    }
    for (TSlider slider : kSliders) {
        QLabel* value =
            MakeValueLabel(this, ToQRect(Column(slider).value), Text(Parts(slider).valueText(0)),
                           Column(slider).valueRightLimit);
        value->setObjectName(QString::fromLatin1(Parts(slider).valueObject));
        FControls.SetValueLabel(slider, value);
    }
    FStatus = new TStatusLabel(this, ToQRect(layout::kStatus));
    FStatus->setObjectName(QStringLiteral("lbStatus"));
    FAnnouncer = new TAnnouncer(this);
    FStatus->SetAnnouncer(FAnnouncer);
    setWindowIcon(WindowIcon());
    setTabOrder(btReset(), btMute());
    setTabOrder(btMute(), tbDelay1());
    setTabOrder(tbDelay1(), tbDelay2());
    setTabOrder(tbDelay2(), tbWet());
    setTabOrder(tbWet(), btMove());
    setTabOrder(btMove(), FStatus);

    // The controller's tick runs from here on, as the window's timer would.
    FController = std::make_unique<TDelayController>(*this);
    FMidi = std::make_unique<TMidiLink>(*FController, std::move(midiPort), std::move(settingsPath));
    FMidi->Hub().OnLearnChanged = [this](std::optional<TControl> learning) {
        LearnChanged(learning);
    };

    // Connected only now that every slider stands at its start value, so that
    // nothing above runs a handler; valueChanged then fires on real moves only.
    for (TSlider s : kSliders) {
        QSlider* slider = Slider(s);
        connect(slider, &QSlider::valueChanged, this, [this, slider] { tbDelay1Change(slider); });
    }
    connect(btReset(), &QPushButton::clicked, this, &TfrmMain::btResetClick);
    connect(btMute(), &QPushButton::clicked, this, &TfrmMain::btMuteClick);
    connect(btMove(), &QPushButton::clicked, this, &TfrmMain::btMoveClick);
    // Keys instead of "&" in the captions, which stay exactly as they are. As
    // a button's own shortcut the key is what a screen reader names for it,
    // and it acts as a mnemonic would: the focus goes to the button (Qt's
    // shortcut alone leaves it where it was: eventFilter), which is seen
    // pressed, then clicks. Return clicks a focused button, as Space does.
    for (auto [button, key] : {std::pair{btReset(), kResetKey}, std::pair{btMute(), kMuteKey},
                               std::pair{btMove(), kMoveKey}}) {
        button->setShortcut(QKeySequence(QString::fromLatin1(key)));
        button->setAutoDefault(true);
    }
    // Every control's MIDI menu: a right click, the Menu key or Shift+F10.
    for (TControl control : kAllControls) {
        QWidget* w = FControls[control];
        w->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(
            w, &QWidget::customContextMenuRequested, this,
            [this, control, w](const QPoint& at) { ShowMidiMenu(control, w->mapToGlobal(at)); });
        w->installEventFilter(this);
    }
    auto* learnKey = new QShortcut(QKeySequence(QString::fromLatin1(kLearnMidiKey)), this);
    connect(learnKey, &QShortcut::activated, this, &TfrmMain::LearnOnFocus);
    // Only while learning, so that Escape means nothing else meanwhile.
    FCancelLearnKey = new QShortcut(QKeySequence(QString::fromLatin1(kCancelLearnKey)), this);
    FCancelLearnKey->setEnabled(false);
    connect(FCancelLearnKey, &QShortcut::activated, this, [this] { FMidi->Hub().CancelLearn(); });
}

TfrmMain::~TfrmMain() = default;

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
    // Before the click: a screen reader then says which button, and what
    // the click changes is said on the button the user is on. The focus also
    // leaves a delay slider that the click may disable.
    if (event->type() == QEvent::Shortcut) {
        static_cast<QWidget*>(watched)->setFocus(Qt::ShortcutFocusReason);
    }
    const bool menuKey =
        (event->type() == QEvent::KeyPress && IsMenuKey(*static_cast<QKeyEvent*>(event))) ||
        (event->type() == QEvent::ContextMenu &&
         static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard);
    if (menuKey) {
        if (const auto control = FControls.ControlOf(watched)) {
            auto* w = static_cast<QWidget*>(watched);
            ShowMidiMenu(*control, w->mapToGlobal(w->rect().center()), true);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TfrmMain::SetMidiEndpoint(std::optional<std::string> endpoint) {
    FMidiEndpoint = std::move(endpoint);
}

void TfrmMain::FormCreate() {
    FController->FormCreate();
    StartMidi();
}

void TfrmMain::FormCreate(const PortSelector& selectPort) {
    FController->FormCreate(selectPort);
    StartMidi();
}

// After the start-up: a knob turned meanwhile finds the board set up.
void TfrmMain::StartMidi() {
    if (!FMidiStarted) {
        FMidiStarted = true;
        FMidi->Start(FMidiEndpoint, std::cerr);
    }
}

QMenu* TfrmMain::MakeMidiMenu(TControl control) {
    TMidiHub& hub = FMidi->Hub();
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("midiMenu"));
    menu->setTitle(QStringLiteral("MIDI"));
    // What the user saw is what the click does, whatever came meanwhile.
    if (hub.Learning() == control) {
        QAction* cancel = menu->addAction(Text(kCancelLearnCaption));
        connect(cancel, &QAction::triggered, this, [this, control] {
            if (FMidi->Hub().Learning() == control) {
                FMidi->Hub().CancelLearn();
            }
        });
    } else {
        QAction* learn = menu->addAction(Text(kLearnMidiCaption));
        learn->setShortcut(QKeySequence(QString::fromLatin1(kLearnMidiKey)));
        connect(learn, &QAction::triggered, this, [this, control] { FMidi->Hub().Learn(control); });
    }
    QAction* forget = menu->addAction(Text(kForgetMidiCaption));
    forget->setEnabled(hub.Settings().map.Get(control).has_value());
    connect(forget, &QAction::triggered, this, [this, control] { FMidi->Hub().Forget(control); });
    menu->addSeparator();
    QAction* pickup = menu->addAction(Text(kPickupCaption));
    pickup->setCheckable(true);
    pickup->setChecked(hub.Settings().pickup);
    connect(pickup, &QAction::toggled, this, [this](bool on) { FMidi->Hub().SetPickup(on); });
    return menu;
}

void TfrmMain::ShowMidiMenu(TControl control, const QPoint& globalPos, bool fromKeyboard) {
    QMenu* menu = MakeMidiMenu(control);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPos);
    if (fromKeyboard) {
        menu->setActiveAction(menu->actions().constFirst());
    }
    // Back from the menu a screen reader hears only the window: the control
    // with the focus is told again, once the window is active again.
    connect(menu, &QObject::destroyed, this, [this] {
        QTimer::singleShot(0, this, [] {
            if (QWidget* focus = QApplication::focusWidget()) {
                QAccessibleEvent focused(focus, QAccessible::Focus);
                QAccessible::updateAccessibility(&focused);
            }
        });
    });
}

void TfrmMain::LearnOnFocus() {
    if (const auto control = FControls.ControlOf(QApplication::focusWidget())) {
        FMidi->Hub().Learn(*control);
    }
}

void TfrmMain::LearnChanged(std::optional<TControl> learning) {
    FCancelLearnKey->setEnabled(learning.has_value());
    if (learning) {
        FLearning = learning;
        FAnnouncer->Say(Text(LearnAnnouncement(*learning, true, std::nullopt)));
        return;
    }
    if (!FLearning) {
        return;
    }
    FAnnouncer->Say(Text(LearnAnnouncement(*FLearning, false, FMidi->Hub().LearnedBinding())));
    FLearning.reset();
}

void TfrmMain::tbDelay1Change(QObject* Sender) {
    if (const auto slider = FControls.SliderOf(Sender)) {
        FController->tbDelay1Change(*slider, Slider(*slider)->value());
    }
}

void TfrmMain::btResetClick() {
    FController->btResetClick();
}

void TfrmMain::btMuteClick() {
    FController->btMuteClick();
}

void TfrmMain::btMoveClick() {
    FController->btMoveClick();
}

void TfrmMain::ShowValues(const std::string& delay1, const std::string& delay2,
                          const std::string& wet) {
    lbDel1()->setText(Text(delay1));
    lbDel2()->setText(Text(delay2));
    lbWet()->setText(Text(wet));
}

// A new caption drops a button's shortcut (it takes the caption's "&"
// mnemonic, none): the key goes back on.
void TfrmMain::ShowMuteCaption(const std::string& caption) {
    ShowCaption(btMute(), caption, kMuteKey);
}

void TfrmMain::ShowMoveCaption(const std::string& caption) {
    ShowCaption(btMove(), caption, kMoveKey);
}

void TfrmMain::ShowCaption(QPushButton* button, const std::string& caption, const char* key) {
    const QString text = Text(caption);
    // Orca does not read a new name of the focused button as Qt 6.4 sends
    // it, so the caption is said as news too.
    if (isVisible() && text != button->text()) {
        FAnnouncer->Say(text);
    }
    button->setText(text);
    button->setShortcut(QKeySequence(QString::fromLatin1(key)));
}

void TfrmMain::EnableDelayControls(bool enabled) {
    for (TSlider slider : {TSlider::Delay1, TSlider::Delay2}) {
        for (QWidget* w :
             {FControls[slider], FControls.Heading(slider), FControls.ValueLabel(slider)}) {
            w->setEnabled(enabled);
        }
    }
}

void TfrmMain::PlaceSlider(TSlider slider, int position) {
    const QSignalBlocker quiet(Slider(slider));
    Slider(slider)->setValue(position);
}

bool TfrmMain::SelectComPort(int& port, int& baud, std::optional<TPortListing>& listed) {
    listed.emplace();
    return zarn::SelectComPort(port, baud, &*listed);
}

void TfrmMain::ShowStatus(const std::string& text, const std::string& detail) {
    FStatus->ShowStatus(Text(text), Text(detail));
}

void TfrmMain::AnnounceStatus() {
    FStatus->Announce();
}

void TfrmMain::ShowHint(TControl control, const std::string& text) {
    QWidget* w = FControls[control];
    w->setToolTip(Text(text));
    w->setAccessibleDescription(Text(text));
}

QPushButton* TfrmMain::Button(TControl control) const {
    return static_cast<QPushButton*>(FControls[control]);
}

QSlider* TfrmMain::Slider(TSlider slider) const {
    return static_cast<QSlider*>(FControls[slider]);
}

QLabel* TfrmMain::Heading(TSlider slider) const {
    return static_cast<QLabel*>(FControls.Heading(slider));
}

QLabel* TfrmMain::ValueLabel(TSlider slider) const {
    return static_cast<QLabel*>(FControls.ValueLabel(slider));
}

}  // namespace zarn
