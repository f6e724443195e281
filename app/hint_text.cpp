// SPDX-License-Identifier: MIT
#include "app/hint_text.h"

#include "app/delay_engine.h"

namespace zarn {

// Slider positions count down from the maximum, so 625 reads "375 ms". The position is not clamped
// here.
std::string DelayText(int position) {
    return std::to_string(kDelaySliderMax - position) + " ms";
}

std::string WetText(int position) {
    return std::to_string(kWetSliderMax - position) + " %";
}

namespace {

// "Reset (Alt+R): what it does".
std::string ButtonHint(const char* caption, const char* key, const char* what) {
    return std::string(caption) + " (" + key + "): " + what;
}

// Runs the position through the same conversions that feed SetDelay, so the sample count shown
// matches what the engine stores: 625 gives "375 ms" and 18000 samples.
std::string DelayHint(const char* name, int line, int position) {
    return std::string(name) + ": delay of line " + std::to_string(line) + ", " +
           DelayText(position) + ", sent as " +
           std::to_string(DelaySamples(DelaySliderSeconds(position))) +
           " samples (48,000 a second). Up for more delay.";
}

// Uses the engine's own conversion as well: position 75 gives "25 %" and 4194304.
std::string WetHint(int position) {
    return std::string(kWetName) + ": share of the delayed signal, " + WetText(position) +
           ", sent as " + std::to_string(WetLevel(WetSliderFraction(position))) +
           " / 16777216 (2^24). Up for more.";
}

std::string BareHintText(TControl control, const THintFacts& f) {
    const auto position = [&f](TSlider slider) {
        // The enum value is the array index, so the order of f.positions must follow TSlider.
        return f.positions[static_cast<std::size_t>(slider)];
    };
    switch (control) {
        case TControl::Reset:
            return ButtonHint(
                kResetCaption, kResetKey,
                f.connected ? "loads the program, both delay lines and the wet level again"
                            : "asks for the board's port, then sets the board up as at start");
        case TControl::Mute:
            // The two toggles pick caption and text by current state, naming what the next press
            // does: a muted board gets the Unmute hint.
            return f.muted ? ButtonHint(kUnmuteCaption, kMuteKey, "the board's output plays again")
                           : ButtonHint(kMuteCaption, kMuteKey, "silences the board's output");
        case TControl::Move:
            return f.moving ? ButtonHint(kStopCaption, kMoveKey,
                                         "ends the sweep; the board keeps its last delays until a "
                                         "delay slider moves")
                            : ButtonHint(kMoveCaption, kMoveKey,
                                         "both delays sweep against each other, a sample every "
                                         "10 ms");
        // The figures come from the slider position even while f.moving is set, so they don't
        // follow the sweep.
        case TControl::Delay1:
            return DelayHint(kDelay1Name, 1, position(TSlider::Delay1));
        case TControl::Delay2:
            return DelayHint(kDelay2Name, 2, position(TSlider::Delay2));
        case TControl::Wet:
            // Leaves the switch for the return below, which gives the function a result on every
            // path.
            break;
    }
    return WetHint(position(TSlider::Wet));
}

}  // namespace

// Builds the state-dependent hint first, then appends the control's note after a space. An empty
// note adds nothing, not even the space. Notes are looked up by the control's enum value, so their
// order must match TControl.
std::string HintText(TControl control, const THintFacts& f) {
    std::string text = BareHintText(control, f);
    const std::string& note = f.notes[static_cast<std::size_t>(control)];
    if (!note.empty()) {
        text += ' ' + note;
    }
    return text;
}

}  // namespace zarn
