// SPDX-License-Identifier: MIT
// What the program keeps of MIDI between runs, as the JSON of the settings
// file. Pure: the file itself is settings/settings_file's.
#pragma once

#include <string>
#include <string_view>

#include "midi/midi_map.h"

namespace zarn {

struct TMidiSettings {
    TMidiMap map = DefaultMidiMap();
    // A knob out of step with its control moves nothing until it comes near
    // the control's value or crosses it; off for motorised faders, which the
    // feedback moves to the control's value.
    bool pickup = true;
    bool operator==(const TMidiSettings&) const = default;
};

struct TMidiSettingsRead {
    TMidiSettings settings;  // the defaults where the text is broken
    std::string problem;     // why the text was not taken; empty when it was
};

// The settings file's whole text; MIDI is its "midi" object. A control
// missing from the text keeps its default binding; one given as
// null has none (it was forgotten).
TMidiSettingsRead ParseMidiSettings(std::string_view json);
std::string MidiSettingsJson(const TMidiSettings& settings);

}  // namespace zarn
