// SPDX-License-Identifier: MIT
#include "midi/midi_map.h"

#include <algorithm>
#include <cstdint>

#include "app/delay_engine.h"

namespace zarn {

namespace {

// Relies on TControl listing the buttons first, from 0, and the sliders after them.
bool IsSlider(TControl control) {
    return static_cast<int>(control) >= kButtonCount;
}

// The slider's own scale: delay ms, wet percent.
std::int64_t ControlMax(TControl slider) {
    return slider == TControl::Wet ? kWetSliderMax : kDelaySliderMax;
}

// a * b / c rounded to the nearest, halves up; all of them positive.
int Scaled(std::int64_t a, std::int64_t b, std::int64_t c) {
    // Adding half the divisor before the integer division does the rounding; doubling both sides
    // keeps that half whole when c is odd, such as 127.
    return static_cast<int>((2 * a * b + c) / (2 * c));
}

}  // namespace

// Coarse numbers 0-31 give 32-63, so a slider on CC 16 also reads CC 48; a slider on CC 40, a
// button or a note gets none.
std::optional<int> FineCc(TControl control, const TMidiBinding& binding) {
    if (!IsSlider(control) || binding.input != TMidiInput::ControlChange || binding.number < 0 ||
        binding.number >= kCoarseCcCount) {
        return std::nullopt;
    }
    return binding.number + kFinePairOffset;
}

std::optional<TMidiBinding> TMidiMap::Get(TControl control) const {
    return FBindings[static_cast<std::size_t>(control)];
}

void TMidiMap::Bind(TControl control, const TMidiBinding& binding) {
    // Clearing comes before storing, which also makes binding a control again to what it already
    // has harmless.
    for (auto& other : FBindings) {
        if (other == binding) {
            other.reset();
        }
    }
    FBindings[static_cast<std::size_t>(control)] = binding;
}

void TMidiMap::Forget(TControl control) {
    FBindings[static_cast<std::size_t>(control)].reset();
}

// Two passes over the map: exact bindings first, then fine parts. With Delay 1 on CC 16 and Mute
// on CC 48 of the same channel, CC 48 moves Mute.
std::optional<TControl> TMidiMap::ControlFor(const TMidiMessage& message) const {
    const TMidiInput input =
        message.kind == TMidiKind::ControlChange ? TMidiInput::ControlChange : TMidiInput::Note;
    const TMidiBinding wanted{input, message.channel, message.number};
    // A control's own binding comes before another slider's fine part.
    for (int c = 0; c < kControlCount; ++c) {
        if (FBindings[static_cast<std::size_t>(c)] == wanted) {
            return static_cast<TControl>(c);
        }
    }
    if (input != TMidiInput::ControlChange) {
        return std::nullopt;
    }
    for (int c = 0; c < kControlCount; ++c) {
        const auto& b = FBindings[static_cast<std::size_t>(c)];
        if (b && b->channel == message.channel &&
            FineCc(static_cast<TControl>(c), *b) == message.number) {
            return static_cast<TControl>(c);
        }
    }
    return std::nullopt;
}

TMidiMap DefaultMidiMap() {
    constexpr int kChannel1 = 0;
    TMidiMap map;
    const std::pair<TControl, int> defaults[] = {{TControl::Delay1, 16}, {TControl::Delay2, 17},
                                                 {TControl::Wet, 18},    {TControl::Mute, 20},
                                                 {TControl::Move, 21},   {TControl::Reset, 22}};
    for (const auto& [control, cc] : defaults) {
        map.Bind(control, {TMidiInput::ControlChange, kChannel1, cc});
    }
    return map;
}

// Out-of-range input is clamped to the ends. For Wet, 64 of 127 is 50.39 percent and becomes 50.
int ControlValue(TControl slider, int midiValue, int midiMax) {
    return Scaled(std::clamp(midiValue, 0, midiMax), ControlMax(slider), midiMax);
}

// The inverse of ControlValue() up to rounding: Wet at 50 is 63.5 of 127 and goes out as 64, which
// reads back as 50.
int MidiValue(TControl slider, int value, int midiMax) {
    const std::int64_t max = ControlMax(slider);
    return Scaled(std::clamp<std::int64_t>(value, 0, max), midiMax, max);
}

std::string BindingText(TControl control, const TMidiBinding& binding) {
    std::string text = binding.input == TMidiInput::Note ? "note " : "CC ";
    text += std::to_string(binding.number);
    if (const auto fine = FineCc(control, binding)) {
        text += '/' + std::to_string(*fine);
    }
    // Channels are stored as 0-15 but shown as 1-16.
    return text + ", channel " + std::to_string(binding.channel + 1);
}

}  // namespace zarn
