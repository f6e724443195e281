// What Windows calls the device behind a COM port, for the port list's tooltips.
#pragma once

#include <cstdint>
#include <string>

namespace zarn {

// The device's friendly name from the system's device list, e.g. "USB Serial
// Port (COM5)"; where it has none, the device path ("\\.\COM5").
std::string PortDeviceName(std::uint8_t port);

}  // namespace zarn
