// SPDX-License-Identifier: MIT
#include "board/fpga_zarn.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/board/link_fixture.h"
#include "tests/support/startup_writes.h"

namespace zarn::test {
namespace {

// Runs device commands over the fixture's link and checks the exact bytes and how they are split
// into writes. A case carries its command as a function, the test applies it to the fixture's
// device, and the expected hex serves twice: write by write, and joined as the stream. ParseStream
// then reads the stream back into frames and codec runs, which checks the framing separately from
// the expected bytes.
struct CommandCase {
    const char* name;
    // Takes the device as an argument because the table is built before the fixture, and so the
    // device, exists.
    std::function<void(TFPGAZarn&)> command;
    std::vector<const char*> writes;  // each element one write, in hex

    friend void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }
};

class ZarnCommand : public LinkFixture, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(ZarnCommand, BytesAndWritesAsSpecified) {
    GetParam().command(device);
    const Captured c = Take();
    std::vector<std::string> expected;
    std::string wire;
    for (const char* w : GetParam().writes) {
        expected.push_back(ToHex(Bytes(w)));
        wire += Bytes(w);
    }
    EXPECT_EQ(ToHex(c.writes), expected);
    EXPECT_EQ(ToHex(c.wire), ToHex(wire));
    // Whatever the payload holds, the stream still splits cleanly into frames.
    std::vector<StreamItem> items;
    EXPECT_EQ(ParseStream(c.wire, items), "");
}

// WriteParameter makes two frames, the value first and then the index with 0x100 added. For index
// 0 and 4194304, which is 0x400000, these carry 00 00 40 00 to 0x2000 and 00 01 00 00 to 0x2020.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, ZarnCommand,
    ::testing::Values(CommandCase{"MuteOn",
                                  [](TFPGAZarn& d) { d.SetMute(true); },
                                  {"1B 00", "F1 02 00 01", "1B 01"}},
                      CommandCase{"MuteOff",
                                  [](TFPGAZarn& d) { d.SetMute(false); },
                                  {"1B 00", "F1 02 00 00", "1B 01"}},
                      CommandCase{"BurstOfOneWord",
                                  [](TFPGAZarn& d) {
                                      d.BeginWrite(0x600C);
                                      // 18000 is 0x4650 and leaves low byte first as 50 46 00 00,
                                      // while the address 0x600C leaves high byte first.
                                      d.WriteWord(18000);
                                      d.EndWrite();
                                  },
                                  {"1B 00", "F1 00 60 0C", "50 46 00 00", "1B 01"}},
                      CommandCase{"EmptyBurst",
                                  [](TFPGAZarn& d) {
                                      d.BeginWrite(0x0000);
                                      // With no word in between, the header still goes out, so the
                                      // frame holds F1 00 00 00 and no data.
                                      d.EndWrite();
                                  },
                                  {"1B 00", "F1 00 00 00", "1B 01"}},
                      CommandCase{"WetParameter",
                                  [](TFPGAZarn& d) { d.WriteParameter(0, 4194304); },
                                  {"1B 00", "F1 00 20 00 00 00 40 00", "1B 01", "1B 00",
                                   "F1 00 20 20 00 01 00 00", "1B 01"}},
                      CommandCase{"ParameterFullValue",
                                  [](TFPGAZarn& d) { d.WriteParameter(0xFF, 0xFFFFFFFF); },
                                  {"1B 00", "F1 00 20 00 FF FF FF FF", "1B 01", "1B 00",
                                   "F1 00 20 20 FF 01 00 00", "1B 01"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The header and the data are escaped alike, and the doubled byte stays in the same write as the
// byte it doubles.
INSTANTIATE_TEST_SUITE_P(
    EscapeBytes, ZarnCommand,
    ::testing::Values(CommandCase{"WordInsideBurst",
                                  [](TFPGAZarn& d) {
                                      d.BeginWrite(0x6000);
                                      d.WriteWord(0x0000001B);
                                      d.EndWrite();
                                  },
                                  {"1B 00", "F1 00 60 00", "1B 1B 00 00 00", "1B 01"}},
                      CommandCase{"InAddressAndData",
                                  [](TFPGAZarn& d) {
                                      d.BeginWrite(0x1B1B);
                                      // Low byte first the word is 1B 1B 00 1B; with the escapes
                                      // doubled, its four bytes become seven.
                                      d.WriteWord(0x1B001B1B);
                                      d.EndWrite();
                                  },
                                  {"1B 00", "F1 00 1B 1B 1B 1B", "1B 1B 1B 1B 00 1B 1B", "1B 01"}},
                      CommandCase{"InParameterIndexAndValue",
                                  [](TFPGAZarn& d) { d.WriteParameter(0x1B, 0x0000001B); },
                                  {"1B 00", "F1 00 20 00 1B 1B 00 00 00", "1B 01", "1B 00",
                                   "F1 00 20 20 1B 1B 01 00 00", "1B 01"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkFixture, EscapeAsDeviceAddressIsDoubledInEveryFrame) {
    // The fixture's device already has its address and would ignore a second one, so a fresh
    // device shares the link.
    TFPGAZarn other(link);
    other.SetAddress(0x1B);
    other.SetMute(true);
    other.WriteParameter(2, 5);
    const Captured c = Take();
    EXPECT_EQ(ToHex(c.wire),
              "1B 00 1B 1B 02 00 01 1B 01 "
              "1B 00 1B 1B 00 20 00 05 00 00 00 1B 01 "
              "1B 00 1B 1B 00 20 20 02 01 00 00 1B 01");
    std::vector<StreamItem> items;
    ASSERT_EQ(ParseStream(c.wire, items), "");
    // One frame comes from SetMute and two from WriteParameter.
    ASSERT_EQ(items.size(), 3u);
    for (const StreamItem& item : items) {
        EXPECT_EQ(item.body[0], '\x1B');
    }
}

TEST_F(LinkFixture, InitCodecsSendsBothSetupRunsAsTwoWritesOf585) {
    device.InitCodecs();
    const Captured c = Take();
    ASSERT_EQ(c.writes.size(), 2u);
    // 1B, then 583 states, then 04 make 585 bytes; the 583 are eleven register writes of 53 states
    // each.
    EXPECT_EQ(c.writes[0].size(), 585u);
    EXPECT_EQ(c.writes[1].size(), 585u);
    ASSERT_EQ(c.wire.size(), 1170u);
    EXPECT_EQ(c.wire, c.writes[0] + c.writes[1]);

    std::vector<StreamItem> items;
    ASSERT_EQ(ParseStream(c.wire, items), "");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].kind, StreamItem::Kind::CodecRun);
    EXPECT_EQ(items[1].kind, StreamItem::Kind::CodecRun);
    // The order counts as well: the run for codec 0 must go out before the one for codec 1.
    EXPECT_EQ(items[0].body, CodecSetup(0));
    EXPECT_EQ(items[1].body, CodecSetup(1));
}

}  // namespace
}  // namespace zarn::test
