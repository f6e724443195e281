// SPDX-License-Identifier: MIT
// The link on a line that stops taking bytes: a command that began goes out
// whole, the ones after it wait whole, a newer one of a kind replaces a waiting
// one, and the board gets one clean stream once the line moves again.

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "board/fpga_com_base.h"
#include "serial/serial_port.h"
#include "serial/simple232.h"
#include "tests/board/link_fixture.h"
#include "tests/support/paced_reader.h"

namespace zarn::test {
namespace {

using K = TCommandKind;

struct Step {
    K kind;
    std::uint32_t value;  // a WriteParameter in a command of this kind
};

struct StuckCase {
    const char* name;
    std::size_t room;  // what the line takes before it stops
    bool codecsFirst;  // an InitCodecs before the steps
    std::vector<Step> steps;
    std::vector<std::uint32_t> arrives;  // the parameter values, in stream order
};

void PrintTo(const StuckCase& c, std::ostream* os) {
    *os << c.name;
}

// A value whose every byte is the escape byte: its payload is all escape pairs.
constexpr std::uint32_t kAllEscapes = 0x1B1B1B1B;

const StuckCase kCases[] = {
    {"NewerUpdatesReplaceWaitingOnes",
     0,
     false,
     {{K::Delays, 1}, {K::Delays, 2}, {K::Delays, 3}, {K::Delays, 4}, {K::Delays, 5}},
     {1, 5}},
    {"CutInsideAnEscapePair",
     2 + 5,  // frame start, address, command, operand, then one escape byte
     false,
     {{K::Mute, kAllEscapes}, {K::Mute, 2}, {K::Mute, 3}},
     {kAllEscapes, 3}},
    // The first command fits, the second begins and is cut: both go out whole.
    {"KindsKeepTheirPlaceAndOtherIsNeverReplaced",
     40,
     false,
     {{K::Program, 1},
      {K::Program, 2},
      {K::Delays, 3},
      {K::Mute, 4},
      {K::Delays, 5},
      {K::Other, 6},
      {K::Other, 7},
      {K::Program, 8}},
     {1, 2, 4, 5, 6, 7, 8}},
    {"CutInsideACodecRun", 300, true, {{K::Delays, 1}, {K::Delays, 2}}, {2}},
};

class StuckLinkTest : public LinkFixture, public ::testing::WithParamInterface<StuckCase> {
  protected:
    // Lets the line move again and hands over everything that comes.
    std::string DrainFarEnd() {
        std::string wire;
        for (int i = 0; i < 2000; ++i) {
            link.Port().TimerTick();
            wire += pty.ReadAvailable(std::chrono::milliseconds(2));
            if (!link.Port().Owing() && link.CommandsWaiting() == 0) {
                break;
            }
        }
        return wire + pty.ReadAvailable(kQuiet);
    }
};

TEST_P(StuckLinkTest, BoardGetsWholeCommandsOfTheLatestState) {
    const StuckCase& c = GetParam();
    const std::size_t filler = FillLeaving(pty, c.room);
    ASSERT_GT(filler, 0u);
    if (c.codecsFirst) {
        device.InitCodecs();
    }
    for (const Step& s : c.steps) {
        const TCommandScope command(link, s.kind);
        device.WriteParameter(0, s.value);
    }
    EXPECT_TRUE(link.Port().Owing());
    EXPECT_FALSE(link.Drained());

    const std::string wire = DrainFarEnd();
    EXPECT_TRUE(link.Drained());
    ASSERT_GE(wire.size(), filler);
    EXPECT_EQ(wire.substr(0, filler), std::string(filler, 'F'));
    std::vector<StreamItem> items;
    ASSERT_EQ(ParseStream(wire.substr(filler), items), "");

    std::vector<std::uint32_t> values;
    std::size_t runs = 0;
    for (const StreamItem& item : items) {
        if (item.kind == StreamItem::Kind::CodecRun) {
            ++runs;
        } else if (item.body.substr(0, 4) == Bytes("F1 00 20 00") && item.body.size() == 8) {
            std::uint32_t v = 0;
            for (int b = 3; b >= 0; --b) {
                v = (v << 8) | static_cast<unsigned char>(item.body[4 + b]);
            }
            values.push_back(v);
        }
    }
    EXPECT_EQ(values, c.arrives);
    EXPECT_EQ(runs, c.codecsFirst ? 2u : 0u);
    // Every write handed to the port reached the board, and nothing else did.
    std::string handed;
    for (const std::string& w : writes) {
        handed += w;
    }
    EXPECT_TRUE(wire.substr(filler) == handed);
    EXPECT_EQ(link.BytesHeld(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, StuckLinkTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// While nothing is owed, commands go out as they are made, one write a Send.
TEST_F(LinkFixture, CommandsOnAMovingLineAreNotHeld) {
    {
        const TCommandScope command(link, K::Mute);
        device.SetMute(true);
    }
    EXPECT_EQ(link.CommandsWaiting(), 0u);
    const Captured c = Take();
    EXPECT_EQ(ToHex(c.writes), (std::vector<std::string>{"1B 00", "F1 02 00 01", "1B 01"}));
}

// The window closes while the line moves slowly (a full pty read at 640
// bytes/s frees room for the program in steps 0.8 s apart), right after a
// step: the command in progress reaches the board whole and the waiting one
// is dropped whole. Before, the close gave up after 100 ms and the board kept
// the head of a frame.
TEST_F(LinkFixture, CloseOnASlowLineEndsTheCommandInProgressAndDropsTheWaitingOne) {
    using namespace std::chrono_literals;
    detail::SetWriteStallTimeout(30s);  // the line never counts as stuck here
    PacedReader reader(pty, 64, 100ms);
    std::uint32_t value = 0;
    const auto step = [&] {
        {
            const TCommandScope command(link, K::Delays);
            device.WriteParameter(0, ++value);
        }
        link.Port().TimerTick();
    };
    while (!link.Port().Owing()) {
        step();  // until the pty is full
    }
    // The kernel moves what it took on to the reading side and frees room at
    // once; from then on the line takes bytes only at the reader's pace.
    const auto paced = [&](std::chrono::milliseconds span, const auto& done) {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            if (done()) {
                return true;
            }
            step();
            std::this_thread::sleep_for(10ms);
        }
        return false;
    };
    paced(300ms, [] { return false; });
    // Right after a step: a waiting command went out and the next tail is owed.
    std::uint64_t sent = link.BytesSent();
    ASSERT_TRUE(paced(10s, [&] {
        const bool stepped = link.BytesSent() > sent && link.Port().Owing();
        sent = link.BytesSent();
        return stepped;
    }));
    step();
    ASSERT_TRUE(link.Port().Owing());
    ASSERT_EQ(link.CommandsWaiting(), 1u);
    link.Port().Close();
    const std::string wire = reader.Finish();
    detail::SetWriteStallTimeout(kWriteStallTimeout);

    std::vector<StreamItem> items;
    EXPECT_EQ(ParseStream(wire, items), "") << "a cut frame";
    std::string handed;
    for (const std::string& w : writes) {
        handed += w;
    }
    EXPECT_EQ(wire.size(), handed.size()) << "what was handed over reached the board, no more";
    EXPECT_TRUE(wire == handed);
}

}  // namespace
}  // namespace zarn::test
