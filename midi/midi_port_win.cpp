// SPDX-License-Identifier: MIT
#include "midi_port.h"

namespace zarn {

namespace {

class TNoMidiPort final : public TMidiPort {
  public:
    std::string Open() override { return "MIDI is not built yet"; }
    std::vector<TMidiEndpoint> List() override { return {}; }
    std::string Connect(const std::string&) override { return "MIDI is not built yet"; }
    void Send(const std::string&) override {}
    std::string State() const override { return {}; }
};

}  // namespace

std::unique_ptr<TMidiPort> MakeMidiPort() {
    return std::make_unique<TNoMidiPort>();
}

}  // namespace zarn
