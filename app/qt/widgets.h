// Builders for the plain widgets both Qt windows place at fixed spots.
#pragma once

#include <QRect>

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

}  // namespace zarn
