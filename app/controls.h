// SPDX-License-Identifier: MIT
// The main window's controls as the controller names them, their captions,
// keys and names, the window's title, and the table each window keeps from
// them to its widgets.
#pragma once

#include <array>
#include <cstddef>
#include <optional>

namespace zarn {

inline constexpr const char* kMainCaption = "Zarn Delay Demo";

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
inline constexpr std::array<TControl, kControlCount> kAllControls = {
    TControl::Reset,  TControl::Mute,   TControl::Move,
    TControl::Delay1, TControl::Delay2, TControl::Wet};

// The buttons' keyboard shortcuts, in the form QKeySequence reads and the
// tooltips show; the captions themselves stay as they are.
inline constexpr const char* kResetKey = "Alt+R";
inline constexpr const char* kMuteKey = "Alt+M";
inline constexpr const char* kMoveKey = "Alt+I";

// What a screen reader calls each slider.
inline constexpr const char* kDelay1Name = "Delay 1";
inline constexpr const char* kDelay2Name = "Delay 2";
inline constexpr const char* kWetName = "Wet";

// Each control by what the user calls it, in TControl's order: a button by
// its caption at start, a slider by its name.
inline constexpr std::array<const char*, kControlCount> kControlNames = {
    kResetCaption, kMuteCaption, kMoveCaption, kDelay1Name, kDelay2Name, kWetName};

// A control added to TControl without a name or a place in kAllControls
// does not compile.
constexpr bool EveryControlListed() {
    for (std::size_t i = 0; i < kAllControls.size(); ++i) {
        if (kControlNames[i] == nullptr || kAllControls[i] != static_cast<TControl>(i)) {
            return false;
        }
    }
    return true;
}
static_assert(EveryControlListed());

constexpr const char* ControlName(TControl control) {
    return kControlNames[static_cast<std::size_t>(control)];
}

// The heading above a slider is its name.
constexpr const char* SliderHeading(TSlider slider) {
    return ControlName(SliderControl(slider));
}

// A window's widgets by control: the one way from the enums to a widget, and
// back from a widget to its control. Beside its slider each column has a
// heading above and a value label below.
template <class Widget>
class TControlTable {
  public:
    void Set(TControl control, Widget widget) { FControls[Index(control)] = widget; }
    void SetHeading(TSlider slider, Widget widget) { FHeadings[Index(slider)] = widget; }
    void SetValueLabel(TSlider slider, Widget widget) { FValues[Index(slider)] = widget; }

    Widget operator[](TControl control) const { return FControls[Index(control)]; }
    Widget operator[](TSlider slider) const { return (*this)[SliderControl(slider)]; }
    Widget Heading(TSlider slider) const { return FHeadings[Index(slider)]; }
    Widget ValueLabel(TSlider slider) const { return FValues[Index(slider)]; }

    // The control `widget` is; none for any other widget, or none at all.
    template <class Other>
    std::optional<TControl> ControlOf(const Other& widget) const {
        for (std::size_t i = 0; widget != nullptr && i < FControls.size(); ++i) {
            if (FControls[i] == widget) {
                return static_cast<TControl>(i);
            }
        }
        return std::nullopt;
    }
    // The slider `widget` is; none for any other widget.
    template <class Other>
    std::optional<TSlider> SliderOf(const Other& widget) const {
        for (TSlider slider : kSliders) {
            if (widget != nullptr && (*this)[slider] == widget) {
                return slider;
            }
        }
        return std::nullopt;
    }

  private:
    static constexpr std::size_t Index(TControl control) {
        return static_cast<std::size_t>(control);
    }
    static constexpr std::size_t Index(TSlider slider) { return static_cast<std::size_t>(slider); }

    std::array<Widget, kControlCount> FControls{};
    std::array<Widget, kSliderCount> FHeadings{};
    std::array<Widget, kSliderCount> FValues{};
};

}  // namespace zarn
