// SPDX-License-Identifier: MIT
// Builders for the plain widgets both Qt windows place at fixed spots.
#pragma once

#include <QLabel>
#include <QRect>
#include <QSlider>
#include <QStaticText>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

#include "app/window_layout.h"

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

// One piece of news for a screen reader: an invisible notification whose
// name is the news, shown as it is said, which is what Orca reads out.
class TNotice : public QWidget {
    Q_OBJECT

  public:
    explicit TNotice(QWidget* window);

    void Show(const QString& line);
    QString Line() const { return FLine; }

  private:
    QString FLine;
};

// Speaks to a screen reader without taking the focus. What is said in one
// turn of the event loop is said together, each line once; what is said
// before the window is first active waits for it. Orca reads a notice's
// name only when it gets to the event, so news in quick succession goes
// to notices in turn, each keeping its words meanwhile.
class TAnnouncer : public QObject {
    Q_OBJECT

  public:
    explicit TAnnouncer(QWidget* window);

    void Say(const QString& line);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    static constexpr int kNotices = 4;

    void SayLater();
    void SayNow();

    QWidget* FWindow;
    TNotice* FNotices[kNotices];
    int FNext = 0;
    QStringList FWaiting;
    bool FQueued = false;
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
    // Where Announce speaks.
    void SetAnnouncer(TAnnouncer* announcer) { FAnnouncer = announcer; }

    QString FullText() const { return FFull; }
    QString Detail() const { return FDetail; }

  protected:
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void LayOut();

    QString FFull;
    QString FDetail;
    // The shown text laid out once per change, for every redraw until the next.
    QStaticText FLaidOut;
    TAnnouncer* FAnnouncer = nullptr;
};

}  // namespace zarn
