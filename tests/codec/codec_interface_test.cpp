// SPDX-License-Identifier: MIT
#include "codec/codec_interface.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace zarn {
namespace {

constexpr std::size_t kStatesPerWrite = 53;
constexpr std::size_t kStatesPerSetup = 11 * kStatesPerWrite;

// Line states written as hex digits, e.g. "88 9A" -> {8, 8, 9, 10}.
std::string States(const std::string& hex) {
    std::string s;
    for (char c : hex) {
        if (c == ' ') {
            continue;
        }
        s.push_back(static_cast<char>(std::stoi(std::string(1, c), nullptr, 16)));
    }
    return s;
}

std::string Hex(const std::string& states) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : states) {
        if (!out.empty()) {
            out.push_back(' ');
        }
        out.push_back(kDigits[static_cast<unsigned char>(c) & 0x0F]);
    }
    return out;
}

std::string Write(std::uint8_t chip, std::uint8_t reg, std::uint16_t value) {
    TCodecInterface codec;
    std::string s;
    codec.BuildRegisterWrite(chip, reg, value, s);
    return s;
}

// Plays line states into two three-wire codec ports, as the chips would see them:
// data is shifted in on a rising clock while the chip's select is low, and the word is
// latched when the select goes high again.
struct Latch {
    std::uint16_t word;
    int bits;
};

struct DecodedCodecs {
    std::array<std::vector<Latch>, 2> latched;
    bool endsAtRest = false;
};

DecodedCodecs Decode(const std::string& states) {
    constexpr std::array<int, 2> kSelectBit = {2, 3};
    DecodedCodecs out;
    std::array<std::uint32_t, 2> shift = {0, 0};
    std::array<int, 2> bits = {0, 0};
    int prev = 0x0C;  // rest: both deselected, clock and data low
    for (char c : states) {
        const int now = static_cast<unsigned char>(c);
        const bool rising = !(prev & 1) && (now & 1);
        for (int chip = 0; chip < 2; ++chip) {
            const bool wasSelected = !(prev >> kSelectBit[chip] & 1);
            const bool selected = !(now >> kSelectBit[chip] & 1);
            if (selected && rising) {
                shift[chip] = (shift[chip] << 1) | ((now >> 1) & 1U);
                ++bits[chip];
            }
            if (wasSelected && !selected) {
                out.latched[chip].push_back({static_cast<std::uint16_t>(shift[chip]), bits[chip]});
                shift[chip] = 0;
                bits[chip] = 0;
            }
        }
        prev = now;
    }
    out.endsAtRest = (prev & 0x0C) == 0x0C;
    return out;
}

TEST(CodecBuilder, EveryLineChangeAddsOneStateAndFetchReturnsToRest) {
    TCodecInterfaceBuilder b;
    b.Hold();
    b.Select0Low();
    b.DataHigh();
    b.ClockHigh();
    b.Hold();
    b.Select1Low();
    std::string s;
    b.Fetch(s);
    EXPECT_EQ(Hex(s), "C 8 A B B 3");

    // Fetch emptied the text and put the lines back at rest without adding a state.
    b.Hold();
    b.Fetch(s);
    EXPECT_EQ(Hex(s), "C");
}

TEST(CodecBuilder, ClearKeepsTheLines) {
    TCodecInterfaceBuilder b;
    b.Select1Low();
    b.ClockHigh();
    b.Clear();
    b.DataHigh();
    std::string s;
    b.Fetch(s);
    EXPECT_EQ(Hex(s), "7");
}

struct ExampleCase {
    std::uint8_t chip;
    const char* states;
};

class CodecRegisterWriteExample : public ::testing::TestWithParam<ExampleCase> {};

// Register 15 (reset), value 0: control word 0x1E00.
TEST_P(CodecRegisterWriteExample, ResetWordGivesAll53States) {
    const std::string s = Write(GetParam().chip, 15, 0x000);
    ASSERT_EQ(s.size(), kStatesPerWrite);
    EXPECT_EQ(Hex(s), Hex(States(GetParam().states)));
}

INSTANTIATE_TEST_SUITE_P(
    BothCodecs, CodecRegisterWriteExample,
    ::testing::Values(ExampleCase{0,
                                  "8 8 8 8 9 8 8 9 8 8 9 8 A B A A B A A B A A B A 8 9 8 8 9 8 8 9 "
                                  "8 8 9 8 8 9 8 8 9 8 8 9 8 8 9 8 8 9 9 D D"},
                      ExampleCase{1,
                                  "4 4 4 4 5 4 4 5 4 4 5 4 6 7 6 6 7 6 6 7 6 6 7 6 4 5 4 4 5 4 4 5 "
                                  "4 4 5 4 4 5 4 4 5 4 4 5 4 4 5 4 4 5 5 D D"}),
    [](const auto& info) { return "Codec" + std::to_string(info.param.chip); });

struct SameAsCase {
    const char* name;
    std::uint8_t chip;
    std::uint8_t reg;
    std::uint16_t value;
    std::uint8_t sameChip;
    std::uint8_t sameReg;
    std::uint16_t sameValue;

    friend void PrintTo(const SameAsCase& c, std::ostream* os) { *os << c.name; }
};

class CodecRegisterWriteMasking : public ::testing::TestWithParam<SameAsCase> {};

TEST_P(CodecRegisterWriteMasking, OutOfRangeArgumentsAreCutDown) {
    const SameAsCase& c = GetParam();
    EXPECT_EQ(Hex(Write(c.chip, c.reg, c.value)), Hex(Write(c.sameChip, c.sameReg, c.sameValue)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CodecRegisterWriteMasking,
    ::testing::Values(SameAsCase{"Chip2IsChip1", 2, 4, 0x012, 1, 4, 0x012},
                      SameAsCase{"Chip255IsChip1", 255, 7, 0x046, 1, 7, 0x046},
                      SameAsCase{"Register8FIs0F", 0, 0x8F, 0x000, 0, 0x0F, 0x000},
                      SameAsCase{"RegisterFFIs7F", 1, 0xFF, 0x0AA, 1, 0x7F, 0x0AA},
                      SameAsCase{"Value3FFIs1FF", 0, 2, 0x3FF, 0, 2, 0x1FF},
                      SameAsCase{"ValueFFFFIs1FF", 1, 3, 0xFFFF, 1, 3, 0x1FF}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CodecRegisterWrite, MaskedArgumentsReachTheWordAsCut) {
    // Decoding proves the masks act on the word, not just that both sides agree.
    const DecodedCodecs d = Decode(Write(2, 0x8F, 0x3FF));
    ASSERT_EQ(d.latched[1].size(), 1u);
    EXPECT_EQ(d.latched[1][0].word, (0x0F << 9) | 0x1FF);
    EXPECT_TRUE(d.latched[0].empty());
}

TEST(CodecRegisterWrite, RepeatsIdenticallyOnOneInterface) {
    TCodecInterface codec;
    std::string first;
    std::string second;
    std::string other;
    codec.BuildRegisterWrite(0, 7, 0x046, first);
    codec.BuildRegisterWrite(0, 7, 0x046, second);
    EXPECT_EQ(first, second);
    // A write to the other codec in between leaves no trace on the next one.
    codec.BuildRegisterWrite(1, 9, 0x1FF, other);
    codec.BuildRegisterWrite(0, 7, 0x046, second);
    EXPECT_EQ(first, second);
    EXPECT_NE(first, other);
}

TEST(CodecRegisterWrite, EveryWordDecodesBackForBothCodecs) {
    // Every register and a spread of values, each as the codec would clock it in.
    for (int chip = 0; chip < 2; ++chip) {
        for (int reg = 0; reg < 128; ++reg) {
            for (int value : {0x000, 0x001, 0x0AA, 0x155, 0x100, 0x1FF}) {
                const std::string s =
                    Write(static_cast<std::uint8_t>(chip), static_cast<std::uint8_t>(reg),
                          static_cast<std::uint16_t>(value));
                ASSERT_EQ(s.size(), kStatesPerWrite);
                const DecodedCodecs d = Decode(s);
                ASSERT_EQ(d.latched[chip].size(), 1u) << chip << "/" << reg << "/" << value;
                EXPECT_EQ(d.latched[chip][0].bits, 16);
                EXPECT_EQ(d.latched[chip][0].word, (reg << 9) | value);
                EXPECT_TRUE(d.latched[1 - chip].empty());
                EXPECT_TRUE(d.endsAtRest);
            }
        }
    }
}

struct SetupCase {
    const char* name;
    void (*build)(std::string&);
    int chip;
    const char* head;
    std::array<std::uint16_t, 11> values;

    friend void PrintTo(const SetupCase& c, std::ostream* os) { *os << c.name; }
};

class CodecSetup : public ::testing::TestWithParam<SetupCase> {};

TEST_P(CodecSetup, ElevenRegisterWritesIn583States) {
    const SetupCase& c = GetParam();
    std::string s = "left over";
    c.build(s);
    ASSERT_EQ(s.size(), kStatesPerSetup);
    EXPECT_EQ(Hex(s.substr(0, 2)), c.head);
    // Ends deselected with the clock high; the data line still holds the last bit of
    // the last word (register 9, value 1), so the two final states are F, not D.
    EXPECT_EQ(Hex(s.substr(s.size() - 2)), "F F");

    constexpr std::array<std::uint8_t, 11> kRegisters = {15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const DecodedCodecs d = Decode(s);
    ASSERT_EQ(d.latched[c.chip].size(), kRegisters.size());
    EXPECT_TRUE(d.latched[1 - c.chip].empty());
    for (std::size_t i = 0; i < kRegisters.size(); ++i) {
        EXPECT_EQ(d.latched[c.chip][i].bits, 16) << i;
        EXPECT_EQ(d.latched[c.chip][i].word >> 9, kRegisters[i]) << i;
        EXPECT_EQ(d.latched[c.chip][i].word & 0x1FF, c.values[i]) << i;
    }

    // Built afresh each time: a second call gives the same states.
    std::string again;
    c.build(again);
    EXPECT_EQ(again, s);
}

INSTANTIATE_TEST_SUITE_P(BothCodecs, CodecSetup,
                         ::testing::Values(SetupCase{"Codec0",
                                                     BuildCodec0Setup,
                                                     0,
                                                     "8 8",
                                                     {0x000, 0x117, 0x117, 0x1F9, 0x1F9, 0x012,
                                                      0x001, 0x000, 0x046, 0x000, 0x001}},
                                           SetupCase{"Codec1",
                                                     BuildCodec1Setup,
                                                     1,
                                                     "4 4",
                                                     {0x000, 0x117, 0x117, 0x1F9, 0x1F9, 0x012,
                                                      0x001, 0x000, 0x006, 0x000, 0x001}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CodecSetup, SequencesDifferOnlyInSelectLineAndInterfaceFormat) {
    std::string s0;
    std::string s1;
    BuildCodec0Setup(s0);
    BuildCodec1Setup(s1);
    ASSERT_EQ(s0.size(), s1.size());
    // Swapping the two select bits turns one set-up into the other, except inside
    // the ninth write (register 7), whose bit 6 differs.
    for (std::size_t i = 0; i < s0.size(); ++i) {
        const int a = static_cast<unsigned char>(s0[i]);
        const int swapped = (a & 0x3) | ((a & 0x4) << 1) | ((a & 0x8) >> 1);
        const bool inFormatWrite = i / kStatesPerWrite == 8;
        if (!inFormatWrite) {
            EXPECT_EQ(swapped, static_cast<unsigned char>(s1[i])) << i;
        }
    }
}

}  // namespace
}  // namespace zarn
