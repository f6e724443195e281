// SPDX-License-Identifier: MIT
// The two codecs' three-wire control ports, driven by the board's four lines:
// bit 3 select of codec 1 (active low), bit 2 select of codec 0 (active low),
// bit 1 data, bit 0 clock. Data is shifted in on each rising clock edge while a
// codec is selected; deselecting it after exactly 16 bits writes a register.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include "sim/error_log.h"

namespace zarn::sim {

struct CodecEvent {
    bool isError = false;
    int codec = 0;
    int reg = 0;    // 7 bits
    int value = 0;  // 9 bits
    SimError error;
};

class CodecPort {
  public:
    static constexpr int kCodecs = 2;
    static constexpr int kWordBits = 16;
    static constexpr std::uint8_t kRestState = 0xC;  // both deselected, clock and data low

    // Plays line states in order; the byte of states[i] is at first_offset + i.
    std::vector<CodecEvent> Play(std::string_view states, std::uint64_t first_offset);

    // Register -> value as last written since the codec's last reset.
    const std::map<int, int>& Registers(int codec) const { return codecs_.at(codec).registers; }
    std::uint8_t Lines() const { return lines_; }

  private:
    static constexpr int kCountLimit = 1 << 20;  // bits counted per selection, saturating

    struct Codec {
        std::uint32_t shift = 0;
        int bits = 0;
        std::map<int, int> registers;
    };

    void Write(int codec, int reg, int value);

    std::uint8_t lines_ = kRestState;
    std::array<Codec, kCodecs> codecs_;
};

}  // namespace zarn::sim
