// SPDX-License-Identifier: MIT
// The system's MIDI, one implementation per platform (the ALSA sequencer, WinMM,
// or none), picked by CMake, as the serial port's backends are. Runs on the GUI
// thread's event loop: every callback comes from it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zarn {

// Something a --midi can name: an ALSA client's port ("24:0") or a WinMM
// device (its number among the inputs).
struct TMidiEndpoint {
    std::string address;    // what --midi takes: "24:0"; "0" on Windows
    std::string name;       // "Virtual Raw MIDI 0-0", "nanoKONTROL2"
    bool readable = false;  // it sends MIDI the program can read
    bool writable = false;  // it takes the program's feedback
};

class TMidiPort {
  public:
    virtual ~TMidiPort() = default;

    // The program's own end: on ALSA the sequencer client "Zarn Delay Demo"
    // with an input and an output port that other programs and aconnect can
    // connect to; on Windows nothing until Connect. The reason it failed, or
    // empty.
    virtual std::string Open() = 0;
    virtual std::vector<TMidiEndpoint> List() = 0;
    // Connects the program to `endpoint` (an address, or a name as List gives
    // it) both ways where it can. The reason it failed (no such endpoint, held
    // by another program, ...), or empty.
    virtual std::string Connect(const std::string& endpoint) = 0;
    // Whole messages for every controller connected to the program's output.
    virtual void Send(const std::string& bytes) = 0;
    // One sentence for the status line's tooltip: "MIDI: connected to
    // nanoKONTROL2 (24:0)." or why not ("MIDI: device 0 (nanoKONTROL2) is
    // in use by another program.").
    virtual std::string State() const = 0;

    // A controller's bytes, as they came.
    std::function<void(const std::string& bytes)> OnReceive;
    // Something connected to the program's output (or Connect made it): it
    // should get every value now.
    std::function<void()> OnConnected;
    // State() changed.
    std::function<void()> OnStateChanged;
};

// This platform's MIDI.
std::unique_ptr<TMidiPort> MakeMidiPort();

}  // namespace zarn
