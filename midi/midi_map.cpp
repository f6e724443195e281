// SPDX-License-Identifier: MIT
#include "midi_map.h"

namespace zarn {

std::optional<int> FineCc(TControl, const TMidiBinding&) {
    return std::nullopt;
}

std::optional<TMidiBinding> TMidiMap::Get(TControl control) const {
    return FBindings[static_cast<std::size_t>(control)];
}

void TMidiMap::Bind(TControl control, const TMidiBinding& binding) {
    FBindings[static_cast<std::size_t>(control)] = binding;
}

void TMidiMap::Forget(TControl control) {
    FBindings[static_cast<std::size_t>(control)].reset();
}

std::optional<TControl> TMidiMap::ControlFor(const TMidiMessage&) const {
    return std::nullopt;
}

TMidiMap DefaultMidiMap() {
    return {};
}

int ControlValue(TControl, int, int) {
    return 0;
}

int MidiValue(TControl, int, int) {
    return 0;
}

std::string BindingText(TControl, const TMidiBinding&) {
    return {};
}

}  // namespace zarn
