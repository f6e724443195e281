// SPDX-License-Identifier: MIT
// Where the controls of the two windows sit, in pixels at 96 dpi, for every
// face: the main window (client area 299 x 273) and the port dialog (178 x 107).
#pragma once

#include <array>

namespace zarn::layout {

struct TRect {
    int left;
    int top;
    int width;
    int height;

    constexpr int right() const { return left + width; }
    constexpr int bottom() const { return top + height; }
};

// The main window.
inline constexpr int kMainWidth = 299;
inline constexpr int kMainHeight = 273;
inline constexpr int kMainLeft = 0;
inline constexpr int kMainTop = 0;
inline constexpr int kMainFontPx = 11;  // Tahoma
inline constexpr TRect kReset{8, 8, 75, 25};
inline constexpr TRect kMute{89, 8, 75, 25};
inline constexpr TRect kMove{216, 8, 75, 25};
inline constexpr TRect kHdDel1{73, 61, 36, 13};
inline constexpr TRect kHdDel2{124, 61, 36, 13};
inline constexpr TRect kHdWet{201, 61, 20, 13};
inline constexpr TRect kDelay1{81, 80, 25, 150};
inline constexpr TRect kDelay2{130, 80, 25, 150};
inline constexpr TRect kWet{201, 80, 22, 150};
inline constexpr TRect kDel1{73, 232, 33, 13};
inline constexpr TRect kDel2{121, 232, 39, 13};
inline constexpr TRect kWetValue{192, 232, 31, 13};
// A value label is too narrow for "1000 ms" as designed; it may grow up to
// here (the next label, the window's edge).
inline constexpr int kDel1RightLimit = kDel2.left;
inline constexpr int kDel2RightLimit = kWetValue.left;
inline constexpr int kWetValueRightLimit = kMainWidth;
// Each slider's column, in TSlider's order: its heading, the slider, its value
// label and how far that may grow.
struct TSliderColumn {
    TRect heading;
    TRect slider;
    TRect value;
    int valueRightLimit;
};
inline constexpr std::array<TSliderColumn, 3> kSliderColumns = {{
    {kHdDel1, kDelay1, kDel1, kDel1RightLimit},
    {kHdDel2, kDelay2, kDel2, kDel2RightLimit},
    {kHdWet, kWet, kWetValue, kWetValueRightLimit},
}};
// The status line, in the free strip below the value labels that starts at
// kStatusTop, with the buttons' margin on both sides.
inline constexpr int kStatusTop = 248;
inline constexpr TRect kStatus{8, kStatusTop + 2, kMainWidth - 16, 18};

// The port dialog.
inline constexpr int kComSelectWidth = 178;
inline constexpr int kComSelectHeight = 107;
inline constexpr int kComSelectLeft = 373;
inline constexpr int kComSelectTop = 257;
inline constexpr int kComSelectFontPx = 11;  // MS Sans Serif
inline constexpr TRect kComPortLabel{8, 8, 57, 21};
inline constexpr TRect kBaudRateLabel{8, 40, 57, 21};
inline constexpr TRect kComPortList{80, 8, 89, 21};
inline constexpr TRect kBaudRateList{80, 40, 89, 21};
inline constexpr TRect kOk{8, 72, 75, 25};
inline constexpr TRect kCancel{96, 72, 75, 25};
// A window manager's title bar holds the dialog's title beside an icon and up
// to three buttons ("Sele... Port" at 178 px). Where the title bar is not the
// system's own (Qt under X11 or Wayland), the dialog is at least this much
// wider than its title in the title font; the lists and Cancel take the extra
// width, every other control stays where it is.
inline constexpr int kTitleBarReserve = 112;

// The port dialog `extra` pixels wider than designed: a list grows, Cancel
// moves, each keeping its margin to the right edge.
constexpr TRect WidenedList(const TRect& list, int extra) {
    return {list.left, list.top, list.width + extra, list.height};
}
constexpr TRect MovedCancel(int extra) {
    return {kCancel.left + extra, kCancel.top, kCancel.width, kCancel.height};
}

}  // namespace zarn::layout
