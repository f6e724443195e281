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

// A path's parts, split at its last slash. PathFolder: the folder that holds
// it ("." for a bare name, "/" at the root); PathLead: all up to and with
// that slash (empty for a bare name), to put another name in its place;
// PathName: the last part.
std::string PathFolder(const std::string& path);
std::string PathLead(const std::string& path);
std::string PathName(const std::string& path);

}  // namespace zarn::sim
