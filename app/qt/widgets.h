// Builders for the plain widgets both Qt windows place at fixed spots.
#pragma once

#include <QRect>

class QLabel;
class QPushButton;
class QString;
class QWidget;

namespace zarn {

QPushButton* MakeButton(QWidget* parent, const QString& caption, const QRect& place);
// A label of fixed size, its text left-aligned and centred vertically.
QLabel* MakeLabel(QWidget* parent, const QString& caption, const QRect& place);

}  // namespace zarn
