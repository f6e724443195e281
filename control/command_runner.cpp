// SPDX-License-Identifier: MIT
#include "control/command_runner.h"

#include <cstdint>

#include "app/delay_controller.h"
#include "app/delay_engine.h"

namespace zarn {

namespace {

// Carries a parsed board command to the controller, returning nothing on success or the reason for
// a refusal. Start-up is checked before any verb, then each verb calls its own entry point with
// the caller's source. Values other than the two delays map to the Wet slider, which relies on
// ParseSet letting only those three through.
TSlider SliderOf(TValue value) {
    return value == TValue::Delay1   ? TSlider::Delay1
           : value == TValue::Delay2 ? TSlider::Delay2
                                     : TSlider::Wet;
}

}  // namespace

// Keep in step with the switch in RunBoardCommand, whose default does nothing yet reports success.
bool ActsOnBoard(TVerb verb) {
    return verb == TVerb::Set || verb == TVerb::Mute || verb == TVerb::Sweep ||
           verb == TVerb::Reset;
}

std::optional<std::string> RunBoardCommand(TDelayController& controller, const TCommand& c,
                                           TChangeSource source) {
    if (!controller.StartedUp()) {
        return kStartingUpReason;
    }
    switch (c.verb) {
        case TVerb::Set: {
            const TSlider slider = SliderOf(*c.value);
            if (slider != TSlider::Wet && controller.Moving()) {
                return std::string(ValueName(*c.value)) +
                       " cannot be set while the sweep runs (sweep off first)";
            }
            // The slider runs opposite to the amount: 0 gives the slider's maximum, and an amount
            // equal to that maximum gives 0.
            const std::int64_t max = slider == TSlider::Wet ? kWetSliderMax : kDelaySliderMax;
            controller.CommandSlider(slider, static_cast<int>(max - c.amount), source);
            break;
        }
        case TVerb::Mute:
            controller.CommandMute(c.on, source);
            break;
        case TVerb::Sweep:
            controller.CommandSweep(c.on, source);
            break;
        case TVerb::Reset:
            if (!controller.CommandReset(source)) {
                return "no port open: reset needs the board connected";
            }
            break;
        default:
            break;
    }
    return std::nullopt;
}

}  // namespace zarn
