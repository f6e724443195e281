#include "widgets.h"

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QStyleOptionSlider>
#include <QStylePainter>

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

}  // namespace zarn
