// SPDX-License-Identifier: MIT
#include "midi/midi_settings.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "control/command_language.h"

namespace zarn {

namespace {

using nlohmann::json;
// The file keeps the order it is written in: pickup, then the bindings in
// the command language's order.
using Out = nlohmann::ordered_json;

// Turns the settings file's JSON text into MIDI settings and back. ParseMidiSettings hands the
// parsed tree to ReadSettings, which starts from the defaults and lays the file's values over
// them, with ReadBinding and Member checking one binding and one integer. A failed check throws
// TBroken, and ParseMidiSettings then returns the default settings with the problem text, so a
// broken file is not half applied. MidiSettingsJson writes the same keys. Channels count from 1 to
// 16 in the file and from 0 to 15 in TMidiBinding.
constexpr int kChannels = 16;

const char* const kMidiKey = "midi";
const char* const kPickupKey = "pickup";
const char* const kBindingsKey = "bindings";
const char* const kCcKey = "cc";
const char* const kNoteKey = "note";
const char* const kChannelKey = "channel";

// The controls in the command language's order.
constexpr TControl kControls[] = {TControl::Delay1, TControl::Delay2, TControl::Wet,
                                  TControl::Mute,   TControl::Move,   TControl::Reset};

// As the command language names them: its values, and Reset's verb.
std::string NameOf(TControl control) {
    switch (control) {
        case TControl::Delay1:
            return ValueName(TValue::Delay1);
        case TControl::Delay2:
            return ValueName(TValue::Delay2);
        case TControl::Wet:
            return ValueName(TValue::Wet);
        case TControl::Mute:
            return ValueName(TValue::Mute);
        // The two enums differ here: Move goes under the name of the value Sweep.
        case TControl::Move:
            return ValueName(TValue::Sweep);
        case TControl::Reset:
            break;
    }
    return "reset";
}

struct TBroken {
    std::string problem;
};

// An integer member `key` of `j` from `low` to `high`, or none when absent.
std::optional<int> Member(const json& j, const char* key, int low, int high,
                          const std::string& where) {
    const auto it = j.find(key);
    if (it == j.end()) {
        return std::nullopt;
    }
    // The type is tested first, since get() on a string would throw a json error that
    // ParseMidiSettings does not catch; 7.0 is refused as well. The range is tested in 64 bits, so
    // 4294967297 is refused instead of being cut down to 1.
    if (!it->is_number_integer() || it->get<std::int64_t>() < low ||
        it->get<std::int64_t>() > high) {
        throw TBroken{where + "." + key + " must be " + std::to_string(low) + " to " +
                      std::to_string(high)};
    }
    return static_cast<int>(it->get<std::int64_t>());
}

std::optional<TMidiBinding> ReadBinding(TControl control, const json& j, const std::string& where) {
    if (j.is_null()) {
        return std::nullopt;
    }
    if (!j.is_object()) {
        throw TBroken{where + " must be an object or null"};
    }
    const auto cc = Member(j, kCcKey, 0, kMidi7Max, where);
    const auto note = Member(j, kNoteKey, 0, kMidi7Max, where);
    const auto channel = Member(j, kChannelKey, 1, kChannels, where);
    // Equal means both are there or neither is, so past this point exactly one holds a value.
    if (cc.has_value() == note.has_value()) {
        throw TBroken{where + " needs either cc or note"};
    }
    // Controls numbered from kButtonCount up count as sliders, so the enum's order matters here.
    if (note && static_cast<int>(control) >= kButtonCount) {
        throw TBroken{where + " is a slider: it takes a cc, not a note"};
    }
    // Channel 10 in the file is kept as 9; a missing channel means 1 and is kept as 0.
    return TMidiBinding{cc ? TMidiInput::ControlChange : TMidiInput::Note, channel.value_or(1) - 1,
                        cc ? *cc : *note};
}

TMidiSettings ReadSettings(const json& file) {
    TMidiSettings s;
    if (!file.is_object()) {
        throw TBroken{"the file must hold a JSON object"};
    }
    const auto midi = file.find(kMidiKey);
    if (midi == file.end()) {
        return s;
    }
    if (!midi->is_object()) {
        throw TBroken{"midi must be an object"};
    }
    if (const auto pickup = midi->find(kPickupKey); pickup != midi->end()) {
        if (!pickup->is_boolean()) {
            throw TBroken{"pickup must be true or false"};
        }
        s.pickup = pickup->get<bool>();
    }
    const auto bindings = midi->find(kBindingsKey);
    if (bindings == midi->end()) {
        return s;
    }
    if (!bindings->is_object()) {
        throw TBroken{"bindings must be an object"};
    }
    // A binding the file gives takes it from a default; two the file gives
    // that are the same cannot both stand.
    TMidiMap given;
    // Walks the known controls and not the file's keys, so an unknown key under bindings is passed
    // over without an error.
    for (const TControl control : kControls) {
        const std::string name = NameOf(control);
        const auto it = bindings->find(name);
        if (it == bindings->end()) {
            continue;
        }
        const std::string where = std::string(kBindingsKey) + "." + name;
        const auto binding = ReadBinding(control, *it, where);
        if (!binding) {
            s.map.Forget(control);
            continue;
        }
        // The search is in `given` because s.map still holds defaults, and meeting one of those is
        // no conflict. `binding` has a value here, so a control without one does not match.
        for (const TControl other : kControls) {
            if (given.Get(other) == binding) {
                throw TBroken{where + " is the same as " + kBindingsKey + "." + NameOf(other)};
            }
        }
        given.Bind(control, *binding);
        s.map.Bind(control, *binding);
    }
    return s;
}

}  // namespace

TMidiSettingsRead ParseMidiSettings(std::string_view text) {
    try {
        // Empty text is a parse error too and ends in the first catch.
        return {ReadSettings(json::parse(text)), {}};
    } catch (const json::parse_error& e) {
        return {{}, "not JSON (at byte " + std::to_string(e.byte) + ")"};
    } catch (const TBroken& broken) {
        return {{}, broken.problem};
    }
}

std::string MidiSettingsJson(const TMidiSettings& settings) {
    Out bindings = Out::object();
    for (const TControl control : kControls) {
        // The lookup creates the entry as null, and it stays null for a control without a binding.
        // ReadBinding takes that null as forgotten, while a left-out key would bring the default
        // back.
        Out& entry = bindings[NameOf(control)];
        if (const auto b = settings.map.Get(control)) {
            entry[b->input == TMidiInput::Note ? kNoteKey : kCcKey] = b->number;
            entry[kChannelKey] = b->channel + 1;
        }
    }
    Out midi = Out::object();
    midi[kPickupKey] = settings.pickup;
    midi[kBindingsKey] = std::move(bindings);
    Out file = Out::object();
    file[kMidiKey] = std::move(midi);
    return file.dump(2) + "\n";
}

}  // namespace zarn
