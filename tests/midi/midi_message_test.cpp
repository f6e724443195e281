// SPDX-License-Identifier: MIT
// The decoder from byte tables, as a controller and a MIDI cable deliver them,
// and the bytes of the messages the program sends back.
#include "midi/midi_message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/wire_format.h"

namespace zarn {

// Failures name a message, not its bytes in memory.
inline void PrintTo(const TMidiMessage& m, std::ostream* os) {
    // The kind's numeric value is the index, so the names must stay in the enum's order, and a new
    // kind needs an entry here or the lookup runs past the array.
    const char* kinds[] = {"note-off", "note-on", "CC"};
    *os << kinds[static_cast<int>(m.kind)] << " ch" << m.channel << " " << m.number << "="
        << m.value;
}

}  // namespace zarn

namespace zarn::test {
namespace {

constexpr TMidiKind kCc = TMidiKind::ControlChange;
constexpr TMidiKind kOn = TMidiKind::NoteOn;
constexpr TMidiKind kOff = TMidiKind::NoteOff;

// The reads all go to one decoder, so where a case splits its bytes is part of the test. The
// messages are the total over those reads, in order.
struct DecodeCase {
    const char* name;
    std::vector<const char*> reads;  // hex, one Feed each
    std::vector<TMidiMessage> messages;
};

// In B0 10 40 the high nibble B means CC, the low nibble is channel 0, and 10 and 40 are hex for
// 16 and 64. With running status, 30 05 after it reuses B0 and gives CC 48 = 5. After F2 10 41 no
// status is left, so the following 10 42 gives nothing.
const DecodeCase kDecodeCases[] = {
    {"ControlChange", {"B0 10 40"}, {{kCc, 0, 16, 64}}},
    {"ChannelInTheLowNibble", {"BF 07 7F"}, {{kCc, 15, 7, 127}}},
    {"RunningStatus",
     {"B0 10 40 30 05 11 7F"},
     {{kCc, 0, 16, 64}, {kCc, 0, 48, 5}, {kCc, 0, 17, 127}}},
    {"RunningStatusAcrossReads", {"B2 10 40", "11 22"}, {{kCc, 2, 16, 64}, {kCc, 2, 17, 34}}},
    {"CutInsideAMessage", {"B0", "10", "40"}, {{kCc, 0, 16, 64}}},
    {"CutBetweenStatusAndData", {"90 3C", "64 3C 00"}, {{kOn, 0, 60, 100}, {kOff, 0, 60, 0}}},
    {"NoteOnVelocityZeroIsNoteOff", {"99 3C 00"}, {{kOff, 9, 60, 0}}},
    {"NoteOff", {"80 3C 40"}, {{kOff, 0, 60, 64}}},
    {"RealTimeInsideAMessage", {"B0 F8 10 FE 40 FA"}, {{kCc, 0, 16, 64}}},
    {"RealTimeKeepsTheRunningStatus", {"B0 10 40 F8 10 41"}, {{kCc, 0, 16, 64}, {kCc, 0, 16, 65}}},
    {"RealTimeInsideAMessageCutAcrossReads", {"B0 10", "F8", "40"}, {{kCc, 0, 16, 64}}},
    {"SysExIsSkipped", {"F0 7E 10 40 F7 B0 10 40"}, {{kCc, 0, 16, 64}}},
    {"SysExAcrossReads", {"F0 43 10", "4C 00 F7", "B1 12 01"}, {{kCc, 1, 18, 1}}},
    {"SysExEndsTheRunningStatus", {"B0 10 40 F0 01 F7 10 41"}, {{kCc, 0, 16, 64}}},
    {"SystemCommonEndsTheRunningStatus", {"B0 10 40 F2 10 41 10 42"}, {{kCc, 0, 16, 64}}},
    {"TuneRequestEndsTheRunningStatus", {"B0 10 40 F6 10 41"}, {{kCc, 0, 16, 64}}},
    {"StrayDataWithoutStatus", {"10 40 B0 10 40"}, {{kCc, 0, 16, 64}}},
    {"ANewStatusDropsAHalfMessage", {"B0 10 90 3C 7F"}, {{kOn, 0, 60, 127}}},
    {"ProgramChangeTakesOneByte", {"C0 05 06 B0 10 40"}, {{kCc, 0, 16, 64}}},
    {"ChannelPressureTakesOneByte", {"D3 05 06 07 B0 10 40"}, {{kCc, 0, 16, 64}}},
    {"PitchBendAndAftertouchTakeTwo", {"E0 00 40 00 40 A0 3C 10 B0 10 40"}, {{kCc, 0, 16, 64}}},
};

// GoogleTest finds this through the argument's namespace, so it must stay beside DecodeCase.
// Without it a failing parameter would print as raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, Messages) {
    // One decoder serves the whole case, since a running status or half message has to carry over
    // from one read to the next.
    TMidiDecoder decoder;
    std::vector<TMidiMessage> got;
    for (const char* read : GetParam().reads) {
        for (const TMidiMessage& m : decoder.Feed(FromHex(read))) {
            got.push_back(m);
        }
    }
    EXPECT_EQ(got, GetParam().messages);
}

// The case name becomes the end of the test's name, so names must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, Decode, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// However the reads cut a stream (any byte anywhere: real-time, SysEx, stray
// data), the messages are those of the stream read whole.
TEST(Decoder, AStreamCutAnywhereDecodesAsAWhole) {
    // The fixed seed gives the same stream and the same cuts on every run, so a failure can be
    // repeated.
    std::mt19937 random(29);
    std::string stream;
    for (int i = 0; i < 20000; ++i) {
        // Mostly data bytes, as on the wire; every status byte now and then.
        const auto b =
            static_cast<unsigned>(random() % 4 == 0 ? 0x80 + random() % 0x80 : random() % 0x80);
        stream += static_cast<char>(b);
    }
    TMidiDecoder whole;
    const std::vector<TMidiMessage> expected = whole.Feed(stream);
    // Two nearly empty lists would also be equal, so this makes sure the comparison has something
    // to compare.
    ASSERT_GT(expected.size(), 500u);
    TMidiDecoder cut;
    std::vector<TMidiMessage> got;
    for (std::size_t at = 0; at < stream.size();) {
        // Reads are 0 to 4 bytes long, so empty ones occur as well, and the minimum keeps the last
        // read inside the stream.
        const std::size_t n = std::min<std::size_t>(random() % 5, stream.size() - at);
        for (const TMidiMessage& m : cut.Feed(std::string_view(stream).substr(at, n))) {
            got.push_back(m);
        }
        at += n;
    }
    EXPECT_EQ(got, expected);
}

TEST(Decoder, ResetForgetsTheRunningStatusAndAHalfMessage) {
    TMidiDecoder decoder;
    // The first three bytes make one message, and B0 11 stays behind as a half message.
    EXPECT_TRUE(decoder.Feed(FromHex("B0 10 40 B0 11")).size() == 1);
    decoder.Reset();
    // Without the reset, 40 would complete CC 17 and 10 40 would follow as CC 16 under the running
    // status.
    EXPECT_TRUE(decoder.Feed(FromHex("40 10 40")).empty());
}

// Channel 9 goes into the low nibble, so a note-on starts with 99. A note-off keeps its own status
// 8F and is not sent as a note-on with velocity 0.
TEST(Encode, ThreeBytesStatusFirst) {
    EXPECT_EQ(ToHex(EncodeMessage({kCc, 0, 16, 127})), "B0 10 7F");
    EXPECT_EQ(ToHex(EncodeMessage({kOn, 9, 60, 100})), "99 3C 64");
    EXPECT_EQ(ToHex(EncodeMessage({kOff, 15, 60, 0})), "8F 3C 00");
}

// The first data byte sits above the status and the second above that, so 0x0040'10B0 unpacks to
// B0 10 40. Empty bytes are expected where the low byte is no status, as with 30 or 00.
struct ShortCase {
    std::uint32_t packed;
    const char* bytes;
};

// WinMM hands every short message as one word, status in the low byte; what
// lies above the message's length is not the message's.
const ShortCase kShortCases[] = {
    {0x0040'10B0, "B0 10 40"}, {0x7F40'10B0, "B0 10 40"}, {0x0000'3C99, "99 3C 00"},
    {0x0040'05C0, "C0 05"},    {0x0000'05D1, "D1 05"},    {0x0040'00E0, "E0 00 40"},
    {0x0000'00F8, "F8"},       {0x0000'01F1, "F1 01"},    {0x0010'20F2, "F2 20 10"},
    {0x0000'00F6, "F6"},       {0x0040'1030, ""},         {0x0000'0000, ""},
};

TEST(ShortMessage, BytesAsManyAsTheStatusHas) {
    // The status alone sets the length: C0 keeps one data byte and drops the 40 above it, while E0
    // keeps two, even when one is 00.
    for (const ShortCase& c : kShortCases) {
        EXPECT_EQ(ToHex(ShortMessageBytes(c.packed)), c.bytes) << std::hex << c.packed;
    }
}

TEST(ShortMessage, PackedDecodesToTheSameMessage) {
    const TMidiMessage messages[] = {{kCc, 0, 16, 64}, {kOn, 9, 60, 100}, {kOff, 3, 1, 0}};
    for (const TMidiMessage& m : messages) {
        EXPECT_EQ(ShortMessageBytes(PackShortMessage(m)), EncodeMessage(m));
        // A fresh decoder for each message means none can lean on the status of the one before.
        TMidiDecoder decoder;
        EXPECT_EQ(decoder.Feed(ShortMessageBytes(PackShortMessage(m))),
                  std::vector<TMidiMessage>{m});
    }
}

}  // namespace
}  // namespace zarn::test
