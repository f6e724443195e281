// SPDX-License-Identifier: MIT
// Builders for the plain widgets both Qt windows place at fixed spots.
#pragma once

#include <QLabel>
#include <QRect>
#include <QSlider>
#include <QString>
#include <functional>

#include "window_layout.h"

class QPushButton;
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
//
// What the user reads is that value, maximum - position (a delay in ms, the
// wet level in %), so that is also what it tells a screen reader.
class TFillSlider : public QSlider {
    Q_OBJECT

  public:
    using ValueText = std::function<QString(int position)>;

    TFillSlider(Qt::Orientation orientation, ValueText valueText, QWidget* parent);

    // The value the user reads, and a position set from it.
    int ShownValue() const;
    void SetShownValue(int value);
    // "375 ms", "25 %".
    QString ShownText() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    ValueText FValueText;
};

// The status line: one line that never clips (a text too long for it ends in
// "…", the tooltip then starts with all of it). Tab reaches it, last in the
// window's order, and then shows its tooltip, so the whole story is there
// for the keyboard; a screen reader reads the whole text as its name and the
// story as its description.
class TStatusLabel : public QLabel {
    Q_OBJECT

  public:
    TStatusLabel(QWidget* parent, const QRect& place);

    void ShowStatus(const QString& text, const QString& detail);
    // Tells a screen reader that the text just shown is news.
    void Announce();

    QString FullText() const { return FFull; }
    QString Detail() const { return FDetail; }

  protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    QString FFull;
    QString FDetail;
};

}  // namespace zarn
