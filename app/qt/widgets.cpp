// SPDX-License-Identifier: MIT
#include "widgets.h"

#include <QFocusEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QString>
#include <QStyleOptionFocusRect>
#include <QStyleOptionSlider>
#include <QStylePainter>
#include <QToolTip>
#include <utility>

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

TStatusLabel::TStatusLabel(QWidget* parent, const QRect& place) : QLabel(parent) {
    setGeometry(place);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setTextFormat(Qt::PlainText);
    setFocusPolicy(Qt::TabFocus);
}

void TStatusLabel::ShowStatus(const QString& text, const QString& detail) {
    FFull = text;
    FDetail = detail;
    const QString shown = fontMetrics().elidedText(text, Qt::ElideRight, width());
    // QLabel tells a screen reader of every new text while the label has no
    // accessible name of its own; the first Announce gives it one, so that
    // the sweep's redraws stay quiet and only Announce speaks.
    setText(shown);
    setToolTip(shown == text ? detail : text + QStringLiteral("\n\n") + detail);
    if (hasFocus()) {
        QToolTip::showText(mapToGlobal(rect().bottomLeft()), toolTip(), this);
    }
}

void TStatusLabel::Announce() {
    // The accessible name read is always FFull (the window's accessibility
    // factory); setting it here is what sends the change.
    setAccessibleName(FFull);
}

void TStatusLabel::focusInEvent(QFocusEvent* event) {
    QLabel::focusInEvent(event);
    QToolTip::showText(mapToGlobal(rect().bottomLeft()), toolTip(), this);
    update();
}

void TStatusLabel::focusOutEvent(QFocusEvent* event) {
    QLabel::focusOutEvent(event);
    QToolTip::hideText();
    update();
}

void TStatusLabel::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    if (hasFocus()) {
        QStyleOptionFocusRect opt;
        opt.initFrom(this);
        QPainter painter(this);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &opt, &painter, this);
    }
}

}  // namespace zarn
