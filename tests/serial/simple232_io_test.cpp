// SPDX-License-Identifier: MIT
// Reading and writing through an open port.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "tests/serial/serial_test_util.h"

namespace zarn::test {
namespace {

using Clock = std::chrono::steady_clock;

class PortIoTest : public SerialTest {
  protected:
    void SetUp() override {
        pty_ = &AddPort(1);
        ASSERT_TRUE(OpenComPort(1));
        ASSERT_TRUE(SetComBaudRate(115200));
        SetComWriteObserver([this](const std::string& data) { writes_.push_back(data); });
    }

    // Collects what the far end sends until `n` bytes came or time ran out.
    std::string ReceiveAtLeast(std::size_t n) {
        std::string received;
        WaitUntil([&] {
            std::string part;
            if (ReadComPort(part)) {
                received += part;
            }
            return received.size() >= n;
        });
        return received;
    }

    PtyPair* pty_ = nullptr;
    std::vector<std::string> writes_;
};

TEST_F(PortIoTest, EmptyQueueReadsNothing) {
    std::int32_t waiting = -1;
    EXPECT_TRUE(ComBytesWaiting(waiting));
    EXPECT_EQ(waiting, 0);
    std::string data = "stale";
    EXPECT_FALSE(ReadComPort(data));
    EXPECT_EQ(data, "");
}

TEST_F(PortIoTest, ReadsExactlyWhatTheFarEndWrote) {
    const std::string sent("hello\n\0\xff\x1b", 9);
    pty_->Write(sent);
    std::int32_t waiting = 0;
    ASSERT_TRUE(WaitUntil([&] { return ComBytesWaiting(waiting) && waiting == 9; }));
    std::string data;
    ASSERT_TRUE(ReadComPort(data));
    EXPECT_EQ(data, sent);
    EXPECT_FALSE(ReadComPort(data)) << "the queue is empty again";
    EXPECT_EQ(data, "");
}

TEST_F(PortIoTest, LongInboundStreamIsDrainedWholeAndInOrder) {
    // More than one transfer buffer, written while we read.
    const std::string sent = PatternBytes(3 * kTransferBufferSize + 1234);
    std::thread writer([&] { pty_->Write(sent); });
    const std::string received = ReceiveAtLeast(sent.size());
    writer.join();
    EXPECT_TRUE(received == sent) << "received " << received.size() << " of " << sent.size();
}

TEST_F(PortIoTest, EmptyWriteSucceedsAsOneWrite) {
    EXPECT_TRUE(WriteComPort(""));
    EXPECT_EQ(writes_, std::vector<std::string>{""});
    EXPECT_EQ(pty_->ReadAvailable(), "");
}

TEST_F(PortIoTest, ObserverSeesEveryWriteOnceInOrder) {
    const std::string start("\x1b\x00", 2);
    const std::string payload("\xf1\x00\x60\x0c", 4);
    ASSERT_TRUE(WriteComPort(start));
    ASSERT_TRUE(WriteComPort(payload));
    ASSERT_TRUE(WriteComPort(""));
    EXPECT_EQ(writes_, (std::vector<std::string>{start, payload, ""}));
    EXPECT_EQ(pty_->ReadExactly(6), start + payload);

    SetComWriteObserver({});
    ASSERT_TRUE(WriteComPort("z"));
    EXPECT_EQ(writes_.size(), 3u);
}

TEST_F(PortIoTest, LongWriteToASlowReaderArrivesWholeAndInOrder) {
    const std::string sent = PatternBytes(200 * 1024);
    std::string received;
    std::thread reader([&] {
        // Reads 1 KB at a time with pauses, so the writer meets a full buffer
        // again and again.
        char buf[1024];
        const auto deadline = Clock::now() + 2 * kPatience;
        while (received.size() < sent.size() && Clock::now() < deadline) {
            pollfd p{pty_->Master(), POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                const ssize_t r = ::read(pty_->Master(), buf, sizeof buf);
                if (r > 0) {
                    received.append(buf, static_cast<std::size_t>(r));
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    const bool ok = WriteComPort(sent);
    reader.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(writes_.size(), 1u) << "one write, however many pieces it takes";
    EXPECT_TRUE(received == sent) << "received " << received.size() << " of " << sent.size();
}

TEST_F(PortIoTest, WriteToAFarEndThatNeverReadsFailsWithinTheBound) {
    constexpr std::chrono::milliseconds kStall{300};
    detail::SetWriteStallTimeout(kStall);
    const auto start = Clock::now();
    EXPECT_FALSE(WriteComPort(std::string(1 << 20, 'x')));
    const auto took = Clock::now() - start;
    EXPECT_GE(took, kStall) << "gave up only after the stall bound";
    EXPECT_LT(took, std::chrono::seconds(60));
    // A stuck peer is not a lost device: the port stays open.
    std::int32_t waiting = -1;
    EXPECT_TRUE(ComBytesWaiting(waiting));
}

TEST_F(PortIoTest, AfterAStallLaterWritesFailAtOnceUntilTheFarEndReadsAgain) {
    constexpr std::chrono::milliseconds kStall{300};
    detail::SetWriteStallTimeout(kStall);
    ASSERT_FALSE(WriteComPort(std::string(1 << 20, 'x')));

    // Every further write to the still stuck peer is refused without a wait,
    // so a caller that keeps writing is held up once, not once per write.
    // A write that waited for the line would now wait for kNoStall, which no
    // pause of a loaded machine reaches; refused at once is far below it.
    constexpr std::chrono::milliseconds kNoStall{30000};
    constexpr std::chrono::milliseconds kAtOnce{1000};
    detail::SetWriteStallTimeout(kNoStall);
    constexpr int kLaterWrites = 10;
    const auto start = Clock::now();
    for (int i = 0; i < kLaterWrites; ++i) {
        EXPECT_FALSE(WriteComPort("frame"));
    }
    EXPECT_LT(Clock::now() - start, kAtOnce);

    // Once the peer reads, writes wait for room and succeed again.
    EXPECT_FALSE(pty_->ReadAvailable().empty());
    std::string received;
    const std::string sent = PatternBytes(100 * 1024);
    std::thread reader([&] { received = pty_->ReadExactly(sent.size()); });
    EXPECT_TRUE(WriteComPort(sent));
    reader.join();
    EXPECT_TRUE(received == sent) << "received " << received.size() << " of " << sent.size();
}

}  // namespace
}  // namespace zarn::test
