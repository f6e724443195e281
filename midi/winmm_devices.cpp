// SPDX-License-Identifier: MIT
#include "midi/winmm_devices.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace zarn {
namespace {

// Works out from plain lists of names which devices a text means, and puts WinMM result codes into
// words. A device's position in its list is its number. Devices of the same name are told apart by
// rank: Rank counts an input's earlier namesakes, and NthNamed finds the output with as many
// before it. PairedOutput joins the two, and both WinMidiEndpoints and ChooseWinMidiDevice use it
// for inputs, so the listing and the choice pair alike.
struct TResultWords {
    unsigned code;
    const char* words;  // the rest of "MIDI: <device> ..."
};

constexpr TResultWords kResultWords[] = {
    {kMmAllocated, "is in use by another program"},
    {kMmBadDeviceId, "is no longer there (unplugged?)"},
    {kMmNotEnabled, "is switched off in its driver"},
    {kMmNoDriver, "has no driver"},
    {kMmNoMem, "could not be opened: out of memory"},
    {kMmHandleBusy, "is busy"},
    {kMidiNotReady, "is not ready"},
    {kMidiNoDevice, "is not there"},
    {kMmError, "failed"},
};

// How many of the names before `at` are the name at `at`.
int Rank(const std::vector<std::string>& names, int at) {
    // For the names A, B, A and `at` 2 this is 1. `at` must be a valid index.
    return static_cast<int>(std::count(names.begin(), names.begin() + at, names[at]));
}

std::optional<int> NthNamed(const std::vector<std::string>& names, const std::string& name,
                            int rank) {
    for (int i = 0; i < static_cast<int>(names.size()); ++i) {
        // The rank goes down only on a name that matches, so rank 1 passes the first match and
        // returns the second.
        if (names[i] == name && rank-- == 0) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<int> Number(const std::string& text) {
    int n = 0;
    const char* end = text.data() + text.size();
    // Four digits give at most 9999, so from_chars below cannot overflow and its result needs no
    // check. Texts such as "-1" or "12345" are treated as names.
    if (text.empty() || text.size() > 4 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::from_chars(text.data(), end, n);
    return n;
}

}  // namespace

std::string MmResultWords(unsigned mmresult) {
    const auto* found =
        std::find_if(std::begin(kResultWords), std::end(kResultWords),
                     [mmresult](const TResultWords& w) { return w.code == mmresult; });
    return found != std::end(kResultWords)
               ? found->words
               : "failed (WinMM error " + std::to_string(mmresult) + ")";
}

std::string MidiDeviceProblem(const std::string& device, unsigned mmresult) {
    return "MIDI: " + device + ' ' + MmResultWords(mmresult) + '.';
}

std::optional<int> PairedOutput(const TWinMidiDevices& devices, int input) {
    if (input < 0 || input >= static_cast<int>(devices.inputs.size())) {
        return std::nullopt;
    }
    return NthNamed(devices.outputs, devices.inputs[input], Rank(devices.inputs, input));
}

std::vector<TMidiEndpoint> WinMidiEndpoints(const TWinMidiDevices& devices) {
    std::vector<TMidiEndpoint> endpoints;
    std::vector<bool> paired(devices.outputs.size(), false);
    for (int i = 0; i < static_cast<int>(devices.inputs.size()); ++i) {
        const std::optional<int> output = PairedOutput(devices, i);
        if (output) {
            // Inputs of one name have different ranks, so no two of them claim the same output.
            paired[*output] = true;
        }
        endpoints.push_back({std::to_string(i), devices.inputs[i], true, output.has_value()});
    }
    for (std::size_t o = 0; o < devices.outputs.size(); ++o) {
        if (!paired[o]) {
            // The name serves as the id here, because a number would be read as an input's.
            endpoints.push_back({devices.outputs[o], devices.outputs[o], false, true});
        }
    }
    return endpoints;
}

std::optional<TWinMidiChoice> ChooseWinMidiDevice(const TWinMidiDevices& devices,
                                                  const std::string& endpoint, std::string& why) {
    const int inputs = static_cast<int>(devices.inputs.size());
    // A number is settled here: one out of range ends with an error and is not looked up as a
    // name. With three inputs, "3" gives "there are 3: 0 to 2".
    if (const std::optional<int> n = Number(endpoint)) {
        if (*n < inputs) {
            return TWinMidiChoice{*n, PairedOutput(devices, *n), devices.inputs[*n]};
        }
        const std::string there = inputs == 0   ? "there is none"
                                  : inputs == 1 ? "there is one: 0"
                                                : "there are " + std::to_string(inputs) +
                                                      ": 0 to " + std::to_string(inputs - 1);
        why = "MIDI: no MIDI input " + endpoint + " (" + there + ").";
        return std::nullopt;
    }
    // Rank 0 takes the first input of that name; a later namesake is reached by its number.
    if (const std::optional<int> in = NthNamed(devices.inputs, endpoint, 0)) {
        return TWinMidiChoice{*in, PairedOutput(devices, *in), endpoint};
    }
    if (const std::optional<int> out = NthNamed(devices.outputs, endpoint, 0)) {
        return TWinMidiChoice{std::nullopt, *out, endpoint};
    }
    why = "MIDI: no MIDI device named \"" + endpoint + "\" (--midi list lists them).";
    return std::nullopt;
}

}  // namespace zarn
