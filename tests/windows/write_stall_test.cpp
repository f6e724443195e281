// SPDX-License-Identifier: MIT
// Writes to a board that stopped reading: the first synchronous one gives up
// after the stall bound, the ones after it fail at once instead of waiting that
// long each, and once the board reads again the writes go through and the line
// carries exactly what was reported as written.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "serial/serial_port.h"
#include "serial/simple232.h"
#include "tests/windows/board_client.h"
#include "tests/windows/port_fixture.h"

namespace zarn::test {
namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

constexpr Ms kStallBound{1000};
// Giving up early would take a slow line for a stuck one; a little slack for
// the clocks of Wine's timer and ours.
constexpr Ms kEarliestGiveUp = kStallBound * 9 / 10;
// A write on a handle known to be stuck must not wait anything like the bound.
constexpr Ms kFastFailLimit = kStallBound / 4;
// The writes of one sweep tick: a frame marker and a payload each.
constexpr int kTickWrites = 12;
// More than a pty holds, so a write to a board that does not read stalls.
constexpr std::size_t kFillerSize = 256 * 1024;

Ms Since(Clock::time_point start) {
    return std::chrono::duration_cast<Ms>(Clock::now() - start);
}

std::vector<std::string> TickFrames(std::uint32_t seed) {
    std::vector<std::string> frames;
    for (int i = 0; i < kTickWrites; ++i) {
        frames.push_back(Pseudorandom(i % 2 == 0 ? 2 : 10, seed + static_cast<std::uint32_t>(i)));
    }
    return frames;
}

class StalledLineTest : public ComPortTest {
  protected:
    void SetUp() override {
        detail::SetWriteStallTimeout(kStallBound);
        ComPortTest::SetUp();
    }
    void TearDown() override {
        ComPortTest::TearDown();
        detail::SetWriteStallTimeout(kWriteStallTimeout);
    }

    // Fills the line of a board that does not read until a write gives up;
    // returns how long that took.
    static Ms StallWith(const std::string& filler) {
        const auto start = Clock::now();
        EXPECT_FALSE(WriteComPort(filler));
        return Since(start);
    }
};

TEST_F(StalledLineTest, LaterWritesFailAtOnceAndGoThroughWhenTheBoardReadsAgain) {
    const std::string filler = Pseudorandom(kFillerSize, 21);
    OpenLink(kPortA);
    Board().Stall(kPortA, true);

    // The bound counts from the last byte the line took, not once per system
    // write: a write that took some bytes and then none would otherwise wait
    // for a second bound.
    const Ms first = StallWith(filler);
    EXPECT_GE(first, kEarliestGiveUp);
    EXPECT_LT(first, 2 * kStallBound);
    RecordProperty("first_write_ms", static_cast<int>(first.count()));

    // A whole tick of writes to the stuck board: each is refused without a
    // wait, and none of them reaches the line.
    Ms slowest{0};
    for (const std::string& frame : TickFrames(100)) {
        const auto start = Clock::now();
        EXPECT_FALSE(WriteComPort(frame));
        slowest = std::max(slowest, Since(start));
    }
    EXPECT_LT(slowest, kFastFailLimit);
    RecordProperty("slowest_later_write_ms", static_cast<int>(slowest.count()));
    std::int32_t waiting = -1;
    EXPECT_TRUE(ComBytesWaiting(waiting)) << "a stuck board is not a lost port";

    Board().Stall(kPortA, false);
    std::string arrived = Board().Received(kPortA, 1);
    const std::vector<std::string> later = TickFrames(200);
    std::string sent;
    Ms recovery{0};
    for (const std::string& frame : later) {
        const auto start = Clock::now();
        EXPECT_TRUE(WriteComPort(frame));
        if (sent.empty()) {
            recovery = Since(start);
        }
        sent += frame;
    }
    RecordProperty("recovery_write_ms", static_cast<int>(recovery.count()));
    arrived += Board().Received(kPortA, sent.size());

    ASSERT_GE(arrived.size(), sent.size());
    const std::size_t prefix = arrived.size() - sent.size();
    EXPECT_GT(prefix, 0u);
    EXPECT_LT(prefix, filler.size());
    EXPECT_TRUE(arrived.compare(0, prefix, filler, 0, prefix) == 0)
        << "what arrived before the stall is not the start of the data";
    EXPECT_TRUE(arrived.compare(prefix, sent.size(), sent) == 0)
        << "the writes after the stall did not arrive whole and in order";
}

// On the port calls themselves, where the count of each write is seen: on a
// line that stopped, each write returns at once with what the line took, and
// handing over the rest later sends every byte once and in order.
TEST_F(StalledLineTest, EachWriteReportsWhatTheLineTookAndTheRestFollowsInOrder) {
    const std::string data = Pseudorandom(kFillerSize, 31);
    const detail::NativeHandle h = detail::PortOpen(kPortA);
    ASSERT_NE(h, detail::kInvalidHandle);
    ASSERT_TRUE(detail::PortSetLine(h, kLinkBaud).Ok());
    Board().Stall(kPortA, true);

    std::size_t done = 0;
    const auto writeSome = [&] {
        const std::size_t piece = std::min<std::size_t>(data.size() - done, 585);
        const auto start = Clock::now();
        const detail::TPortResult wrote = detail::PortWrite(h, data.data() + done, piece);
        const std::int64_t took = wrote.Ok() ? wrote.count : -1;
        EXPECT_LT(Since(start), kFastFailLimit) << "a write waited on the line";
        EXPECT_GE(took, 0) << wrote.error.message;
        EXPECT_LE(took, static_cast<std::int64_t>(piece));
        done += static_cast<std::size_t>(std::max<std::int64_t>(took, 0));
        return took;
    };
    int idle = 0;
    while (done < data.size() && idle < 10) {
        idle = writeSome() > 0 ? 0 : idle + 1;
    }
    ASSERT_LT(done, data.size()) << "the stalled line took everything";
    const std::string before = Board().Received(kPortA, 0, 300ms);
    EXPECT_TRUE(before.empty()) << "a stalled board reads nothing";

    Board().Stall(kPortA, false);
    const auto deadline = Clock::now() + 30s;
    while (done < data.size() && Clock::now() < deadline) {
        if (writeSome() == 0) {
            std::this_thread::sleep_for(5ms);
        }
    }
    ASSERT_EQ(done, data.size());
    const std::string after = Board().Received(kPortA, data.size(), 30s);
    EXPECT_EQ(after.size(), data.size());
    EXPECT_TRUE(after == data) << "bytes lost, doubled or out of order";
    EXPECT_TRUE(detail::PortClose(h).Ok());
}

// A port opened again starts afresh: its first write to a board that still
// does not read waits for the bound again rather than failing at once.
TEST_F(StalledLineTest, ReopenedPortWaitsAgainBeforeGivingUp) {
    const std::string filler = Pseudorandom(kFillerSize, 41);
    OpenLink(kPortA);
    Board().Stall(kPortA, true);
    StallWith(filler);
    ASSERT_TRUE(CloseComPort());

    OpenLink(kPortA);
    EXPECT_GE(StallWith(filler), kEarliestGiveUp);
    EXPECT_TRUE(CloseComPort());
}

}  // namespace
}  // namespace zarn::test
