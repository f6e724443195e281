// SPDX-License-Identifier: MIT
// The engine's commands as they reach the far end of a pty opened as COM1.
#include "app/delay_engine.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/board/link_fixture.h"
#include "tests/engine/engine_state.h"

namespace zarn::test {
namespace {

// One write frame in decoded form, so that tests can compare addresses and numbers instead of raw
// bytes.
struct Burst {
    std::uint8_t device;
    // Sent high byte first, unlike the words.
    std::uint16_t address;
    std::vector<std::uint32_t> words;
};

// Reads a frame body as a burst write: address, command 00, start address, words.
Burst AsBurst(const StreamItem& frame) {
    const std::string& b = frame.body;
    auto byte = [&](std::size_t i) {
        // The step through unsigned char stops sign extension: a plain char holding F1 could
        // become 0xFFFFFFF1 and spoil the words put together below.
        return static_cast<std::uint32_t>(static_cast<unsigned char>(b[i]));
    };
    Burst burst{};
    EXPECT_EQ(frame.kind, StreamItem::Kind::Frame);
    EXPECT_GE(b.size(), 4u);
    EXPECT_EQ((b.size() - 4) % 4, 0u) << ToHex(b);
    // The EXPECT checks above record a failure but do not stop, and ASSERT cannot be used in a
    // function that returns a value, so a short body must leave here before its bytes are indexed.
    if (b.size() < 4) {
        return burst;
    }
    EXPECT_EQ(b[1], '\x00') << "not a write command: " << ToHex(b);
    burst.device = static_cast<std::uint8_t>(byte(0));
    // High byte first: 60 0C gives 0x600C.
    burst.address = static_cast<std::uint16_t>(byte(2) << 8 | byte(3));
    for (std::size_t i = 4; i + 4 <= b.size(); i += 4) {
        // Low byte first: 50 46 00 00 gives 0x4650, which is 18000.
        burst.words.push_back(byte(i) | byte(i + 1) << 8 | byte(i + 2) << 16 | byte(i + 3) << 24);
    }
    return burst;
}

// Expects a stream that parses without error and passes every item to AsBurst, which fails the
// test for anything but a frame.
std::vector<Burst> Bursts(const std::string& wire) {
    std::vector<StreamItem> items;
    EXPECT_EQ(ParseStream(wire, items), "");
    std::vector<Burst> out;
    for (const StreamItem& item : items) {
        out.push_back(AsBurst(item));
    }
    return out;
}

void ExpectBurst(const Burst& b, std::uint16_t address, const std::vector<std::uint32_t>& words) {
    EXPECT_EQ(b.device, 0xF1);
    EXPECT_EQ(b.address, address);
    EXPECT_EQ(b.words, words);
}

class EngineOnLink : public LinkFixture {
  protected:
    // The far end takes each tick's bytes as they come, so that none waits.
    bool SweepTo(std::int32_t pos, std::int32_t step) {
        // The qualified name is needed, since a plain SweepTo would find this member and not the
        // shared helper.
        return test::SweepTo(engine, pos, step, [this] {
            std::size_t total = 0;
            for (const std::string& w : writes) {
                total += w.size();
            }
            // Emptied after each tick, so a later Take shows only what was sent after the sweep
            // got to its place.
            writes.clear();
            pty.ReadExactly(total);
        });
    }

    TDelayEngine engine{device};
};

// Pins the split into writes as well as the bytes: a delay frame sends its address and its word
// separately, while a wet frame sends both in one write.
TEST_F(EngineOnLink, UpdateDelaysIsFourFramesOf12Bytes) {
    engine.SetDelay(1, 0.375F);
    engine.SetDelay(2, 0.5F);
    engine.SetWet(0.25F);
    engine.UpdateDelays();
    const Captured c = Take();
    EXPECT_EQ(ToHex(c.wire),
              "1B 00 F1 00 60 0C 50 46 00 00 1B 01 "
              "1B 00 F1 00 60 2C C0 5D 00 00 1B 01 "
              "1B 00 F1 00 20 00 00 00 40 00 1B 01 "
              "1B 00 F1 00 20 20 00 01 00 00 1B 01");
    EXPECT_EQ(ToHex(c.writes),
              (std::vector<std::string>{"1B 00", "F1 00 60 0C", "50 46 00 00", "1B 01",  //
                                        "1B 00", "F1 00 60 2C", "C0 5D 00 00", "1B 01",  //
                                        "1B 00", "F1 00 20 00 00 00 40 00", "1B 01",     //
                                        "1B 00", "F1 00 20 20 00 01 00 00", "1B 01"}));
}

TEST_F(EngineOnLink, SliderValueReachesTheBoard) {
    engine.SetDelay(1, DelaySliderSeconds(322));
    engine.SetDelay(2, DelaySliderSeconds(500));
    engine.SetWet(WetSliderFraction(75));
    engine.UpdateDelays();
    const std::vector<Burst> b = Bursts(Take().wire);
    ASSERT_EQ(b.size(), 4u);
    ExpectBurst(b[0], 0x600C, {32543});
    ExpectBurst(b[1], 0x602C, {24000});
    ExpectBurst(b[2], 0x2000, {4194304});
    ExpectBurst(b[3], 0x2020, {0x100});
}

// Each 1B inside a word is sent twice: one in the first delay and two in the second add 3 bytes to
// the four 12-byte frames. The decoded words must come back without the doubling.
TEST_F(EngineOnLink, DelayHoldingEscapeByteIsDoubledOnTheWire) {
    engine.SetDelay(1, SecondsFor(0x1B));
    engine.SetDelay(2, SecondsFor(0x1B1B));
    engine.SetWet(0.0F);
    engine.UpdateDelays();
    const Captured c = Take();
    EXPECT_EQ(c.wire.size(), 48u + 3u);
    const std::vector<Burst> b = Bursts(c.wire);
    ASSERT_EQ(b.size(), 4u);
    ExpectBurst(b[0], 0x600C, {0x1B});
    ExpectBurst(b[1], 0x602C, {0x1B1B});
    ExpectBurst(b[2], 0x2000, {0});
}

TEST_F(EngineOnLink, LoadProgramSendsProgramThenBothBlocksThenWet) {
    engine.SetDelay(1, 0.375F);
    engine.SetDelay(2, 0.5F);
    engine.SetWet(0.25F);
    engine.LoadProgram();
    const Captured c = Take();

    const std::vector<Burst> b = Bursts(c.wire);
    ASSERT_EQ(b.size(), 5u);
    ExpectBurst(
        b[0], 0x0000,
        {0x20000000, 0x20100100, 0x32040000, 0x80E40000, 0x20F00200, 0x32150808, 0x80E50000,
         0x20F10300, 0x50000000, 0x90000000, 0x90000002, 0x00F00000, 0x20F00400, 0x50000000,
         0x90000001, 0x90000003, 0x00F10000, 0x20F10500, 0x30F00004, 0x30F10005, 0x01000000});
    // The delay is the fourth word of its block, at 0x6000 + 3 * 4 = 0x600C, the same address that
    // UpdateDelays writes on its own.
    ExpectBurst(b[1], 0x6000, {0x00000000, 0x00000000, 0x0000FFFF, 18000});
    ExpectBurst(b[2], 0x6020, {0x00020000, 0x00000000, 0x0000FFFF, 24000});
    ExpectBurst(b[3], 0x2000, {4194304});
    ExpectBurst(b[4], 0x2020, {0x100});

    // Marker, header, one write per word, marker; each parameter frame is three writes.
    EXPECT_EQ(c.writes.size(), (2 + 21 + 1) + 2 * (2 + 4 + 1) + 3 + 3);
    for (const std::string& w : c.writes) {
        // The program's 21 words are 84 bytes, so sending them in one piece would fail here.
        EXPECT_LE(w.size(), 12u);
    }
}

TEST_F(EngineOnLink, SweepTickSendsTheNewDelaysAndNothingWhileStopped) {
    engine.SetWet(0.25F);
    engine.SweepStep();
    EXPECT_TRUE(Take().writes.empty());

    // Leaves the sweep at its upper turning point, so the next tick reverses to 240 and the second
    // delay becomes 255 - 240 = 15.
    ASSERT_TRUE(SweepTo(241, 1));
    engine.SweepStep();
    const std::vector<Burst> b = Bursts(Take().wire);
    ASSERT_EQ(b.size(), 4u);
    ExpectBurst(b[0], 0x600C, {240});
    ExpectBurst(b[1], 0x602C, {15});
    ExpectBurst(b[2], 0x2000, {4194304});
}

// The sweep overwrites the delays set by hand: five steps from 100 give 105 and 255 - 105 = 150,
// and stopping does not bring back 18000 and 24000.
TEST_F(EngineOnLink, LoadProgramAfterSweepSendsTheSweepValues) {
    engine.SetDelay(1, 0.375F);
    engine.SetDelay(2, 0.5F);
    engine.StartSweep();
    for (int i = 0; i < 5; ++i) {
        engine.SweepStep();
    }
    engine.StopSweep();
    // Discards the frames of the five ticks, so that only those of LoadProgram are counted below.
    Take();
    engine.LoadProgram();
    const std::vector<Burst> b = Bursts(Take().wire);
    ASSERT_EQ(b.size(), 5u);
    ExpectBurst(b[1], 0x6000, {0x00000000, 0x00000000, 0x0000FFFF, 105});
    ExpectBurst(b[2], 0x6020, {0x00020000, 0x00000000, 0x0000FFFF, 150});
}

}  // namespace
}  // namespace zarn::test
