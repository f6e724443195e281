// SPDX-License-Identifier: MIT
#include "bench/thumb_grip.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

namespace zarn::bench {

namespace {

// The style's geometry of a slider, as QSlider computes it for its own mouse
// handling (QSlider::initStyleOption is protected, so it is mirrored here).
QStyleOptionSlider SliderOption(const QSlider& s) {
    QStyleOptionSlider opt;
    opt.initFrom(&s);
    opt.subControls = QStyle::SC_None;
    opt.activeSubControls = QStyle::SC_None;
    opt.orientation = s.orientation();
    opt.maximum = s.maximum();
    opt.minimum = s.minimum();
    opt.tickPosition = s.tickPosition();
    opt.tickInterval = s.tickInterval();
    // This has to come before opt.direction is overwritten below, as it reads the direction that
    // initFrom took from the widget. A vertical slider without inverted appearance gives true,
    // which puts the maximum at the top.
    opt.upsideDown = s.orientation() == Qt::Horizontal
                         ? s.invertedAppearance() != (opt.direction == Qt::RightToLeft)
                         : !s.invertedAppearance();
    opt.direction = Qt::LeftToRight;
    opt.sliderPosition = s.sliderPosition();
    opt.sliderValue = s.value();
    opt.singleStep = s.singleStep();
    opt.pageStep = s.pageStep();
    if (s.orientation() == Qt::Horizontal) {
        opt.state |= QStyle::State_Horizontal;
    }
    return opt;
}

}  // namespace

bool ThumbGrip::Press() {
    const QStyleOptionSlider opt = SliderOption(s_);
    const QRect handle =
        s_.style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, &s_);
    press_ = last_ = handle.center();
    // The distance from the thumb's top to the pointer; PixelFor adds it back so that the thumb's
    // top, not the pointer, lands on the value's position.
    clickOffset_ = press_.y() - handle.top();
    QTest::mousePress(&s_, Qt::LeftButton, Qt::NoModifier, press_);
    return s_.isSliderDown();
}

// Gives the pointer's y for a value. With a groove from y 0 to 99, a thumb 20 high, a range of 0
// to 100 and upsideDown set, the thumb's top can travel 80 pixels; value 25 puts it at 60, and a
// clickOffset_ of 9 makes the result 69.
int ThumbGrip::PixelFor(int value) const {
    const QStyleOptionSlider opt = SliderOption(s_);
    const QRect groove =
        s_.style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, &s_);
    const QRect handle =
        s_.style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, &s_);
    const int minPos = groove.y();
    const int maxPos = groove.bottom() - handle.height() + 1;
    return minPos +
           QStyle::sliderPositionFromValue(s_.minimum(), s_.maximum(), value, maxPos - minPos,
                                           opt.upsideDown) +
           clickOffset_;
}

// Needs a Press first, for press_ and clickOffset_. sendEvent is synchronous, so the slider has
// handled the move on return.
void ThumbGrip::MoveTo(int value) {
    const QPoint p(press_.x(), PixelFor(value));
    QMouseEvent move(QEvent::MouseMove, QPointF(p), QPointF(s_.mapToGlobal(p)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&s_, &move);
    last_ = p;
}

void ThumbGrip::Release() {
    QTest::mouseRelease(&s_, Qt::LeftButton, Qt::NoModifier, last_);
}

}  // namespace zarn::bench
