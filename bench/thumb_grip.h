// SPDX-License-Identifier: MIT
// A mouse held on a vertical slider's thumb, as a user drags it: pressed on
// the thumb, moved with the left button held to where the thumb stands at a
// value, released. The events go through Qt Test and QSlider's own handling.
#pragma once

#include <QPoint>

class QSlider;

namespace zarn::bench {

class ThumbGrip {
  public:
    explicit ThumbGrip(QSlider& slider) : s_(slider) {}

    // Presses on the thumb's centre; false when the slider did not take it.
    bool Press();
    // One mouse move (button held) to where the thumb stands at `value`.
    void MoveTo(int value);
    void Release();

  private:
    int PixelFor(int value) const;

    QSlider& s_;
    QPoint press_;
    QPoint last_;
    int clickOffset_ = 0;
};

}  // namespace zarn::bench
