// SPDX-License-Identifier: MIT
// The MIDI harness's controller: a second client of the system's MIDI (on
// Linux the ALSA sequencer), whose output is connected to the program's
// input as a user's aconnect would, sending control changes as a knob or a
// fader does.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zarn::bench {

class BenchController {
  public:
    virtual ~BenchController() = default;
    // Connects this controller's output to the port `portName` of the client
    // called `clientName`. The reason it failed, or empty.
    virtual std::string ConnectTo(const std::string& clientName, const std::string& portName) = 0;
    // Control changes (number, value) on `channel` (0-15), handed to the
    // system in one go, as a controller's pair of a 14-bit fader comes. False
    // when the system refused one (the program's input full, ...).
    virtual bool SendCc(int channel, const std::vector<std::pair<int, int>>& changes) = 0;
};

// This platform's; null with the reason in `error` when there is no MIDI.
std::unique_ptr<BenchController> OpenBenchController(const std::string& name, std::string& error);

}  // namespace zarn::bench
