// SPDX-License-Identifier: MIT
// A board that stops reading, on the Win32 comm API: Send never waits on the
// line, what the line does not take follows in order once it moves, and the
// board ends with whole frames and runs in the program's latest state, whether
// it stopped in the start-up, inside InitCodecs or in the sweep. Without Qt no
// timer fires: the tests tick by hand where the timers would.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/delay_engine.h"
#include "board/fpga_com_base.h"
#include "board/fpga_zarn.h"
#include "serial/serial_port.h"
#include "serial/simple232.h"
#include "tests/support/link_stream.h"
#include "tests/support/startup_writes.h"
#include "tests/windows/board_client.h"
#include "tests/windows/port_fixture.h"

namespace zarn::test {
namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

constexpr Ms kStallBound{1000};
// Far below the stall bound, generous for Wine on a loaded machine.
constexpr Ms kQuickCall{250};
constexpr Ms kTick{10};
constexpr Ms kPatience{30000};
// A harmless frame to fill the line with: mute off, as the board starts.
const std::string kFillerFrame("\x1B\x00\xF1\x02\x00\x00\x1B\x01", 8);

Ms Since(Clock::time_point start) {
    return std::chrono::duration_cast<Ms>(Clock::now() - start);
}

// Ticks every kTick until `done` holds or patience runs out; the slowest tick.
bool TickUntil(const std::function<void()>& tick, const std::function<bool()>& done, Ms& slowest) {
    const auto deadline = Clock::now() + kPatience;
    while (!done()) {
        if (Clock::now() > deadline) {
            return false;
        }
        const auto start = Clock::now();
        tick();
        slowest = std::max(slowest, Since(start));
        std::this_thread::sleep_for(kTick);
    }
    return true;
}

class StuckLineTest : public ComPortTest {
  protected:
    void SetUp() override {
        detail::SetWriteStallTimeout(kStallBound);
        ComPortTest::SetUp();
    }
    void TearDown() override {
        Board().Stall(kPortA, false);
        ComPortTest::TearDown();
        detail::SetWriteStallTimeout(kWriteStallTimeout);
    }
};

TEST_F(StuckLineTest, SendReturnsAtOnceAndOwedBytesFollowInOrder) {
    TSimple232 port;
    std::vector<bool> changes;
    port.OnStuckChange = [&](TSimple232&, bool stuck) { changes.push_back(stuck); };
    ASSERT_TRUE(port.Open(kPortA, kLinkBaud));
    Board().Stall(kPortA, true);

    // More than the line holds, in pieces the size of a codec run.
    std::string sent;
    Ms slowest{0};
    for (std::uint32_t i = 0; i < 80; ++i) {
        const std::string piece = Pseudorandom(585, 50 + i);
        const auto start = Clock::now();
        port.Send(piece);
        slowest = std::max(slowest, Since(start));
        sent += piece;
    }
    EXPECT_LT(slowest, kQuickCall) << "a Send waited on the line";
    ASSERT_TRUE(port.Owing());
    Ms slowestTick{0};
    const auto tick = [&] { port.TimerTick(); };
    ASSERT_TRUE(TickUntil(
        tick, [&] { return port.Stuck(); }, slowestTick));
    EXPECT_EQ(changes, std::vector<bool>{true});

    Board().Stall(kPortA, false);
    ASSERT_TRUE(TickUntil(
        tick, [&] { return !port.Owing(); }, slowestTick));
    EXPECT_LT(slowestTick, kQuickCall) << "a tick waited on the line";
    std::printf("[ figures  ] slowest Send %lld ms, slowest tick %lld ms\n",
                static_cast<long long>(slowest.count()),
                static_cast<long long>(slowestTick.count()));
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
    const std::string got = Board().Received(kPortA, sent.size(), kPatience);
    ASSERT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent) << "bytes lost, doubled or out of order";
}

struct CloseCase {
    const char* name;
    bool stuck;  // the board stopped reading before the close
};

void PrintTo(const CloseCase& c, std::ostream* os) {
    *os << c.name;
}

class CloseOnLineTest : public StuckLineTest, public ::testing::WithParamInterface<CloseCase> {};

// Closing lets a moving line take everything handed over, owed bytes too; on
// a stuck line it does not wait (a UART driver would, for its closing wait)
// and drops what is owed. A queue the system reports is purged; a pty under
// Wine reports none, and what it took stays for the board: a purge there
// kept only what its reading side's line buffer holds, 4,095 bytes, a cut at
// any byte.
TEST_P(CloseOnLineTest, MovingLineGetsEveryByteAStuckPtyKeepsWhatItTook) {
    TSimple232 port;
    ASSERT_TRUE(port.Open(kPortA, kLinkBaud));
    Board().Stall(kPortA, true);
    std::string sent;
    for (std::uint32_t i = 0; i < 80; ++i) {
        sent += Pseudorandom(585, 90 + i);
        port.Send(sent.substr(sent.size() - 585));
    }
    ASSERT_TRUE(port.Owing());
    Ms slowestTick{0};
    if (GetParam().stuck) {
        ASSERT_TRUE(
            TickUntil([&] { port.TimerTick(); }, [&] { return port.Stuck(); }, slowestTick));
    } else {
        Board().Stall(kPortA, false);
    }
    const std::size_t taken = sent.size() - ComBytesOwed();
    ASSERT_TRUE(port.Close());
    Board().Stall(kPortA, false);
    const std::string got = Board().Received(kPortA, sent.size(), Ms{2000});
    EXPECT_TRUE(got == sent.substr(0, got.size())) << "what came is what was sent first";
    if (GetParam().stuck) {
        EXPECT_EQ(got.size(), taken) << "what the pty took came whole, nothing owed came";
    } else {
        EXPECT_EQ(got.size(), sent.size()) << "the moving line got every byte";
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, CloseOnLineTest,
                         ::testing::Values(CloseCase{"Moving", false}, CloseCase{"Stuck", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A line that moves slowly: the board reads a few bytes at a time, so the
// full pty takes the owed bytes in steps far apart. The close lets it take
// all of them at the pace it has shown; before, it gave up after 100 ms
// without a byte taken and the board kept the head of what was handed over.
TEST_F(StuckLineTest, CloseOnASlowLineLetsItTakeEveryOwedByte) {
    detail::SetWriteStallTimeout(kPatience);  // the line never counts as stuck here
    TSimple232 port;
    ASSERT_TRUE(port.Open(kPortA, kLinkBaud));
    constexpr std::size_t kChunk = 256;
    constexpr Ms kPeriod{100};
    constexpr std::size_t kCommand = 48;
    constexpr std::size_t kOwed = 8192;  // more than one step of the pty's room
    Board().Pace(kPortA, kChunk, kPeriod);
    std::string sent;
    std::uint32_t seed = 200;
    const auto topUp = [&] {
        while (ComBytesOwed() < kOwed && sent.size() < (1U << 20)) {
            sent += Pseudorandom(kCommand, seed++);
            port.Send(sent.substr(sent.size() - kCommand));
        }
    };
    Ms slowestTick{0};
    const auto tick = [&] { port.TimerTick(); };
    topUp();
    // The kernel moves what it took on to the reading side, which frees room
    // at once; from then on the line takes bytes at the board's pace.
    const auto settled = Clock::now() + Ms{300};
    ASSERT_TRUE(TickUntil(
        tick, [&] { return Clock::now() > settled; }, slowestTick));
    topUp();
    const std::size_t owed = ComBytesOwed();
    ASSERT_GE(owed, kOwed);
    ASSERT_TRUE(TickUntil(
        tick, [&] { return ComBytesOwed() < owed; }, slowestTick));
    ASSERT_TRUE(port.Owing()) << "one step took everything: the close would have nothing to do";
    ASSERT_TRUE(port.Close());
    Board().Pace(kPortA, 0, Ms{0});
    const std::string got = Board().Received(kPortA, sent.size(), kPatience);
    ASSERT_EQ(got.size(), sent.size()) << "bytes dropped";
    EXPECT_TRUE(got == sent) << "bytes lost, doubled or out of order";
}

enum class Moment { StartUp, InitCodecs, Sweep };

struct MomentCase {
    const char* name;
    Moment moment;
};

void PrintTo(const MomentCase& c, std::ostream* os) {
    *os << c.name;
}

class StuckBoardTest : public StuckLineTest, public ::testing::WithParamInterface<MomentCase> {
  protected:
    void Tick() {
        if (engine_.Moving()) {
            engine_.SweepStep();
        }
        link_.Port().TimerTick();
    }
    bool Tick(const std::function<bool()>& done) {
        return TickUntil([this] { Tick(); }, done, slowestTick_);
    }
    // Filler frames until the line stops taking them whole.
    void Fill() {
        while (!link_.Port().Owing()) {
            link_.Send(kFillerFrame);
        }
    }

    static constexpr int kMaxSetups = 100;  // 117 KB, more than any line holds

    TFPGACOMBase link_;
    TFPGAZarn device_{link_};
    std::size_t codecSetups_ = 0;
    TDelayEngine engine_{device_};
    Ms slowestTick_{0};
};

TEST_P(StuckBoardTest, BoardEndsInTheLatestStateWithWholeFramesAndRuns) {
    const Moment moment = GetParam().moment;
    ASSERT_TRUE(link_.Connect(kPortA));
    device_.SetAddress(kZarnAddress);
    if (moment == Moment::Sweep) {
        device_.InitCodecs();
        ++codecSetups_;
        engine_.LoadProgram();
        engine_.StartSweep();
        ASSERT_TRUE(Tick([&] { return link_.BytesSent() > 2000; }));
        Board().Stall(kPortA, true);
        ASSERT_TRUE(Tick([&] { return link_.Port().Owing(); }));
    } else {
        Board().Stall(kPortA, true);
        if (moment == Moment::InitCodecs) {
            // Codec set-ups until the line stops taking them: the one it stops
            // in is cut inside one of its runs, where nothing else may follow.
            while (!link_.Port().Owing() && codecSetups_ < kMaxSetups) {
                device_.InitCodecs();
                ++codecSetups_;
            }
            EXPECT_NE(ComBytesOwed() % 585, 0u) << "the line stopped between two runs";
        } else {
            Fill();
            device_.InitCodecs();
            ++codecSetups_;
        }
        engine_.LoadProgram();
        engine_.SetDelay(1, 0.375f);
        engine_.SetDelay(2, 0.5f);
        engine_.UpdateDelays();
    }
    ASSERT_TRUE(link_.Port().Owing());
    ASSERT_TRUE(Tick([&] { return link_.Stuck(); }));
    // The user goes on meanwhile.
    device_.SetMute(true);
    engine_.SetWet(0.6f);
    engine_.UpdateDelays();
    const auto stuckSince = Clock::now();
    ASSERT_TRUE(Tick([&] { return Since(stuckSince) > kStallBound; }));
    EXPECT_TRUE(link_.Stuck());
    EXPECT_LT(link_.BytesHeld(), 4096u) << "commands piled up behind the stuck line";

    Board().Stall(kPortA, false);
    ASSERT_TRUE(Tick([&] { return !link_.Stuck(); }));
    engine_.StopSweep();
    ASSERT_TRUE(Tick([&] { return !link_.Port().Owing() && link_.CommandsWaiting() == 0; }));
    EXPECT_LT(slowestTick_, kQuickCall) << "a tick waited on the line";
    const std::size_t total = static_cast<std::size_t>(link_.BytesSent());
    const std::string wire = Board().Received(kPortA, total, kPatience);
    ASSERT_EQ(wire.size(), total);

    std::vector<StreamItem> items;
    ASSERT_EQ(ParseStream(wire, items), "");
    const StreamState st = StateOf(items);
    EXPECT_EQ(st.codecRuns, 2u * codecSetups_);
    EXPECT_EQ(st.program, Program());
    EXPECT_EQ(st.delay1, engine_.Delay1());
    EXPECT_EQ(st.delay2, engine_.Delay2());
    EXPECT_EQ(st.wet, engine_.Wet());
    EXPECT_EQ(st.mute, 1);
}

INSTANTIATE_TEST_SUITE_P(Moments, StuckBoardTest,
                         ::testing::Values(MomentCase{"MidStartUp", Moment::StartUp},
                                           MomentCase{"MidInitCodecs", Moment::InitCodecs},
                                           MomentCase{"MidSweep", Moment::Sweep}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zarn::test
