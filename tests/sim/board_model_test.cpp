// SPDX-License-Identifier: MIT
// The board model: burst writes into the processor's memory, the parameter
// load, mute, and rejected commands.
#include "sim/board_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sim/stream_builder.h"

namespace zarn::sim::test {
namespace {

// A command as the frame carries it after the address.
std::string Cmd(std::initializer_list<int> head, const std::vector<std::uint32_t>& words = {}) {
    std::string out = Bytes(head);
    for (auto w : words) {
        out += Word(w);
    }
    return out;
}

std::string BurstCmd(std::uint16_t address, const std::vector<std::uint32_t>& words) {
    return Cmd({0x00, address >> 8, address & 0xFF}, words);
}

const std::vector<std::uint32_t> kProgram = {
    0x20000000, 0x20100100, 0x32040000, 0x80E40000, 0x20F00200, 0x32150808, 0x80E50000,
    0x20F10300, 0x50000000, 0x90000000, 0x90000002, 0x00F00000, 0x20F00400, 0x50000000,
    0x90000001, 0x90000003, 0x00F10000, 0x20F10500, 0x30F00004, 0x30F10005, 0x01000000};

TEST(SimBoardModel, ProgramBurstLandsWordByWordLittleEndian) {
    BoardModel board;
    BoardResult r = board.ApplyFrame(0, BurstCmd(0x0000, kProgram));
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_FALSE(r.notes[0].error);
    EXPECT_EQ(r.notes[0].text, "program: 21 words at 0x0000");
    EXPECT_TRUE(r.changes.empty());
    for (std::size_t i = 0; i < kProgram.size(); ++i) {
        EXPECT_EQ(board.Word(static_cast<std::uint16_t>(4 * i)), kProgram[i]) << i;
    }
    EXPECT_EQ(board.Word(0x0054), 0u);
}

TEST(SimBoardModel, DelayBlocksAndDelayWords) {
    BoardModel board;
    BoardResult r = board.ApplyFrame(0, BurstCmd(0x6000, {0, 0, 0xFFFF, 18000}));
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_EQ(r.notes[0].text,
              "delay block 1: 00000000 00000000 0000FFFF 00004650; delay 1 = 18000 samples "
              "(375.0 ms)");
    ASSERT_EQ(r.changes.size(), 1u);
    EXPECT_EQ(r.changes[0].setting, Setting::Delay1);
    EXPECT_EQ(r.changes[0].value, 18000);

    r = board.ApplyFrame(0, BurstCmd(0x602C, {24000}));
    EXPECT_EQ(r.notes.at(0).text, "delay 2 = 24000 samples (500.0 ms)");
    EXPECT_EQ(board.Delay1(), 18000u);
    EXPECT_EQ(board.Delay2(), 24000u);

    // The same value again: an update, not a change.
    r = board.ApplyFrame(0, BurstCmd(0x600C, {18000}));
    EXPECT_TRUE(r.changes.empty());
    EXPECT_EQ(board.DelayUpdates(), 3u);

    // One burst over both blocks reaches both delay words.
    r = board.ApplyFrame(0,
                         BurstCmd(0x6000, {0, 0, 0xFFFF, 9, 0, 0, 0, 0, 0x20000, 0, 0xFFFF, 246}));
    EXPECT_EQ(board.Delay1(), 9u);
    EXPECT_EQ(board.Delay2(), 246u);
    EXPECT_EQ(r.changes.size(), 2u);
    EXPECT_EQ(board.DelayUpdates(), 5u);
    EXPECT_EQ(board.Word(0x6020), 0x20000u);
}

TEST(SimBoardModel, UnalignedWriteCountsForTheWordItTouches) {
    BoardModel board;
    // Bytes 0x600E..0x6011: the upper half of delay 1.
    board.ApplyFrame(0, BurstCmd(0x600E, {0x00000001}));
    EXPECT_EQ(board.Delay1(), 0x00010000u);
    EXPECT_EQ(board.DelayUpdates(), 1u);
}

TEST(SimBoardModel, ParameterLoadTakesTheValueWordAtLoadTime) {
    BoardModel board;
    BoardResult r = board.ApplyFrame(0, BurstCmd(0x2000, {4194304}));
    EXPECT_EQ(r.notes.at(0).text,
              "parameter staging word = 4194304 (0x00400000), for the next parameter load");
    EXPECT_EQ(board.Wet(), 0u) << "the value alone loads nothing";

    r = board.ApplyFrame(0, BurstCmd(0x2020, {0x00000100}));
    EXPECT_EQ(r.notes.at(0).text, "wet = 25.0 % (4194304)");
    EXPECT_EQ(board.Wet(), 4194304u);
    ASSERT_EQ(r.changes.size(), 1u);
    EXPECT_EQ(r.changes[0].setting, Setting::Wet);

    // Index = load word AND 0xFF; parameter 3 leaves the wet level alone.
    board.ApplyFrame(0, BurstCmd(0x2000, {77}));
    r = board.ApplyFrame(0, BurstCmd(0x2020, {0x00000103}));
    EXPECT_EQ(r.notes.at(0).text, "parameter 3 = 77 (0x0000004D)");
    EXPECT_EQ(board.Parameter(3), 77u);
    EXPECT_EQ(board.Wet(), 4194304u);
    EXPECT_TRUE(r.changes.empty());

    // Reloading the same wet value is no change.
    board.ApplyFrame(0, BurstCmd(0x2000, {4194304}));
    r = board.ApplyFrame(0, BurstCmd(0x2020, {0x00000100}));
    EXPECT_TRUE(r.changes.empty());

    board.ApplyFrame(0, BurstCmd(0x2000, {1u << 24}));
    r = board.ApplyFrame(0, BurstCmd(0x2020, {0x00000100}));
    EXPECT_EQ(r.notes.at(0).text, "wet = 100.0 % (16777216)");
}

TEST(SimBoardModel, MuteOnAndOff) {
    BoardModel board;
    EXPECT_FALSE(board.Muted());
    BoardResult r = board.ApplyFrame(0, Cmd({0x02, 0x00, 0x01}));
    EXPECT_EQ(r.notes.at(0).text, "mute on");
    EXPECT_TRUE(board.Muted());
    ASSERT_EQ(r.changes.size(), 1u);
    EXPECT_EQ(r.changes[0].value, 1);
    r = board.ApplyFrame(0, Cmd({0x02, 0x00, 0x01}));
    EXPECT_TRUE(r.changes.empty());
    r = board.ApplyFrame(0, Cmd({0x02, 0x00, 0x00}));
    EXPECT_EQ(r.notes.at(0).text, "mute off");
    EXPECT_FALSE(board.Muted());
    EXPECT_EQ(r.changes.size(), 1u);
}

struct RejectCase {
    const char* name;
    std::string command;
    ErrorKind kind;
};

void PrintTo(const RejectCase& c, std::ostream* os) {
    *os << c.name;
}

class SimBoardModelRejects : public ::testing::TestWithParam<RejectCase> {};

TEST_P(SimBoardModelRejects, ReportsAtTheFrameAndChangesNothing) {
    const RejectCase& c = GetParam();
    BoardModel board;
    board.ApplyFrame(0, BurstCmd(0x600C, {18000}));
    constexpr std::uint64_t kFrameOffset = 1234;
    BoardResult r = board.ApplyFrame(kFrameOffset, c.command);
    ASSERT_EQ(r.notes.size(), 1u);
    ASSERT_TRUE(r.notes[0].error);
    EXPECT_EQ(r.notes[0].error->kind, c.kind);
    EXPECT_EQ(r.notes[0].error->offset, kFrameOffset);
    EXPECT_FALSE(r.notes[0].error->message.empty());
    EXPECT_TRUE(r.changes.empty());
    EXPECT_EQ(board.Delay1(), 18000u);
    EXPECT_FALSE(board.Muted());
    EXPECT_EQ(board.DelayUpdates(), 1u);
}

const RejectCase kRejectCases[] = {
    {"NoCommand", "", ErrorKind::TruncatedCommand},
    {"UnknownCommand", Cmd({0x05, 0x00, 0x01}), ErrorKind::UnknownCommand},
    {"BurstWithoutAddress", Cmd({0x00, 0x60}), ErrorKind::TruncatedCommand},
    {"BurstWithPartWord", Cmd({0x00, 0x60, 0x0C, 0x01, 0x02, 0x03}), ErrorKind::BadBurstLength},
    {"BurstWithWordAndAHalf", Cmd({0x00, 0x60, 0x0C, 1, 2, 3, 4, 5, 6}), ErrorKind::BadBurstLength},
    {"BurstPastTheEnd", BurstCmd(0xFFFC, {1, 2}), ErrorKind::AddressOverflow},
    {"MuteWithoutValue", Cmd({0x02, 0x00}), ErrorKind::TruncatedCommand},
    {"MuteAlone", Cmd({0x02}), ErrorKind::TruncatedCommand},
    {"MuteValueTwo", Cmd({0x02, 0x00, 0x02}), ErrorKind::BadMuteValue},
    {"MuteBadSecondByte", Cmd({0x02, 0x01, 0x01}), ErrorKind::BadMuteValue},
    {"MuteWithTrailingByte", Cmd({0x02, 0x00, 0x01, 0x00}), ErrorKind::TrailingBytes},
};

INSTANTIATE_TEST_SUITE_P(Cases, SimBoardModelRejects, ::testing::ValuesIn(kRejectCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SimBoardModel, LastWordOfTheAddressSpaceIsWritable) {
    BoardModel board;
    BoardResult r = board.ApplyFrame(0, BurstCmd(0xFFFC, {0xA1B2C3D4}));
    EXPECT_FALSE(r.notes.at(0).error);
    EXPECT_EQ(board.Word(0xFFFC), 0xA1B2C3D4u);
}

TEST(SimBoardModel, EmptyBurstWritesNothing) {
    BoardModel board;
    BoardResult r = board.ApplyFrame(0, BurstCmd(0x600C, {}));
    EXPECT_FALSE(r.notes.at(0).error);
    EXPECT_EQ(board.DelayUpdates(), 0u);
}

}  // namespace
}  // namespace zarn::sim::test
