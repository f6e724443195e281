// SPDX-License-Identifier: MIT
// Board-link byte streams for the simulator's tests, built from the link's
// grammar (the shared test wire format) and the codec line rules here,
// independently of the program's code.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

// Its frame markers are inline variables: included here, they are initialised
// before any test table built from these functions.
#include "tests/support/wire_format.h"

namespace zarn::sim::test {

constexpr std::uint8_t kAddress = 0xF1;

// "1B 00 F1" -> bytes.
std::string Hex(const std::string& text);
std::string Bytes(std::initializer_list<int> bytes);

// 0x1B doubled.
std::string Escape(const std::string& payload);
// 1B 00, each piece escaped, 1B 01.
std::string Frame(const std::vector<std::string>& pieces);
std::string Word(std::uint32_t v);  // little endian
std::string Burst(std::uint16_t address, const std::vector<std::uint32_t>& words);
std::string Parameter(std::uint8_t index, std::uint32_t value);  // two frames
std::string Mute(bool on);
// The two delay words and the wet level, as the program's update sends them.
std::string Update(std::uint32_t delay1, std::uint32_t delay2, std::uint32_t wet);

// Line states of one register write: select low, 16 bits MSB first clocked on
// rising edges, select high; starts and ends at rest (0xC).
std::vector<std::uint8_t> RegisterWriteStates(int codec, int reg, int value);
// 1B, 0x80 | state ..., 04.
std::string CodecRun(const std::vector<std::uint8_t>& states);

// A recording as docs/recording.md describes it, built here byte by byte:
// chunks of (microseconds, bytes).
std::string Recording(std::int64_t wall_us,
                      const std::vector<std::pair<std::uint64_t, std::string>>& chunks,
                      std::uint32_t version = 1);

}  // namespace zarn::sim::test
