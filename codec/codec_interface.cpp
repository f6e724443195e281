// SPDX-License-Identifier: MIT
#include "codec/codec_interface.h"

#include <array>

namespace zarn {

namespace {

// Turns codec register writes into strings of line states, one character per state. BuildSetup
// feeds a table of writes through one TCodecInterface, which drives its TCodecInterfaceBuilder
// line by line: each setter changes one line and appends the resulting state. Fetch then hands the
// string over and puts the lines back at rest, which is where the next write has to start.
constexpr int kControlWordBits = 16;
constexpr int kRegisterShift = 9;
constexpr std::uint16_t kValueMask = 0x1FF;

struct RegisterWrite {
    std::uint8_t reg;
    std::uint16_t value;
};

constexpr std::uint8_t kInterfaceFormatRegister = 7;
constexpr std::uint16_t kInterfaceMaster = 0x040;  // bit 6 of the interface format

// Reset, line-in volumes, headphone volumes, analogue and digital paths, power,
// interface format, sampling control, active.
constexpr std::array<RegisterWrite, 11> kCodec0Setup = {{{15, 0x000},
                                                         {0, 0x117},
                                                         {1, 0x117},
                                                         {2, 0x1F9},
                                                         {3, 0x1F9},
                                                         {4, 0x012},
                                                         {5, 0x001},
                                                         {6, 0x000},
                                                         {kInterfaceFormatRegister, 0x046},
                                                         {8, 0x000},
                                                         {9, 0x001}}};

// Codec 0 is the interface master, codec 1 its slave: the same writes with the
// master bit clear.
constexpr std::array<RegisterWrite, 11> kCodec1Setup = [] {
    // Derived from codec 0's table at compile time, so a change there reaches both codecs. The
    // interface format goes from 0x046 to 0x006.
    std::array<RegisterWrite, 11> writes = kCodec0Setup;
    for (RegisterWrite& w : writes) {
        if (w.reg == kInterfaceFormatRegister) {
            w.value &= static_cast<std::uint16_t>(~kInterfaceMaster);
        }
    }
    return writes;
}();

template <std::size_t N>
void BuildSetup(std::uint8_t chip, const std::array<RegisterWrite, N>& writes, std::string& s) {
    // Emptied first, so a caller can reuse one string for both codecs.
    s.clear();
    TCodecInterface codec;
    std::string one;
    for (const RegisterWrite& w : writes) {
        codec.BuildRegisterWrite(chip, w.reg, w.value, one);
        s += one;
    }
}

}  // namespace

TCodecInterfaceBuilder::TCodecInterfaceBuilder() = default;

void TCodecInterfaceBuilder::AddState() {
    // At rest this gives 0x0C, both selects being high. With codec 0 selected and data and clock
    // high it gives 0x0B.
    FText.push_back(static_cast<char>((FSelect1 << 3) | (FSelect0 << 2) | (FData << 1) | FClock));
}

void TCodecInterfaceBuilder::Hold() {
    AddState();
}

void TCodecInterfaceBuilder::Clear() {
    FText.clear();
}

void TCodecInterfaceBuilder::Select0Low() {
    FSelect0 = 0;
    AddState();
}

void TCodecInterfaceBuilder::Select0High() {
    FSelect0 = 1;
    AddState();
}

void TCodecInterfaceBuilder::Select1Low() {
    FSelect1 = 0;
    AddState();
}

void TCodecInterfaceBuilder::Select1High() {
    FSelect1 = 1;
    AddState();
}

void TCodecInterfaceBuilder::ClockLow() {
    FClock = 0;
    AddState();
}

void TCodecInterfaceBuilder::ClockHigh() {
    FClock = 1;
    AddState();
}

void TCodecInterfaceBuilder::DataLow() {
    FData = 0;
    AddState();
}

void TCodecInterfaceBuilder::DataHigh() {
    FData = 1;
    AddState();
}

void TCodecInterfaceBuilder::Fetch(std::string& s) {
    s = std::move(FText);
    // A moved-from string has no specified content, so it is emptied explicitly.
    FText.clear();
    FSelect0 = 1;
    FSelect1 = 1;
    FClock = 0;
    FData = 0;
}

TCodecInterface::TCodecInterface() : FBuilder(std::make_unique<TCodecInterfaceBuilder>()) {}

TCodecInterface::~TCodecInterface() = default;

// The 53 states are select and hold (2), three for each of 16 bits (48), then hold, deselect and
// hold (3).
void TCodecInterface::BuildRegisterWrite(std::uint8_t chip, std::uint8_t reg, std::uint16_t value,
                                         std::string& s) {
    TCodecInterfaceBuilder& b = *FBuilder;
    // Empties only the sequence; the lines are already at rest from construction or the last
    // Fetch.
    b.Clear();
    const bool codec1 = chip >= 1;
    if (codec1) {
        b.Select1Low();
    } else {
        b.Select0Low();
    }
    b.Hold();
    // Register bits above the seventh fall off the top of the 16-bit word.
    const auto word = static_cast<std::uint16_t>((static_cast<unsigned>(reg) << kRegisterShift) |
                                                 (value & kValueMask));
    // Highest bit first: register 7 with value 0x046 makes the word 0x0E46, which begins with four
    // zero bits.
    for (int bit = kControlWordBits - 1; bit >= 0; --bit) {
        // Data changes only while the clock is low, so it is settled before the clock rises.
        b.ClockLow();
        if ((word >> bit) & 1U) {
            b.DataHigh();
        } else {
            // Appends a state even when the line was low already, which keeps the length the same
            // for every word.
            b.DataLow();
        }
        b.ClockHigh();
    }
    b.Hold();
    if (codec1) {
        b.Select1High();
    } else {
        b.Select0High();
    }
    b.Hold();
    b.Fetch(s);
}

void BuildCodec0Setup(std::string& s) {
    BuildSetup(0, kCodec0Setup, s);
}

void BuildCodec1Setup(std::string& s) {
    BuildSetup(1, kCodec1Setup, s);
}

}  // namespace zarn
