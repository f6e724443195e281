// SPDX-License-Identifier: MIT
#include "midi_settings.h"

namespace zarn {

TMidiSettingsRead ParseMidiSettings(std::string_view) {
    return {};
}

std::string MidiSettingsJson(const TMidiSettings&) {
    return {};
}

}  // namespace zarn
