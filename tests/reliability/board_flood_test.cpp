// SPDX-License-Identifier: MIT
// The board sends what it likes while the sweep runs: a flood of random bytes,
// or single flow-control and signal characters. The poll drains every byte,
// memory stays flat, and the sweep's frames still go out unbroken.
#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "app/delay_engine.h"
#include "tests/reliability/program_fixture.h"

namespace zarn::test {
namespace {

using namespace std::chrono_literals;

// A Linux pty lets the program see at most about 4 KB at a time, so the flood
// is paced by the 20 ms poll (about 200 KB/s) and 10 MB would take about 50 s.
// The test floods 2 MiB; ZARN_FLOOD_BYTES sets another amount for a long run.
constexpr std::uint64_t kDefaultFloodBytes = 2 * 1024 * 1024;
constexpr std::uint32_t kFloodSeed = 0x5A524E31;
constexpr long kPeakRssGrowthKb = 20 * 1024;
// Slowest drain the test waits for before calling the program stuck.
constexpr std::uint64_t kSlowestDrainBytesPerSecond = 20 * 1024;
// Sweep output the board must still read after a control character was drained.
constexpr std::size_t kFramesAfterControl = 10;
constexpr std::size_t kUpdateBytes = 48;  // one UpdateDelays without escapes
constexpr std::uint32_t kSweepSumWord = kSweepSum;
// The sweep starts at position 100 and steps up once before it is sent.
constexpr std::uint32_t kFirstSweepWord = 101;

std::uint64_t FloodBytes() {
    if (const char* v = std::getenv("ZARN_FLOOD_BYTES"); v != nullptr && *v != '\0') {
        return std::strtoull(v, nullptr, 10);
    }
    return kDefaultFloodBytes;
}

// Counts and checks what the program's poll hands over, through an OnReceive
// handler on the link's port (the program itself installs none).
class DrainedBytes {
  public:
    explicit DrainedBytes(std::uint32_t seed) : expected_(seed) {}
    void Take(const std::string& data) {
        ++passes;
        largestPass = std::max(largestPass, data.size());
        if (inOrder && expected_.Take(data.size()) != data) {
            inOrder = false;
            firstMismatchNear = total;
        }
        total += data.size();
    }
    std::uint64_t total = 0;
    std::uint64_t passes = 0;
    std::size_t largestPass = 0;
    bool inOrder = true;
    std::uint64_t firstMismatchNear = 0;

  private:
    SeededBytes expected_;
};

// The whole stream decodes without a fault, and the sweep part carries
// consecutive sweep positions, the two delays always summing to the sweep's sum.
void ExpectUnbrokenSweep(const std::string& startup, const std::string& sweepBytes) {
    const DecodedStream whole = Decode(startup + sweepBytes);
    EXPECT_TRUE(whole.errors.empty()) << whole.ErrorText();
    const DecodedStream sweep = Decode(sweepBytes);
    const auto d1 = sweep.BurstWords(kDelay1Block + kDelayWordOffset);
    const auto d2 = sweep.BurstWords(kDelay2Block + kDelayWordOffset);
    ASSERT_GT(d1.size(), 10u);
    ASSERT_EQ(d1.size(), d2.size());
    EXPECT_EQ(d1.front(), kFirstSweepWord);
    EXPECT_EQ(SweepProblem(d1), "");
    for (std::size_t i = 0; i < d1.size(); ++i) {
        ASSERT_EQ(d1[i] + d2[i], kSweepSumWord) << "update #" << i;
    }
}

class BoardFloodTest : public SweepingProgram {
  protected:
    void SetUp() override {
        SweepingProgram::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        Port().OnReceive = [this](TSimple232& /*sender*/, const std::string& data) {
            drained_.Take(data);
        };
    }

    DrainedBytes drained_{kFloodSeed};
};

TEST_F(BoardFloodTest, EveryByteIsDrainedMemoryStaysFlatAndFramesGoOutWhole) {
    const std::uint64_t total = FloodBytes();
    RunEventLoop(100ms);  // the sweep under way, the allocator warmed up
    const long hwm0 = StatusKb("VmHWM");
    const long rss0 = StatusKb("VmRSS");
    const auto t0 = std::chrono::steady_clock::now();
    board_.StartFlood(total, kFloodSeed);
    const auto patience = kPatience + std::chrono::seconds(total / kSlowestDrainBytesPerSecond);
    const bool drained = WaitUntil([&] { return drained_.total >= total; }, patience);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    board_.StopFlood();
    ASSERT_TRUE(drained) << "drained " << drained_.total << " of " << total << " bytes ("
                         << board_.Flooded() << " written) in " << seconds << " s";
    RunEventLoop(100ms);
    const long hwmGrowth = StatusKb("VmHWM") - hwm0;
    const long rssGrowth = StatusKb("VmRSS") - rss0;

    std::cout << "[ figures  ] flood of " << total << " bytes drained in " << seconds << " s ("
              << static_cast<double>(total) / 1024.0 / seconds << " KB/s), " << drained_.passes
              << " passes, largest " << drained_.largestPass << " bytes; peak RSS +" << hwmGrowth
              << " kB, RSS +" << rssGrowth << " kB\n";
    RecordProperty("drain_kb_per_s",
                   static_cast<int>(static_cast<double>(total) / 1024.0 / seconds));
    RecordProperty("peak_rss_growth_kb", static_cast<int>(hwmGrowth));

    EXPECT_EQ(drained_.total, total) << "no byte more than the board sent";
    EXPECT_TRUE(drained_.inOrder) << "drained bytes differ from the flood near byte "
                                  << drained_.firstMismatchNear;
    EXPECT_LE(drained_.largestPass, kTransferBufferSize);
    std::int32_t waiting = -1;
    EXPECT_TRUE(ComBytesWaiting(waiting));
    EXPECT_EQ(waiting, 0);
    EXPECT_LT(hwmGrowth, kPeakRssGrowthKb);
    EXPECT_TRUE(Port().IsOpen());

    board_.StopReading();
    ExpectUnbrokenSweep(startup_, board_.Received());
}

struct ControlCase {
    const char* name;
    std::string bytes;
};

class BoardControlBytesTest : public SweepingProgram,
                              public ::testing::WithParamInterface<ControlCase> {};

// A tty in its default mode would stop our output on XOFF, or turn these into
// signals or line edits; the port is raw, so they are just bytes to drop.
TEST_P(BoardControlBytesTest, DoNotStopOrChangeTheFrames) {
    std::string drained;
    Port().OnReceive = [&](TSimple232& /*sender*/, const std::string& data) { drained += data; };
    ASSERT_TRUE(SweepFor(kUpdateBytes));
    com1_.Write(GetParam().bytes);
    ASSERT_TRUE(WaitUntil([&] { return drained.size() >= GetParam().bytes.size(); }));
    EXPECT_TRUE(drained == GetParam().bytes) << "the board's bytes arrive as sent";
    const std::size_t mark = board_.ReceivedSize();
    EXPECT_TRUE(SweepFor(mark + kFramesAfterControl * kUpdateBytes))
        << "the sweep's frames stopped after the board sent " << GetParam().name;
    board_.StopReading();
    ExpectUnbrokenSweep(startup_, board_.Received());
}

INSTANTIATE_TEST_SUITE_P(
    Sent, BoardControlBytesTest,
    ::testing::Values(ControlCase{"Xoff", "\x13"}, ControlCase{"Xon", "\x11"},
                      ControlCase{"XoffThenXon", "\x13\x11"},
                      ControlCase{"XoffRepeated", "\x13\x13\x13"}, ControlCase{"Interrupt", "\x03"},
                      ControlCase{"Suspend", "\x1a"}, ControlCase{"Quit", "\x1c"},
                      ControlCase{"EndOfFile", "\x04"}, ControlCase{"Break", std::string(1, '\0')},
                      ControlCase{"CarriageReturn", "\r"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zarn::test
