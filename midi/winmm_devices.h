// SPDX-License-Identifier: MIT
// What the WinMM port decides without WinMM: its result codes in words, the
// inputs and outputs as endpoints, and which devices a --midi names. Pure, so
// that it is tested on every platform; midi_port_win.cpp asks WinMM.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "midi/midi_port.h"

namespace zarn {

// The MMRESULT codes named in words, with mmsystem.h's values (the Windows
// tests hold them against the header).
inline constexpr unsigned kMmError = 1;
inline constexpr unsigned kMmBadDeviceId = 2;
inline constexpr unsigned kMmNotEnabled = 3;
inline constexpr unsigned kMmAllocated = 4;
inline constexpr unsigned kMmNoDriver = 6;
inline constexpr unsigned kMmNoMem = 7;
inline constexpr unsigned kMmHandleBusy = 12;
inline constexpr unsigned kMidiNotReady = 67;
inline constexpr unsigned kMidiNoDevice = 68;

// What went wrong, as the end of a sentence about the device: "is in use by
// another program".
std::string MmResultWords(unsigned mmresult);
// "MIDI: nanoKONTROL2 is in use by another program.": what a failed open or
// write of `device` tells the status line's tooltip.
std::string MidiDeviceProblem(const std::string& device, unsigned mmresult);

// The system's MIDI devices by number, as midiInGetDevCaps and
// midiOutGetDevCaps name them.
struct TWinMidiDevices {
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
};

// The output that goes with input `input`: the one of the same name (the
// second of two same-named inputs pairs with the second such output).
std::optional<int> PairedOutput(const TWinMidiDevices& devices, int input);

// Every input as its number ("0"), with the output of its name; then every
// output that goes with no input, by its name (feedback only).
std::vector<TMidiEndpoint> WinMidiEndpoints(const TWinMidiDevices& devices);

// What Connect opens.
struct TWinMidiChoice {
    std::optional<int> input;
    std::optional<int> output;
    std::string name;
    bool operator==(const TWinMidiChoice&) const = default;
};

// `endpoint` is an input's number, or a device's name as listed (an input's
// first, else an output's). Nothing, and `why` a sentence, when it names none.
std::optional<TWinMidiChoice> ChooseWinMidiDevice(const TWinMidiDevices& devices,
                                                  const std::string& endpoint, std::string& why);

}  // namespace zarn
