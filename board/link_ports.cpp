// SPDX-License-Identifier: MIT
#include "board/link_ports.h"

namespace zarn {

// Passes each call straight on to the matching serial port function, adding no state or checks of
// its own.
std::string ListLinkPorts(std::vector<TComPortRefusal>& refused) {
    return ListComPorts(refused);
}

std::string LinkPortDevice(std::uint8_t port) {
    return ComPortDevice(port);
}

void SetLinkPortOverride(const std::string& device) {
    SetComPortOverride(device);
}

bool LinkPortOverridden() {
    return ComPortOverridden();
}

}  // namespace zarn
