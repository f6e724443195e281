// SPDX-License-Identifier: MIT
#include "app/qt/widgets.h"

#include <QEvent>
#include <QFocusEvent>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPointF>
#include <QPushButton>
#include <QString>
#include <QStyleOptionFocusRect>
#include <QStyleOptionSlider>
#include <QStylePainter>
#include <QTimer>
#include <QToolTip>
#include <QTransform>
#include <utility>

#include "app/status_line.h"

namespace zarn {

QPushButton* MakeButton(QWidget* parent, const QString& caption, const QRect& place) {
    auto* button = new QPushButton(caption, parent);
    button->setGeometry(place);
    return button;
}

QLabel* MakeLabel(QWidget* parent, const QString& caption, const QRect& place) {
    auto* label = new QLabel(caption, parent);
    label->setGeometry(place);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

TFillSlider::TFillSlider(Qt::Orientation orientation, ValueText valueText, QWidget* parent)
    : QSlider(orientation, parent), FValueText(std::move(valueText)) {}

int TFillSlider::ShownValue() const {
    return minimum() + maximum() - value();
}

void TFillSlider::SetShownValue(int value) {
    setValue(minimum() + maximum() - value);
}

QString TFillSlider::ShownText() const {
    return FValueText ? FValueText(value()) : QString::number(ShownValue());
}

void TFillSlider::paintEvent(QPaintEvent* /*event*/) {
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    opt.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
    if (tickPosition() != NoTicks) {
        opt.subControls |= QStyle::SC_SliderTickmarks;
    }
    // Styles fill the groove from the minimum's end. Drawn as the mirror image
    // (the other way up, at the mirrored value) the thumb stays where it is
    // and the fill moves to the maximum's end.
    opt.upsideDown = !opt.upsideDown;
    opt.sliderPosition = minimum() + maximum() - opt.sliderPosition;
    opt.sliderValue = minimum() + maximum() - opt.sliderValue;
    QStylePainter painter(this);
    painter.drawComplexControl(QStyle::CC_Slider, opt);
}

TNotice::TNotice(QWidget* window) : QWidget(window) {
    setFocusPolicy(Qt::NoFocus);
    setGeometry(0, 0, 0, 0);
    // Hidden until it speaks, so that the window's own show says nothing.
    hide();
}

void TNotice::Show(const QString& line) {
    FLine = line;
    // A screen reader reads a notification as it becomes showing.
    hide();
    show();
}

TAnnouncer::TAnnouncer(QWidget* window) : QObject(window), FWindow(window) {
    for (TNotice*& notice : FNotices) {
        notice = new TNotice(window);
    }
    window->installEventFilter(this);
}

void TAnnouncer::Say(const QString& line) {
    if (!FWaiting.contains(line)) {
        FWaiting << line;
    }
    if (FWindow->isActiveWindow()) {
        SayLater();
    }
}

void TAnnouncer::SayLater() {
    if (FQueued || FWaiting.isEmpty()) {
        return;
    }
    FQueued = true;
    QTimer::singleShot(0, this, [this] { SayNow(); });
}

void TAnnouncer::SayNow() {
    FQueued = false;
    if (FWaiting.isEmpty()) {
        return;
    }
    FNotices[FNext]->Show(FWaiting.join(QStringLiteral(". ")));
    FNext = (FNext + 1) % kNotices;
    FWaiting.clear();
}

bool TAnnouncer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == FWindow && event->type() == QEvent::WindowActivate) {
        // After the window's own activation and focus are told, not before.
        SayLater();
    }
    return QObject::eventFilter(watched, event);
}

TStatusLabel::TStatusLabel(QWidget* parent, const QRect& place) : QLabel(parent) {
    setGeometry(place);
    // Its place is fixed; so a new text, four a second in the sweep, need not
    // post the window a layout request, one more wake-up of the loop each.
    setFixedSize(place.size());
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setTextFormat(Qt::PlainText);
    setFocusPolicy(Qt::TabFocus);
}

void TStatusLabel::ShowStatus(const QString& text, const QString& detail) {
    FFull = text;
    FDetail = detail;
    // The whole text is laid out first: it nearly always fits, and then that
    // one layout is all a new text costs; eliding first would shape it twice.
    if (FLaidOut.text() != text) {
        FLaidOut.setText(text);
        LayOut();
    }
    QString shown = text;
    if (FLaidOut.size().width() > width()) {
        shown = fontMetrics().elidedText(text, Qt::ElideRight, width());
        FLaidOut.setText(shown);
        LayOut();
    }
    // QLabel tells a screen reader of every new text while the label has no
    // accessible name of its own; the first Announce gives it one, so that
    // the sweep's redraws stay quiet and only Announce speaks.
    setText(shown);
    setToolTip(QString::fromStdString(
        StatusTooltip(text.toStdString(), detail.toStdString(), shown != text)));
    if (hasFocus()) {
        QToolTip::showText(mapToGlobal(rect().bottomLeft()), toolTip(), this);
    }
}

void TStatusLabel::Announce() {
    // The accessible name read is always FFull (the window's accessibility
    // factory); setting it here is what sends the change.
    setAccessibleName(FFull);
    if (FAnnouncer != nullptr) {
        FAnnouncer->Say(FFull);
    }
}

void TStatusLabel::focusInEvent(QFocusEvent* event) {
    QLabel::focusInEvent(event);
    // Shown from inside the focus change, a tooltip is hidden again at once
    // by the same change; from the event loop it stays.
    QTimer::singleShot(0, this, [this] {
        if (hasFocus()) {
            QToolTip::showText(mapToGlobal(rect().bottomLeft()), toolTip(), this);
        }
    });
    update();
}

void TStatusLabel::focusOutEvent(QFocusEvent* event) {
    QLabel::focusOutEvent(event);
    QToolTip::hideText();
    update();
}

void TStatusLabel::LayOut() {
    FLaidOut.setTextFormat(Qt::PlainText);
    FLaidOut.prepare(QTransform(), font());
}

void TStatusLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        LayOut();
    }
}

void TStatusLabel::paintEvent(QPaintEvent* /*event*/) {
    // A label that takes focus keeps a text document, and QLabel hands it the
    // text and shapes it again at each redraw after a change: four times a
    // second in the sweep. The line is one elided run, so it is drawn from
    // its own layout, made once when the text changes.
    QPainter painter(this);
    const QRect box = contentsRect();
    const QPalette::ColorGroup group = !isEnabled()       ? QPalette::Disabled
                                       : isActiveWindow() ? QPalette::Active
                                                          : QPalette::Inactive;
    painter.setPen(palette().color(group, foregroundRole()));
    painter.setFont(font());
    const qreal top = box.top() + (box.height() - FLaidOut.size().height()) / 2;
    painter.drawStaticText(QPointF(box.left(), top), FLaidOut);
    drawFrame(&painter);
    if (hasFocus()) {
        QStyleOptionFocusRect opt;
        opt.initFrom(this);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &opt, &painter, this);
    }
}

}  // namespace zarn
