// SPDX-License-Identifier: MIT
#include "midi_link.h"

#include "midi_port.h"

namespace zarn {

struct TMidiLink::Impl {
    Impl(TDelayController& c, std::unique_ptr<TMidiPort> p)
        : port(p ? std::move(p) : MakeMidiPort()),
          hub(c, [this](const std::string& bytes) { port->Send(bytes); }) {}
    std::unique_ptr<TMidiPort> port;
    TMidiHub hub;
};

TMidiLink::TMidiLink(TDelayController& controller, std::unique_ptr<TMidiPort> port,
                     std::optional<std::string>)
    : d(std::make_unique<Impl>(controller, std::move(port))) {}

TMidiLink::~TMidiLink() = default;

void TMidiLink::Start(const std::optional<std::string>&, std::ostream&) {}

TMidiHub& TMidiLink::Hub() {
    return d->hub;
}

const TMidiPort& TMidiLink::Port() const {
    return *d->port;
}

int ListMidi(TMidiPort&, std::ostream&, std::ostream&) {
    return 0;
}

}  // namespace zarn
