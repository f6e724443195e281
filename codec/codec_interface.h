// SPDX-License-Identifier: MIT
// Codec register writes as sequences of states of the board's four codec lines.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace zarn {

// Line-state bits: 3 select codec 1 (active low), 2 select codec 0 (active low),
// 1 data, 0 clock.
class TCodecInterfaceBuilder {
  public:
    TCodecInterfaceBuilder();  // rest state, empty sequence

    // Repeats the current state once more.
    void Hold();
    void Clear();  // empties the sequence; the lines keep their values
    void Select0Low();
    void Select0High();
    void Select1Low();
    void Select1High();
    void ClockLow();
    void ClockHigh();
    void DataLow();
    void DataHigh();
    // Hands over the sequence and returns the lines to rest without a state.
    void Fetch(std::string& s);

  private:
    // Appends the current state: each line change above does, once.
    void AddState();

    std::string FText;
    std::uint8_t FSelect0 = 1;
    std::uint8_t FSelect1 = 1;
    std::uint8_t FClock = 0;
    std::uint8_t FData = 0;
};

class TCodecInterface {
  public:
    TCodecInterface();
    ~TCodecInterface();
    TCodecInterface(const TCodecInterface&) = delete;
    TCodecInterface& operator=(const TCodecInterface&) = delete;

    // 53 states that write one register of codec chip (2 and up act as 1).
    void BuildRegisterWrite(std::uint8_t chip, std::uint8_t reg, std::uint16_t value,
                            std::string& s);

  private:
    std::unique_ptr<TCodecInterfaceBuilder> FBuilder;
};

// The fixed set-up sequences sent once at start: 11 register writes, 583 states each.
void BuildCodec0Setup(std::string& s);
void BuildCodec1Setup(std::string& s);

}  // namespace zarn
