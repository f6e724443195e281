// Builders for the plain widgets both Qt windows place at fixed spots.
#pragma once

#include <QRect>
#include <QSlider>

#include "window_layout.h"

class QLabel;
class QPushButton;
class QString;
class QWidget;

namespace zarn {

constexpr QRect ToQRect(const layout::TRect& r) {
    return {r.left, r.top, r.width, r.height};
}

QPushButton* MakeButton(QWidget* parent, const QString& caption, const QRect& place);
// A label of fixed size, its text left-aligned and centred vertically.
QLabel* MakeLabel(QWidget* parent, const QString& caption, const QRect& place);

// A slider whose groove is filled on the side of its maximum value: a vertical
// one with position 0 at the top fills from the bottom up to the thumb, so
// more fill means a larger value shown. Only the drawing changes; the thumb
// sits and answers the mouse where a QSlider's would.
class TFillSlider : public QSlider {
  public:
    using QSlider::QSlider;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace zarn
