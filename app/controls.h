// SPDX-License-Identifier: MIT
// The main window's controls as the controller names them, their captions,
// keys and names, and the table each window keeps from them to its widgets.
#pragma once

#include <array>
#include <optional>

namespace zarn {

inline constexpr const char* kResetCaption = "Reset";
inline constexpr const char* kMuteCaption = "Mute";
inline constexpr const char* kUnmuteCaption = "Unmute";
inline constexpr const char* kMoveCaption = "Move It !";
inline constexpr const char* kStopCaption = "Stop";

// The three sliders, in tab order; Wet stays last.
enum class TSlider { Delay1, Delay2, Wet };
inline constexpr int kSliderCount = static_cast<int>(TSlider::Wet) + 1;

// The controls that carry a tooltip: the three buttons, then the sliders in
// TSlider's order.
enum class TControl { Reset, Mute, Move, Delay1, Delay2, Wet };
inline constexpr int kButtonCount = static_cast<int>(TControl::Move) + 1;
inline constexpr int kControlCount = kButtonCount + kSliderCount;

constexpr TControl SliderControl(TSlider slider) {
    return static_cast<TControl>(kButtonCount + static_cast<int>(slider));
}
static_assert(SliderControl(TSlider::Delay1) == TControl::Delay1);
static_assert(SliderControl(TSlider::Wet) == TControl::Wet);

inline constexpr std::array<TSlider, kSliderCount> kSliders = {TSlider::Delay1, TSlider::Delay2,
                                                               TSlider::Wet};

// The buttons' keyboard shortcuts, in the form QKeySequence reads and the
// tooltips show; the captions themselves stay as they are.
inline constexpr const char* kResetKey = "Alt+R";
inline constexpr const char* kMuteKey = "Alt+M";
inline constexpr const char* kMoveKey = "Alt+I";

// What a screen reader calls each slider.
inline constexpr const char* kDelay1Name = "Delay 1";
inline constexpr const char* kDelay2Name = "Delay 2";
inline constexpr const char* kWetName = "Wet";

// A window's widgets by control: the one way from the enums to a widget, and
// back from a slider's widget to its slider.
template <class Widget>
class TControlTable {
  public:
    void Set(TControl control, Widget widget) { FWidgets[static_cast<int>(control)] = widget; }
    Widget operator[](TControl control) const { return FWidgets[static_cast<int>(control)]; }
    Widget operator[](TSlider slider) const { return (*this)[SliderControl(slider)]; }
    // The slider `widget` is; none for any other widget.
    template <class Other>
    std::optional<TSlider> SliderOf(const Other& widget) const {
        for (TSlider slider : kSliders) {
            if ((*this)[slider] == widget) {
                return slider;
            }
        }
        return std::nullopt;
    }

  private:
    std::array<Widget, kControlCount> FWidgets{};
};

}  // namespace zarn
