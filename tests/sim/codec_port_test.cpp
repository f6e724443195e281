// SPDX-License-Identifier: MIT
// The codecs' control ports decoded from line states built in the test from
// the line rules (select low, MSB first on rising clock edges, select high).
#include "sim/codec_port.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "sim/board_model.h"
#include "tests/sim/stream_builder.h"

namespace zarn::sim::test {
namespace {

// In a state, bit 0 is the clock, bit 1 the data, and bits 2 and 3 the select lines of codecs 0
// and 1, low when selected. The range constructor keeps zero bytes, which matters because a state
// is 0x0 when both codecs are selected with clock and data low.
std::string AsStates(const std::vector<std::uint8_t>& states) {
    return std::string(states.begin(), states.end());
}

// Reads hex tokens split by white space, so "8 A B" becomes 0x8, 0xA, 0xB. std::stoi throws on a
// token that does not start as a hex number.
std::vector<std::uint8_t> ParseStates(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::uint8_t> out;
    std::string tok;
    while (in >> tok) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(tok, nullptr, 16)));
    }
    return out;
}

// One write and what it should decode to. The word holds a 7-bit register above a 9-bit value, so
// reg runs from 0 to 127 and value from 0 to 0x1FF. codec must be 0 or 1, since the test finds the
// other codec as 1 - codec.
struct WriteCase {
    int codec;
    int reg;
    int value;
};

class SimCodecPortWrites : public ::testing::TestWithParam<WriteCase> {};

TEST_P(SimCodecPortWrites, SixteenBitsMakeOneRegisterWrite) {
    const WriteCase& c = GetParam();
    CodecPort port;
    auto events = port.Play(AsStates(RegisterWriteStates(c.codec, c.reg, c.value)), 0);
    // Stops here if the count is wrong, because the lines below index events[0].
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events[0].isError) << events[0].error.message;
    EXPECT_EQ(events[0].codec, c.codec);
    EXPECT_EQ(events[0].reg, c.reg);
    EXPECT_EQ(events[0].value, c.value);
    EXPECT_EQ(port.Registers(c.codec).at(c.reg), c.value);
    EXPECT_TRUE(port.Registers(1 - c.codec).empty());
}

// The pairs reach the ends of both fields: 127 with 0x1FF sets all sixteen bits, 0 with 0x000
// clears them, and 85 with 0x0AA gives the alternating word 0xAAAA.
INSTANTIATE_TEST_SUITE_P(Cases, SimCodecPortWrites,
                         ::testing::Values(WriteCase{0, 15, 0x000}, WriteCase{0, 0, 0x117},
                                           WriteCase{0, 7, 0x046}, WriteCase{1, 7, 0x006},
                                           WriteCase{1, 9, 0x001}, WriteCase{0, 127, 0x1FF},
                                           WriteCase{1, 0, 0x000}, WriteCase{1, 85, 0x0AA}));

TEST(SimCodecPort, DecodesTheDocumentedResetWord) {
    // Codec 0, register 15, value 0 (word 0x1E00), state by state.
    const auto states = ParseStates(
        "8 8 8 8 9 8 8 9 8 8 9 8 A B A A B A A B A A B A 8 9 8 8 9 8 8 9 8 8 9 8 8 9 8 8 9 8 8 9 "
        "8 8 9 8 8 9 9 D D");
    // Two leading states, three for each of 16 bits and three at the end make 2 + 48 + 3 = 53.
    // Each group of three has the clock low with the old data, low with the new data, then high,
    // so the first one bit reads 8 A B.
    ASSERT_EQ(states.size(), 53u);
    // Ties the builder that the other tests rely on to a sequence written out by hand, so a
    // mistake shared by builder and decoder would show.
    EXPECT_EQ(states, RegisterWriteStates(0, 15, 0));
    CodecPort port;
    auto events = port.Play(AsStates(states), 0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].reg, 15);
    EXPECT_EQ(events[0].value, 0);
}

TEST(SimCodecPort, WrongBitCountIsAnErrorAtTheDeselectingState) {
    // 15 and 17 lie just beside the valid count, and 32 shows that two words' worth of bits in one
    // selection is not taken as two writes.
    for (int bits : {0, 1, 15, 17, 32}) {
        // Select codec 1, clock `bits` ones, deselect.
        std::vector<std::uint8_t> s{0x4, 0x4};
        for (int i = 0; i < bits; ++i) {
            s.push_back(0x6);
            s.push_back(0x7);
        }
        // With no bits the lines go straight from 0x4 to 0xF, so the clock rises together with the
        // select line. That edge must not count as a bit.
        s.push_back(0xF);
        CodecPort port;
        constexpr std::uint64_t kFirst = 500;
        auto events = port.Play(AsStates(s), kFirst);
        ASSERT_EQ(events.size(), 1u) << bits;
        EXPECT_TRUE(events[0].isError) << bits;
        EXPECT_EQ(events[0].error.kind, ErrorKind::CodecBitCount);
        // For one bit there are 2 + 2 + 1 = 5 states, so the error belongs at 500 + 5 - 1 = 504.
        EXPECT_EQ(events[0].error.offset, kFirst + s.size() - 1);
        EXPECT_NE(events[0].error.message.find(std::to_string(bits)), std::string::npos)
            << events[0].error.message;
        EXPECT_TRUE(port.Registers(1).empty());
    }
}

TEST(SimCodecPort, LinesKeepTheirStateAcrossRuns) {
    const auto s = RegisterWriteStates(0, 4, 0x012);
    CodecPort port;
    // Cuts the write in mid-word, after the two leading states and six bits of three states each.
    // The port has to carry the bits and line levels into the next call, whose offset of 20
    // continues the count.
    EXPECT_TRUE(port.Play(AsStates({s.begin(), s.begin() + 20}), 0).empty());
    auto events = port.Play(AsStates({s.begin() + 20, s.end()}), 20);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].reg, 4);
    EXPECT_EQ(events[0].value, 0x012);
}

TEST(SimCodecPort, OnlyRisingEdgesWhileSelectedShift) {
    // Clock toggling while deselected and data wiggling while the clock is high
    // must not count; then one clean write.
    std::vector<std::uint8_t> s{0xC, 0xD, 0xC, 0xF, 0xE, 0xC};
    std::vector<std::uint8_t> write = RegisterWriteStates(0, 9, 0x001);
    // Insert data changes while the clock is high after every rising edge.
    std::vector<std::uint8_t> noisy;
    for (std::size_t i = 0; i < write.size(); ++i) {
        noisy.push_back(write[i]);
        const bool rose = i > 0 && !(write[i - 1] & 1) && (write[i] & 1) && !(write[i] & 4);
        if (rose) {
            // Flips the data and puts it back while the clock stays high: 9 becomes 9 B 9, which
            // adds no rising edge.
            noisy.push_back(static_cast<std::uint8_t>(write[i] ^ 0x2));
            noisy.push_back(write[i]);
        }
    }
    s.insert(s.end(), noisy.begin(), noisy.end());
    CodecPort port;
    auto events = port.Play(AsStates(s), 0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events[0].isError) << events[0].error.message;
    EXPECT_EQ(events[0].reg, 9);
    EXPECT_EQ(events[0].value, 1);
}

TEST(SimCodecPort, BothSelectedTakeTheSameWord) {
    std::vector<std::uint8_t> s = RegisterWriteStates(0, 6, 0x0AB);
    // Gives codec 1 the same select level as codec 0: 0x8 becomes 0x0, 0x9 becomes 0x1, and 0xD
    // stays 0xD.
    for (auto& state : s) {
        state = static_cast<std::uint8_t>(state & ~0x8);  // codec 1 selected throughout
        if (state & 0x4) {
            state |= 0x8;  // and deselected with codec 0
        }
    }
    CodecPort port;
    auto events = port.Play(AsStates(s), 0);
    // A single deselecting state ends the word for both codecs and yields one event for each.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(port.Registers(0).at(6), 0x0AB);
    EXPECT_EQ(port.Registers(1).at(6), 0x0AB);
}

TEST(SimCodecPort, ResetForgetsEarlierWrites) {
    CodecPort port;
    port.Play(AsStates(RegisterWriteStates(0, 7, 0x046)), 0);
    port.Play(AsStates(RegisterWriteStates(0, 15, 0x000)), 0);
    // A size of one proves that register 7 is gone; finding register 15 alone would not.
    ASSERT_EQ(port.Registers(0).size(), 1u);
    EXPECT_EQ(port.Registers(0).at(15), 0);
}

TEST(SimCodecPort, ModelDescribesWritesAndPlacesErrorsInTheStream) {
    BoardModel board;
    std::vector<std::uint8_t> states = RegisterWriteStates(0, 7, 0x046);
    const auto r9 = RegisterWriteStates(1, 9, 0x001);
    states.insert(states.end(), r9.begin(), r9.end());
    const std::vector<std::uint8_t> bad{0x8, 0x9, 0xD};  // one bit only
    states.insert(states.end(), bad.begin(), bad.end());
    constexpr std::uint64_t kRunOffset = 100;
    BoardResult r = board.PlayCodecRun(kRunOffset, AsStates(states));
    ASSERT_EQ(r.notes.size(), 3u);
    EXPECT_EQ(r.notes[0].text, "codec 0 R7 digital interface := 0x046 (master, I2S, 20-bit)");
    EXPECT_EQ(r.notes[1].text, "codec 1 R9 active := 0x001 (active)");
    ASSERT_TRUE(r.notes[2].error);
    // The run's 0x1B, then one byte per state: the deselecting state is the last.
    EXPECT_EQ(r.notes[2].error->offset, kRunOffset + 1 + states.size() - 1);
    // The faulty word was addressed to codec 0 as well, so this also shows that a rejected word
    // leaves earlier values alone.
    EXPECT_EQ(board.Codecs().Registers(0).at(7), 0x046);
}

TEST(SimCodecPort, RegisterWordsForTheSetUpValues) {
    BoardModel board;
    auto text = [&board](int codec, int reg, int value) {
        BoardResult r = board.PlayCodecRun(0, AsStates(RegisterWriteStates(codec, reg, value)));
        return r.notes.at(0).text;
    };
    // Differs from the 0x046 of the test above only in bit 6, which turns master into slave.
    EXPECT_EQ(text(1, 7, 0x006), "codec 1 R7 digital interface := 0x006 (slave, I2S, 20-bit)");
    // The low seven bits, 0x79 or 121, stand for +0 dB, 0x80 for zero-cross and 0x100 for both
    // channels. The 0x07F further down is 127, six steps of 1 dB higher, with both flags clear.
    EXPECT_EQ(text(0, 2, 0x1F9),
              "codec 0 R2 headphone volume L := 0x1F9 (+0 dB, zero-cross, both channels)");
    EXPECT_EQ(text(0, 0, 0x117),
              "codec 0 R0 line-in volume L := 0x117 (+0.0 dB, not muted, both channels)");
    EXPECT_EQ(text(0, 6, 0x000), "codec 0 R6 power down := 0x000 (all on)");
    EXPECT_EQ(text(0, 3, 0x07F), "codec 0 R3 headphone volume R := 0x07F (+6 dB)");
    EXPECT_EQ(text(0, 9, 0x000), "codec 0 R9 active := 0x000 (inactive)");
    EXPECT_EQ(text(0, 15, 0x000), "codec 0 R15 reset := 0x000 (reset to defaults)");
}

}  // namespace
}  // namespace zarn::sim::test
