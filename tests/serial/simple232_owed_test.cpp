// SPDX-License-Identifier: MIT
// TSimple232::Send on a line that stops taking bytes: every Send returns at
// once, the bytes the system did not take are owed and follow in order once the
// line moves, the line is reported stuck after the stall bound and free again
// when it moves.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "tests/serial/serial_test_util.h"
#include "tests/support/paced_reader.h"

namespace zarn::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kStall{300};
// The stall bound while the test needs the line not to count as stuck: no
// pause of a loaded machine reaches it.
constexpr std::chrono::milliseconds kNoStall{30000};
// Far below kNoStall: a Send or a write that waited for the line would show.
constexpr std::chrono::milliseconds kQuickSend{1000};
// The size of a codec run; more pieces in all than a pty holds.
constexpr std::size_t kPiece = 585;
constexpr int kPieces = 80;
// A far end behind a slow line: 2,560 bytes/s, so a full pty frees room for
// the program only in steps of up to 3.5 KB (one of its buffers), over a
// second apart, where a line at speed takes bytes every few milliseconds.
constexpr std::size_t kSlowChunk = 256;
constexpr std::chrono::milliseconds kSlowPeriod{100};
// More than one of those steps: the close must wait for several.
constexpr std::size_t kSlowOwed = 8192;

// Reads the master in a thread of its own until `n` bytes came or time ran out.
class FarEndReader {
  public:
    FarEndReader(PtyPair& pty, std::size_t n)
        : thread_([this, &pty, n] {
              got_ = pty.ReadExactly(n, 2 * kPatience);
              done_ = true;
          }) {}
    ~FarEndReader() { Join(); }
    FarEndReader(const FarEndReader&) = delete;
    FarEndReader& operator=(const FarEndReader&) = delete;

    bool Done() const { return done_; }
    const std::string& Join() {
        if (thread_.joinable()) {
            thread_.join();
        }
        return got_;
    }

  private:
    std::string got_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

class OwedBytesTest : public SerialTest {
  protected:
    void SetUp() override {
        pty_ = &AddPort(1);
        detail::SetWriteStallTimeout(kStall);
        ASSERT_TRUE(port_.Open(1, 115200));
        SetComWriteObserver([this](const std::string& data) { writes_.push_back(data); });
        port_.OnStuckChange = [this](TSimple232&, bool stuck) { changes_.push_back(stuck); };
        port_.OnOwedTaken = [this](TSimple232&) { ++owedTaken_; };
    }

    // Sends kPieces pieces to a far end that does not read; returns them joined.
    std::string SendPastWhatTheLineHolds() {
        std::string all;
        for (int i = 0; i < kPieces; ++i) {
            const std::string piece = PatternBytes(kPiece * (i + 1)).substr(kPiece * i);
            const auto start = Clock::now();
            port_.Send(piece);
            slowestSend_ = std::max(slowestSend_, Clock::now() - start);
            all += piece;
        }
        return all;
    }

    PtyPair* pty_ = nullptr;
    TSimple232 port_;
    std::vector<std::string> writes_;
    std::vector<bool> changes_;
    int owedTaken_ = 0;
    Clock::duration slowestSend_{};
};

TEST_F(OwedBytesTest, StuckLineGetsEveryByteInOrderWhenItMovesAgain) {
    detail::SetWriteStallTimeout(kNoStall);
    const std::string sent = SendPastWhatTheLineHolds();
    EXPECT_LT(slowestSend_, kQuickSend) << "a Send waited for the line";
    ASSERT_EQ(writes_.size(), static_cast<std::size_t>(kPieces)) << "one write a Send";
    EXPECT_EQ(writes_.front(), sent.substr(0, kPiece));
    ASSERT_TRUE(port_.Owing());
    EXPECT_FALSE(port_.Stuck()) << "not stuck before the bound";

    detail::SetWriteStallTimeout(kStall);
    ASSERT_TRUE(WaitUntil([&] { return port_.Stuck(); }));
    EXPECT_EQ(changes_, std::vector<bool>{true});
    EXPECT_GT(ComBytesOwed(), 0u);

    FarEndReader reader(*pty_, sent.size());
    ASSERT_TRUE(WaitUntil([&] { return reader.Done() && !port_.Owing(); }, 2 * kPatience));
    const std::string& got = reader.Join();
    ASSERT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent) << "bytes lost, doubled or out of order";
    EXPECT_EQ(changes_, (std::vector<bool>{true, false}));
    EXPECT_EQ(owedTaken_, 1);
    EXPECT_EQ(writes_.size(), static_cast<std::size_t>(kPieces)) << "owed bytes are no new writes";
}

// The synchronous write keeps the order too: what Send owes goes before it.
TEST_F(OwedBytesTest, WriteComPortHandsOverOwedBytesFirst) {
    // The far end starts reading when its thread gets to it: the line must
    // not count as stuck before.
    detail::SetWriteStallTimeout(kNoStall);
    const std::string owed = SendPastWhatTheLineHolds();
    ASSERT_TRUE(port_.Owing());
    FarEndReader reader(*pty_, owed.size() + 4);
    EXPECT_TRUE(WriteComPort("tail"));
    EXPECT_FALSE(port_.Owing());
    const std::string& got = reader.Join();
    EXPECT_TRUE(got == owed + "tail");
    // The object's next tick tells that the owed bytes are gone.
    port_.TimerTick();
    EXPECT_EQ(owedTaken_, 1);
}

// A line that is stuck already refuses a synchronous write at once, and that
// write's bytes never land inside the owed ones.
TEST_F(OwedBytesTest, WriteComPortOnAStuckLineFailsAtOnceAndSendsNothing) {
    const std::string owed = SendPastWhatTheLineHolds();
    ASSERT_TRUE(WaitUntil([&] { return port_.Stuck(); }));
    // A write that waited for the line would now wait for kNoStall.
    detail::SetWriteStallTimeout(kNoStall);
    const auto start = Clock::now();
    EXPECT_FALSE(WriteComPort("late"));
    EXPECT_LT(Clock::now() - start, kQuickSend);

    FarEndReader reader(*pty_, owed.size());
    ASSERT_TRUE(WaitUntil([&] { return reader.Done() && !port_.Owing(); }, 2 * kPatience));
    const std::string got = reader.Join() + pty_->ReadAvailable();
    EXPECT_TRUE(got == owed) << "got " << got.size() << " of " << owed.size();
}

struct EndCase {
    const char* name;
    bool pullTheFarEnd;  // else Close
};

class OwedBytesEndTest : public OwedBytesTest, public ::testing::WithParamInterface<EndCase> {};

// Owed bytes belong to the line they were sent on: closing the port or losing
// the device drops them, and the line no longer counts as stuck.
TEST_P(OwedBytesEndTest, LineEndsWithNothingOwedAndNotStuck) {
    SendPastWhatTheLineHolds();
    ASSERT_TRUE(WaitUntil([&] { return port_.Stuck(); }));
    if (GetParam().pullTheFarEnd) {
        pty_->CloseMaster();
        ASSERT_TRUE(WaitUntil([&] { return !port_.IsOpen(); }));
    } else {
        ASSERT_TRUE(port_.Close());
    }
    EXPECT_FALSE(port_.Owing());
    EXPECT_FALSE(port_.Stuck());
    EXPECT_EQ(changes_, (std::vector<bool>{true, false}));
    EXPECT_EQ(owedTaken_, 0) << "nothing was taken";
}

INSTANTIATE_TEST_SUITE_P(Ends, OwedBytesEndTest,
                         ::testing::Values(EndCase{"Closed", false}, EndCase{"DeviceGone", true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CloseCase {
    const char* name;
    bool farEndReads;  // the line moves while the port closes
    bool waitStuck;    // the line was judged stuck before the close
};

class CloseOnLineTest : public OwedBytesTest, public ::testing::WithParamInterface<CloseCase> {};

// A close lets a moving line take everything handed over, owed bytes too; on a
// line that takes nothing it does not wait (a UART driver would wait its
// closing_wait, 30 s) and drops what is owed; what a pty took stays for its
// reader, as it reports no queue to discard.
TEST_P(CloseOnLineTest, MovingLineGetsEveryByteAStuckPtyKeepsWhatItTook) {
    const std::string sent = SendPastWhatTheLineHolds();
    ASSERT_TRUE(port_.Owing());
    if (GetParam().waitStuck) {
        ASSERT_TRUE(WaitUntil([&] { return port_.Stuck(); }));
    }
    std::unique_ptr<FarEndReader> reader;
    if (GetParam().farEndReads) {
        // A moving line: nothing but a broken close may cut it short, not a
        // reader that a loaded machine runs late.
        detail::SetWriteStallTimeout(kNoStall);
        detail::SetCloseBounds(kNoStall, kNoStall);
        reader = std::make_unique<FarEndReader>(*pty_, sent.size());
    }
    const std::size_t taken = sent.size() - ComBytesOwed();
    ASSERT_TRUE(port_.Close());
    if (reader) {
        const std::string& got = reader->Join();
        EXPECT_TRUE(got == sent) << "got " << got.size() << " of " << sent.size();
    } else {
        // A pty reports no queue, so nothing is discarded: a flush there keeps
        // only what its reading side's line buffer holds, 4,095 bytes, and
        // cuts what the board gets at any byte. Before, it was flushed. The
        // far end gets all the pty took, and nothing that was still owed.
        const std::string got = pty_->ReadAvailable();
        EXPECT_EQ(got.size(), taken) << "what the pty took came whole";
        EXPECT_TRUE(got == sent.substr(0, got.size())) << "what came is what was sent first";
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, CloseOnLineTest,
                         ::testing::Values(CloseCase{"Moving", true, false},
                                           CloseCase{"TakingNothing", false, false},
                                           CloseCase{"Stuck", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A line that moves slowly: the pty is full and its reader takes a few bytes
// at a time, so the line takes owed bytes in steps far apart. The close waits
// for them at the pace the line has shown; before, it gave up after 100 ms
// without a byte taken and dropped the rest, which cut what the board got.
TEST_F(OwedBytesTest, CloseOnASlowLineLetsItTakeEveryOwedByte) {
    detail::SetWriteStallTimeout(kNoStall);
    // Only the pause the line may make counts here, not how long the whole
    // close takes on a loaded machine.
    detail::SetCloseBounds(detail::kCloseStallBound, kNoStall);
    PacedReader reader(*pty_, kSlowChunk, kSlowPeriod);
    // Commands of 48 bytes until the pty is full and more than a step's worth
    // is owed; again once the kernel has moved what it took to the reading
    // side, which frees room at once.
    constexpr std::size_t kCommand = 48;
    const std::string pattern = PatternBytes(2 * PtyCapacity() + 2 * kSlowOwed);
    std::string sent;
    const auto topUp = [&] {
        while (ComBytesOwed() < kSlowOwed && sent.size() + kCommand <= pattern.size()) {
            sent += pattern.substr(sent.size(), kCommand);
            port_.Send(sent.substr(sent.size() - kCommand));
        }
    };
    topUp();
    SpinEventLoop(300ms);
    topUp();
    const std::size_t owed = ComBytesOwed();
    ASSERT_GE(owed, kSlowOwed);
    // The line shows its pace: one step taken, more left.
    ASSERT_TRUE(WaitUntil([&] { return ComBytesOwed() < owed; }, 2 * kPatience));
    ASSERT_TRUE(port_.Owing()) << "one step took everything: the close would have nothing to do";
    ASSERT_TRUE(port_.Close());
    const std::string got = reader.Finish();
    ASSERT_EQ(got.size(), sent.size()) << "bytes dropped";
    EXPECT_TRUE(got == sent) << "bytes lost, doubled or out of order";
}

}  // namespace
}  // namespace zarn::test
