// SPDX-License-Identifier: MIT
// Small text helpers shared by the simulator's units.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace zarn::sim {

// printf into a std::string.
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "1B 00 F1 ..." with a space between bytes.
std::string HexBytes(std::string_view bytes);

// Any bytes as printable UTF-8 text: well-formed characters stay, and a
// control character, a byte of no valid character, a surrogate or a
// non-character becomes \xHH for each of its bytes.
std::string PrintableText(std::string_view bytes);

// "zarn-board-sim: MESSAGE" as one line on `to`, printable: a file name's
// newline or escape sequence never reaches the terminal as it is.
void Say(std::FILE* to, std::string_view message);

}  // namespace zarn::sim
