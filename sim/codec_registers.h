// SPDX-License-Identifier: MIT
// Register meanings of the board's codecs (7-bit register, 9-bit value; the
// register map of the WM8731 / TLV320AIC23 family), in words for the monitor.
#pragma once

#include <string>

namespace zarn::sim {

inline constexpr int kCodecResetRegister = 15;

// "line-in volume L", "digital interface", ...; "register 12" for unknown ones.
std::string CodecRegisterName(int reg);
// The fields of a value in words: "master, I2S, 20-bit, ..."; empty when the
// register has no known meaning.
std::string DescribeCodecValue(int reg, int value);

}  // namespace zarn::sim
