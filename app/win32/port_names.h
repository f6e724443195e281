// SPDX-License-Identifier: MIT
// What Windows calls the device behind a COM port, for the port list's
// tooltips, and the ports above COM9, which the list does not offer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zarn {

// The dialog lists up to kLastListedPort (serial/simple232.h); Windows
// numbers ports up to COM256.
inline constexpr int kHighestComPort = 256;

// The device's friendly name from the system's device list, e.g. "USB Serial
// Port (COM5)"; where it has none, the device path ("\\.\COM5").
std::string PortDeviceName(std::uint8_t port);

// The port number in "COM12", "com12" or "\\.\COM12"; 0 for anything else,
// and for a number outside 1 to kHighestComPort.
int ComPortNumber(const std::string& name);
// The path CreateFile opens COM<port> by, above COM9 too: "\\.\COM12".
std::string ComPortPath(int port);
// Windows has a device named COM<port> right now, open or not.
bool ComPortExists(int port);
// The ports above kLastListedPort that exist right now, rising.
std::vector<int> HigherComPorts();

}  // namespace zarn
