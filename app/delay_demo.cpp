#include "delay_demo.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QRect>
#include <QSlider>
#include <QString>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdint>

#include "comselect.h"
#include "delay_engine.h"
#include "fpga_com_base.h"
#include "fpga_zarn.h"
#include "wire_clock.h"

namespace zarn {

namespace {

constexpr QRect kResetRect{8, 8, 75, 25};
constexpr QRect kMuteRect{89, 8, 75, 25};
constexpr QRect kMoveRect{216, 8, 75, 25};
constexpr QRect kHdDel1Rect{73, 61, 36, 13};
constexpr QRect kHdDel2Rect{124, 61, 36, 13};
constexpr QRect kHdWetRect{201, 61, 20, 13};
constexpr QRect kDelay1Rect{81, 80, 25, 150};
constexpr QRect kDelay2Rect{130, 80, 25, 150};
constexpr QRect kWetRect{201, 80, 22, 150};
constexpr QRect kDel1Rect{73, 232, 33, 13};
constexpr QRect kDel2Rect{121, 232, 39, 13};
constexpr QRect kWetValueRect{192, 232, 31, 13};
// Right edge a widened value label must stay left of (the next label, the window).
constexpr int kDel1RightLimit = kDel2Rect.left();
constexpr int kDel2RightLimit = kWetValueRect.left();
constexpr int kWetValueRightLimit = kMainWidth;

constexpr int kSweepStartPosition = 100;
constexpr int kSweepStartStep = 1;

const QString kMuteCaption = QStringLiteral("Mute");
const QString kUnmuteCaption = QStringLiteral("Unmute");
const QString kMoveCaption = QStringLiteral("Move It !");
const QString kStopCaption = QStringLiteral("Stop");

QString DelayText(int position) {
    return QStringLiteral("%1 ms").arg(kDelaySliderMax - position);
}
QString WetText(int position) {
    return QStringLiteral("%1 %").arg(kWetSliderMax - position);
}

QPushButton* MakeButton(QWidget* parent, const QString& caption, const QRect& place) {
    auto* button = new QPushButton(caption, parent);
    button->setGeometry(place);
    return button;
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
// substitute font is wider still, so it grows to fit `widest`, up to `rightLimit`.
QLabel* MakeValueLabel(QWidget* parent, const QRect& place, const QString& widest, int rightLimit) {
    auto* label = new QLabel(QStringLiteral("0"), parent);
    const int needed = label->fontMetrics().horizontalAdvance(widest);
    QRect r = place;
    r.setWidth(std::clamp(needed, place.width(), rightLimit - place.left()));
    label->setGeometry(r);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

QSlider* MakeSlider(QWidget* parent, const QRect& place, int maximum) {
    auto* slider = new QSlider(Qt::Vertical, parent);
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

}  // namespace

TfrmMain::TfrmMain(QWidget* parent)
    : QWidget(parent), FWire(std::make_unique<TWireClock>(LinkBaudRate)) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Zarn Delay Demo"));
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(kMainFontPx);
    font.setStyleHint(QFont::SansSerif);
    setFont(font);
    setFixedSize(kMainWidth, kMainHeight);
    move(0, 0);

    // Created in tab order.
    btReset = MakeButton(this, QStringLiteral("Reset"), kResetRect);
    btMute = MakeButton(this, kMuteCaption, kMuteRect);
    tbDelay1 = MakeSlider(this, kDelay1Rect, kDelaySliderMax);
    tbDelay2 = MakeSlider(this, kDelay2Rect, kDelaySliderMax);
    tbWet = MakeSlider(this, kWetRect, kWetSliderMax);
    btMove = MakeButton(this, kMoveCaption, kMoveRect);
    lbHdDel1 = MakeHeading(this, "Delay 1", kHdDel1Rect);
    lbHdDel2 = MakeHeading(this, "Delay 2", kHdDel2Rect);
    lbHdWet = MakeHeading(this, "Wet", kHdWetRect);
    lbDel1 = MakeValueLabel(this, kDel1Rect, DelayText(0), kDel1RightLimit);
    lbDel2 = MakeValueLabel(this, kDel2Rect, DelayText(0), kDel2RightLimit);
    lbWet = MakeValueLabel(this, kWetValueRect, WetText(0), kWetValueRightLimit);
    setTabOrder(btReset, btMute);
    setTabOrder(btMute, tbDelay1);
    setTabOrder(tbDelay1, tbDelay2);
    setTabOrder(tbDelay2, tbWet);
    setTabOrder(tbWet, btMove);

    btReset->setObjectName(QStringLiteral("btReset"));
    btMute->setObjectName(QStringLiteral("btMute"));
    btMove->setObjectName(QStringLiteral("btMove"));
    lbHdDel1->setObjectName(QStringLiteral("lbHdDel1"));
    lbHdDel2->setObjectName(QStringLiteral("lbHdDel2"));
    lbHdWet->setObjectName(QStringLiteral("lbHdWet"));
    tbDelay1->setObjectName(QStringLiteral("tbDelay1"));
    tbDelay2->setObjectName(QStringLiteral("tbDelay2"));
    tbWet->setObjectName(QStringLiteral("tbWet"));
    lbDel1->setObjectName(QStringLiteral("lbDel1"));
    lbDel2->setObjectName(QStringLiteral("lbDel2"));
    lbWet->setObjectName(QStringLiteral("lbWet"));

    // Connected only now that every slider stands at its start value, so that
    // nothing above runs a handler; valueChanged then fires on real moves only.
    for (QSlider* slider : {tbDelay1, tbDelay2, tbWet}) {
        connect(slider, &QSlider::valueChanged, this, [this, slider] { tbDelay1Change(slider); });
    }
    connect(btReset, &QPushButton::clicked, this, &TfrmMain::btResetClick);
    connect(btMute, &QPushButton::clicked, this, &TfrmMain::btMuteClick);
    connect(btMove, &QPushButton::clicked, this, &TfrmMain::btMoveClick);

    tmMain = new QTimer(this);
    tmMain->setObjectName(QStringLiteral("tmMain"));
    tmMain->setTimerType(Qt::PreciseTimer);
    tmMain->setInterval(kMainTimerMs);
    connect(tmMain, &QTimer::timeout, this, &TfrmMain::tmMainTimer);
    tmMain->start();

    FSendTimer = new QTimer(this);
    FSendTimer->setSingleShot(true);
    FSendTimer->setTimerType(Qt::PreciseTimer);
    connect(FSendTimer, &QTimer::timeout, this, &TfrmMain::FlushSliderDelays);
}

TfrmMain::~TfrmMain() {
    // Closing sends nothing: the tick and a held-back slider change stop before
    // the engine goes.
    tmMain->stop();
    FSendTimer->stop();
}

void TfrmMain::FormCreate() {
    FormCreate(SelectComPort);
}

void TfrmMain::FormCreate(const PortSelector& selectPort) {
    if (FLink) {
        return;  // start-up runs once; a second run would not move the sliders again
    }
    FLink = std::make_unique<TFPGACOMBase>();
    FSelectPort = selectPort;
    AskAndConnect();
    FDevice = std::make_unique<TFPGAZarn>(*FLink);
    FDevice->SetAddress(kZarnAddress);
    FDevice->InitCodecs();
    FEngine = std::make_unique<TDelayEngine>(*FDevice);
    FEngine->LoadProgram();  // all zero yet: the sliders below bring the real values
    FEngine->FDelay1 = 0;
    FEngine->FDelay2 = 0;
    // Each move runs tbDelay1Change once, as if the user had moved the slider.
    tbDelay1->setValue(kStartDelay1Position);
    tbDelay2->setValue(kStartDelay2Position);
    tbWet->setValue(kStartWetPosition);
    FEngine->UpdateDelays();
    FEngine->FSweepPos = kSweepStartPosition;
    FEngine->FSweepStep = kSweepStartStep;
    FEngine->FMoving = false;
    NoteSent();
    FStarted = true;
}

void TfrmMain::tbDelay1Change(QObject* Sender) {
    if (FEngine) {
        if (Sender == tbDelay1) {
            FEngine->SetDelay(1, DelaySliderSeconds(tbDelay1->value()));
        } else if (Sender == tbDelay2) {
            FEngine->SetDelay(2, DelaySliderSeconds(tbDelay2->value()));
        } else if (Sender == tbWet) {
            FEngine->SetWet(WetSliderFraction(tbWet->value()));
        }
    }
    lbDel1->setText(DelayText(tbDelay1->value()));
    lbDel2->setText(DelayText(tbDelay2->value()));
    lbWet->setText(WetText(tbWet->value()));
    if (FEngine) {
        SendSliderDelays();
    }
}

// A drag makes more UpdateDelays than the line carries once the sweep shares it
// (a fast one even without): written at once, they would pile up in the
// system's buffer, the board would trail the thumb by more than a second, and a
// full buffer would block the GUI thread in the write. So at most one of them
// waits for the line at a time; positions passed over meanwhile are never sent,
// and the last one always is.
void TfrmMain::SendSliderDelays() {
    if (!FStarted) {
        FEngine->UpdateDelays();  // start-up's placements: each sends at once
        return;
    }
    if (FSliderDelaysOwed) {
        return;  // the flush sends whatever the sliders say then
    }
    const WireTime now = std::chrono::steady_clock::now();
    if (now < FSliderDelaysAt) {
        FSliderDelaysOwed = true;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(FSliderDelaysAt - now);
        FSendTimer->start(static_cast<int>(wait.count()));
        return;
    }
    SendDelaysNow();
}

void TfrmMain::SendDelaysNow() {
    NoteSent();
    FEngine->UpdateDelays();
    FSliderDelaysAt = NoteSent();
}

void TfrmMain::FlushSliderDelays() {
    if (FSliderDelaysOwed && FEngine) {
        FSliderDelaysOwed = false;
        SendDelaysNow();
    }
}

void TfrmMain::DelaysSent() {
    FSliderDelaysOwed = false;
    FSendTimer->stop();
}

TfrmMain::WireTime TfrmMain::NoteSent() {
    const std::uint64_t sent = FLink ? FLink->BytesSent() : 0;
    const std::uint64_t fresh = sent - FBytesNoted;
    FBytesNoted = sent;
    return FWire->Queue(static_cast<std::size_t>(fresh), std::chrono::steady_clock::now());
}

void TfrmMain::btResetClick() {
    if (FEngine) {
        if (FLink->PortLost()) {
            Reconnect();
        }
        FEngine->LoadProgram();
        NoteSent();
        DelaysSent();
    }
}

bool TfrmMain::AskAndConnect() {
    int port = 1;
    int baud = LinkBaudRate;
    // The baud the dialog returns is not used: the link runs at LinkBaudRate,
    // which the dialog shows locked.
    return FSelectPort && FSelectPort(port, baud) &&
           FLink->Connect(static_cast<std::uint8_t>(port & 0xFF));
}

void TfrmMain::Reconnect() {
    if (!AskAndConnect()) {
        return;
    }
    // The board may have lost power with the adapter: set it up as at start,
    // and keep it muted if the window says so.
    FDevice->InitCodecs();
    if (btMute->text() == kUnmuteCaption) {
        FDevice->SetMute(true);
    }
}

void TfrmMain::btMuteClick() {
    btMute->setText(btMute->text() == kMuteCaption ? kUnmuteCaption : kMuteCaption);
    if (FDevice) {
        FDevice->SetMute(btMute->text() == kUnmuteCaption);
        NoteSent();
    }
}

void TfrmMain::btMoveClick() {
    btMove->setText(btMove->text() == kMoveCaption ? kStopCaption : kMoveCaption);
    const bool moving = btMove->text() == kStopCaption;
    if (FEngine) {
        FEngine->FMoving = moving;
    }
    // The wet slider and its labels stay usable during the sweep.
    for (QWidget* w : {static_cast<QWidget*>(tbDelay1), static_cast<QWidget*>(tbDelay2),
                       static_cast<QWidget*>(lbHdDel1), static_cast<QWidget*>(lbHdDel2),
                       static_cast<QWidget*>(lbDel1), static_cast<QWidget*>(lbDel2)}) {
        w->setEnabled(!moving);
    }
}

void TfrmMain::tmMainTimer() {
    // Also ticks during the port dialog inside FormCreate, before the engine exists.
    if (FEngine && FEngine->FMoving) {
        FEngine->SweepStep();
        NoteSent();
        DelaysSent();  // the tick carried the sliders' latest values too
    }
}

}  // namespace zarn
