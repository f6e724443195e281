// SPDX-License-Identifier: MIT
// Writes the system takes in pieces or interrupts: a slow link that keeps the
// buffer full, a timer signal every millisecond without SA_RESTART, and a board
// that stops reading for good. Every byte arrives once and in order, or the
// write says it failed, within the serial layer's bound.
#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <QPushButton>
#include <atomic>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include "serial/serial_port.h"
#include "tests/reliability/program_fixture.h"

namespace zarn::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::microseconds kSignalEvery{1000};
// Shorter than any whole write below, so only progress keeps a write alive.
constexpr std::chrono::milliseconds kStallBound{300};
// A write that has not given up by then is taken as hung; the board then pulls
// its plug so the test ends instead of hanging.
constexpr std::chrono::seconds kHungWrite{15};
constexpr std::size_t kSlowChunk = 1024;
constexpr std::chrono::milliseconds kSlowPause{10};
constexpr std::size_t kStuckAfter = 32 * 1024;
// The stall bound is kept in whole milliseconds.
constexpr std::chrono::milliseconds kClockRounding{2};

std::atomic<int> gSignals{0};
static_assert(std::atomic<int>::is_always_lock_free);

void CountSignal(int /*sig*/) {
    gSignals.fetch_add(1, std::memory_order_relaxed);
}

// SIGALRM every millisecond, with a handler that does not restart calls.
class SignalStorm {
  public:
    SignalStorm() {
        gSignals = 0;
        struct sigaction sa {};
        sa.sa_handler = CountSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;  // no SA_RESTART: blocking calls fail with EINTR
        ::sigaction(SIGALRM, &sa, &previous_);
        itimerval every{};
        every.it_interval.tv_usec = kSignalEvery.count();
        every.it_value.tv_usec = kSignalEvery.count();
        ::setitimer(ITIMER_REAL, &every, nullptr);
    }
    ~SignalStorm() {
        itimerval off{};
        ::setitimer(ITIMER_REAL, &off, nullptr);
        ::sigaction(SIGALRM, &previous_, nullptr);
    }
    SignalStorm(const SignalStorm&) = delete;
    SignalStorm& operator=(const SignalStorm&) = delete;

  private:
    struct sigaction previous_ {};
};

// Pulls the board's plug if the guarded write has not returned in time.
class HungWriteGuard {
  public:
    explicit HungWriteGuard(BoardPeer& board)
        : thread_([this, &board] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!done_cv_.wait_for(lock, kHungWrite, [this] { return done_; })) {
                  fired_ = true;
                  board.PullAfter(0);
              }
          }) {}
    ~HungWriteGuard() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_all();
        thread_.join();
    }
    HungWriteGuard(const HungWriteGuard&) = delete;
    HungWriteGuard& operator=(const HungWriteGuard&) = delete;
    bool Fired() const { return fired_; }

  private:
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::atomic<bool> fired_{false};
    std::thread thread_;
};

class PortWriteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_.Link(1, com1_.SlavePath());
        ASSERT_TRUE(OpenComPort(1));
        ASSERT_TRUE(SetComBaudRate(115200));
        detail::SetWriteStallTimeout(kStallBound);
    }
    void TearDown() override {
        board_.StopReading();
        CloseComPort();
        detail::SetWriteStallTimeout(kWriteStallTimeout);
    }

    PortDir dir_;
    PtyPair com1_;
    BoardPeer board_{com1_};
};

struct PiecesCase {
    const char* name;
    BoardPeer::ReadPace pace;
    bool storm;  // timer signals during the write
    std::size_t bytes;
};

class WriteInPiecesTest : public PortWriteTest, public ::testing::WithParamInterface<PiecesCase> {};

TEST_P(WriteInPiecesTest, EveryByteArrivesOnceInOrder) {
    const PiecesCase& c = GetParam();
    const std::string sent = SeededBytes(static_cast<std::uint32_t>(c.bytes)).Take(c.bytes);
    board_.StartReading(c.pace);
    bool ok = false;
    Clock::duration took{};
    int interrupts = 0;
    {
        std::optional<SignalStorm> storm;
        if (c.storm) {
            storm.emplace();
        }
        HungWriteGuard guard(board_);
        const auto t0 = Clock::now();
        ok = WriteComPort(sent);
        took = Clock::now() - t0;
        interrupts = gSignals.load();
        ASSERT_FALSE(guard.Fired()) << "the write hung";
    }
    ASSERT_TRUE(WaitUntil([&] { return board_.ReceivedSize() >= sent.size(); }));
    board_.StopReading();
    const std::string got = board_.Received();
    std::cout << "[ figures  ] " << c.bytes << " bytes in "
              << std::chrono::duration<double>(took).count() << " s, " << interrupts
              << " signals during the write\n";
    EXPECT_TRUE(ok) << "a write that made steady progress is done, not failed";
    // The board's pauses alone make a slow link outlast the stall bound: only
    // steady progress keeps such a write alive.
    if (c.pace.chunk > 0 && (c.bytes / c.pace.chunk) * c.pace.pause > 2 * kStallBound) {
        EXPECT_GT(took, kStallBound);
    }
    if (c.storm) {
        EXPECT_GT(interrupts, 10) << "the write was interrupted again and again";
    }
    ASSERT_EQ(got.size(), sent.size()) << "no byte lost or doubled";
    EXPECT_TRUE(got == sent) << "bytes in order";
}

INSTANTIATE_TEST_SUITE_P(
    Links, WriteInPiecesTest,
    ::testing::Values(PiecesCase{"SlowLink", {kSlowChunk, kSlowPause}, false, 256 * 1024},
                      PiecesCase{"Signals", {4 * kSlowChunk, 1ms}, true, 1024 * 1024},
                      PiecesCase{"SignalsOnASlowLink", {kSlowChunk, kSlowPause}, true, 256 * 1024}),
    [](const auto& info) { return std::string(info.param.name); });

class StuckBoardWriteTest : public PortWriteTest, public ::testing::WithParamInterface<bool> {};

// The board takes a part and then stops reading for good: the write reports
// failure once nothing moved for the stall bound, what arrived is an untouched
// prefix, and the port works again once the board reads again.
TEST_P(StuckBoardWriteTest, FailsWithinTheBoundAfterAnUntouchedPrefix) {
    const std::string sent = SeededBytes(7).Take(256 * 1024);
    board_.StallAfter(kStuckAfter);
    board_.StartReading();
    bool ok = true;
    Clock::duration took{};
    bool hung = false;
    {
        std::optional<SignalStorm> storm;
        if (GetParam()) {
            storm.emplace();
        }
        HungWriteGuard guard(board_);
        const auto t0 = Clock::now();
        ok = WriteComPort(sent);
        took = Clock::now() - t0;
        hung = guard.Fired();
    }
    std::cout << "[ figures  ] stuck write gave up after "
              << std::chrono::duration<double>(took).count() << " s (bound " << kStallBound.count()
              << " ms)\n";
    ASSERT_FALSE(hung) << "the write never gave up on a board that stopped reading";
    EXPECT_FALSE(ok) << "a write that could not finish is reported as failed";
    EXPECT_GE(took, kStallBound - kClockRounding);
    EXPECT_LT(took, kStallBound + 5s);

    ASSERT_TRUE(board_.Stalled());
    board_.StopReading();
    const std::string got = board_.Received() + com1_.ReadAvailable();
    EXPECT_GE(got.size(), kStuckAfter);
    EXPECT_LT(got.size(), sent.size());
    EXPECT_TRUE(sent.compare(0, got.size(), got) == 0) << "what arrived is a prefix of the write";

    std::int32_t waiting = -1;
    EXPECT_TRUE(ComBytesWaiting(waiting)) << "a stuck board is not a lost device";
    EXPECT_TRUE(WriteComPort("again"));
    EXPECT_EQ(com1_.ReadExactly(5), "again");
}

INSTANTIATE_TEST_SUITE_P(Stuck, StuckBoardWriteTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "WithSignals" : "Quiet"; });

// Fills what is left of the pty's buffers towards the board.
void FillOutputBuffer(PtyPair& pty) {
    const int fd = ::fcntl(pty.Slave(), F_DUPFD_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    const std::string filler(1024, '\x55');
    while (::write(fd, filler.data(), filler.size()) > 0) {
    }
    ::close(fd);
}

// The same at the program: a board that stops reading mid-sweep never holds
// the window up for anything like the stall bound (the program's writes do
// not wait on the line), and the frames flow again once it reads again.
class StuckBoardProgramTest : public SweepingProgram {
  protected:
    void SetUp() override {
        detail::SetWriteStallTimeout(kStallBound);
        SweepingProgram::SetUp();
    }
    void TearDown() override {
        SweepingProgram::TearDown();
        detail::SetWriteStallTimeout(kWriteStallTimeout);
    }
};

TEST_F(StuckBoardProgramTest, WindowKeepsRespondingAndRecovers) {
    constexpr std::chrono::milliseconds kWatch{3000};
    constexpr std::chrono::milliseconds kTimer{10};
    // Generous for a loaded machine, yet below the one stall bound that a
    // write waiting on the line would cost.
    constexpr std::chrono::milliseconds kLongestFreeze = kStallBound;
    constexpr std::size_t kSweepBytesAfterResume = 20 * 48;  // 20 updates
    ASSERT_TRUE(SweepFor(1000));
    board_.StallAfter(board_.ReceivedSize());
    ASSERT_TRUE(WaitUntil([&] { return board_.Stalled(); }));
    // Fill what is left of the pty's buffers, so the program's next write
    // already finds no room (the sweep alone would take seconds to fill them).
    FillOutputBuffer(com1_);
    TimerPace pace;
    bool hung = false;
    {
        HungWriteGuard guard(board_);
        pace = MeasureTimerPace(kWatch, kTimer);
        hung = guard.Fired();
    }
    std::cout << "[ figures  ] stuck board: a " << kTimer.count() << " ms timer fired "
              << pace.ticks << " times in " << kWatch.count() << " ms, longest gap "
              << pace.longestGap.count() << " ms\n";
    ASSERT_FALSE(hung) << "the window hung on a board that stopped reading";
    EXPECT_LT(pace.longestGap, kLongestFreeze);
    QTest::mouseClick(window_->btMute(), Qt::LeftButton);
    EXPECT_EQ(window_->btMute()->text(), QStringLiteral("Unmute"));

    const std::size_t mark = board_.ReceivedSize();
    board_.Resume();
    EXPECT_TRUE(SweepFor(mark + kSweepBytesAfterResume)) << "the frames flow again";
    EXPECT_TRUE(Port().IsOpen()) << "a stuck board is not a lost device";
}

}  // namespace
}  // namespace zarn::test
