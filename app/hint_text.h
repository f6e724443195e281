// SPDX-License-Identifier: MIT
// The words on and around the main window's controls: the value labels' texts
// and each control's tooltip, composed from explicit facts so that every
// window says the same.
#pragma once

#include <array>
#include <string>

#include "app/controls.h"

namespace zarn {

// A value label's text for a slider position: "375 ms", "25 %".
std::string DelayText(int position);
std::string WetText(int position);

// What the tooltips are made from.
struct THintFacts {
    bool connected = false;  // a port is open: Reset reloads rather than asks
    bool muted = false;
    bool moving = false;
    std::array<int, kSliderCount> positions{};  // by TSlider
    // A sentence each tooltip ends with, by TControl; empty for none.
    std::array<std::string, kControlCount> notes{};
};

// A control's tooltip: what it does, its key, the exact value a slider sends,
// and its note.
std::string HintText(TControl control, const THintFacts& facts);

}  // namespace zarn
