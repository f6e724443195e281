// SPDX-License-Identifier: MIT
// The board's audio processor as an addressed device on the link.
#pragma once

#include <cstdint>

#include "board/fpga_com_base.h"

namespace zarn {

inline constexpr std::uint8_t kZarnAddress = 0xF1;

class TFPGAZarn : public TFPGADevice {
  public:
    using TFPGADevice::TFPGADevice;

    // Codec 0's set-up run, then codec 1's: two writes of 585 bytes.
    void InitCodecs();
    void SetMute(bool muted);
    // A burst write: BeginWrite(address), WriteWord() per word, EndWrite().
    void BeginWrite(std::uint16_t address);
    void WriteWord(std::uint32_t value);
    void EndWrite();
    // Value to 0x2000, then the load word 0x100|index to 0x2020: two frames.
    void WriteParameter(std::uint8_t index, std::uint32_t value);
};

}  // namespace zarn
