// SPDX-License-Identifier: MIT
// The ports the link can open, for the port dialogs and the command line:
// which of the listed ones open right now, the device each stands for, and
// --port's device in place of the table. Over serial's port functions, so
// that nothing above board/ calls those.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "serial/simple232.h"

namespace zarn {

// The listed ports that open now ("1,3,4"), and in `refused` those that are
// there but would not open, with why.
std::string ListLinkPorts(std::vector<TComPortRefusal>& refused);
// The device COM<port> stands for here; empty when there is none.
std::string LinkPortDevice(std::uint8_t port);
// Makes `device` COM1, the only port, for the rest of the run; empty undoes it.
void SetLinkPortOverride(const std::string& device);
bool LinkPortOverridden();

}  // namespace zarn
