// SPDX-License-Identifier: MIT
// The board's wire format written out for the tests, from the frame and codec
// run grammar, independently of the code under test: expected write lists (one
// entry per write the program makes) and whole streams.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::test {

using Writes = std::vector<std::string>;

std::string Bytes(std::initializer_list<int> values);
// "1B 00 F1": two upper-case digits a byte, spaced.
std::string ToHex(const std::string& bytes);
std::vector<std::string> ToHex(const Writes& writes);
// The reverse: "1B 00 F1" (or "1b00f1") -> the three bytes; spaces are ignored.
std::string FromHex(std::string_view text);
std::string Joined(const Writes& writes);
Writes Append(Writes a, const Writes& b);

namespace wire {

inline constexpr int kAddress = 0xF1;

// 0x1B doubled.
std::string Escaped(const std::string& payload);
std::string Le32(std::uint32_t v);

// Inline: a test table built during static initialisation in a file that
// includes this header is initialised after them.
inline const std::string kStart{"\x1B\x00", 2};
inline const std::string kEnd{"\x1B\x01", 2};

// BeginWrite(address), one WriteWord per word, EndWrite: one write per call.
void Burst(Writes& w, std::uint16_t address, const std::vector<std::uint32_t>& words);
// Two one-word bursts, the value to 0x2000, then the load word to 0x2020; each
// frame carries header and word as one payload, a single write.
void Parameter(Writes& w, std::uint8_t index, std::uint32_t value);
Writes UpdateDelays(std::uint32_t d1, std::uint32_t d2, std::uint32_t wet);
inline constexpr std::size_t kUpdateDelaysWrites = 14;
Writes ProgramLoad(const std::vector<std::uint32_t>& program, std::uint32_t d1, std::uint32_t d2,
                   std::uint32_t wet);
std::string MuteFrame(bool muted);
// The same frame as the program writes it: marker, payload, marker.
Writes MuteWrites(bool muted);
// 1B, 0x80 | state for each line state, 04.
std::string CodecRun(const std::string& states);
// The 53 line states that write one codec register: the chip's select low (bit
// 2 for codec 0, bit 3 for any other), the 16-bit word (7-bit register, 9-bit
// value) from its top bit, each bit as clock low, data, clock high, then the
// select high again; the first and last two states are held twice.
std::string CodecRegisterWrite(int chip, int reg, int value);

}  // namespace wire
}  // namespace zarn::test
