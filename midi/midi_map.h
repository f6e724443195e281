// SPDX-License-Identifier: MIT
// Which MIDI control drives which of the window's controls, and how a MIDI
// value becomes a control's value (ms, percent, on or off) and back. Pure.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "app/controls.h"
#include "midi/midi_message.h"

namespace zarn {

enum class TMidiInput { ControlChange, Note };

// One knob, fader, key or pad: a controller (CC) or a note on a channel.
struct TMidiBinding {
    TMidiInput input = TMidiInput::ControlChange;
    int channel = 0;  // 0-15
    int number = 0;   // 0-127
    bool operator==(const TMidiBinding&) const = default;
};

// A slider bound to CC 0-31 also reads CC number+32 on the same channel as
// its fine part (a 14-bit pair: 16,384 steps, so every one of 1,001 delay
// positions is reachable). Buttons never pair.
inline constexpr int kFinePairOffset = 32;
inline constexpr int kCoarseCcCount = 32;
std::optional<int> FineCc(TControl control, const TMidiBinding& binding);

// The highest value of a 7-bit and of a 14-bit control.
inline constexpr int kMidi7Max = 127;
inline constexpr int kMidi14Max = 16383;
// A button is on at this value or more (and a note-on is on).
inline constexpr int kButtonOnValue = 64;

// One binding per control at most, and one control per binding.
class TMidiMap {
  public:
    std::optional<TMidiBinding> Get(TControl control) const;
    // Binds `control`; a control that had the same binding loses it.
    void Bind(TControl control, const TMidiBinding& binding);
    void Forget(TControl control);
    // The control `message` moves, if any: its own binding, or the fine part
    // of a slider's pair. Note-offs come to the note's binding too.
    std::optional<TControl> ControlFor(const TMidiMessage& message) const;
    bool operator==(const TMidiMap&) const = default;

  private:
    std::array<std::optional<TMidiBinding>, kControlCount> FBindings{};
};

// On channel 1: CC 16 (fine 48) Delay 1, CC 17 (fine 49) Delay 2, CC 18 Wet,
// CC 20 Mute, CC 21 Move It !, CC 22 Reset.
TMidiMap DefaultMidiMap();

// A slider's value (delay ms 0-1000, wet percent 0-100, as the command
// language names them) from a MIDI value 0..midiMax, rounded to the nearest;
// and the MIDI value that sends it back.
int ControlValue(TControl slider, int midiValue, int midiMax);
int MidiValue(TControl slider, int value, int midiMax);

// "CC 16/48, channel 1", "CC 20, channel 1", "note 60, channel 10".
std::string BindingText(TControl control, const TMidiBinding& binding);

}  // namespace zarn
