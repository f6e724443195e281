// SPDX-License-Identifier: MIT
// TSimple232, its 20 ms poll, and a device that goes away mid-run.
#include <time.h>

#include "event_loop/poll_timer.h"
#include "tests/serial/serial_test_util.h"

namespace zarn::test {
namespace {

using Simple232Test = SerialTest;

TEST_F(Simple232Test, OpenSetsTheLineAndCloseReleasesThePort) {
    PtyPair& com1 = AddPort(1);
    MakeSlaveCooked(com1);
    TSimple232 port;
    EXPECT_FALSE(port.IsOpen());
    EXPECT_FALSE(port.Open(2, 115200)) << "no COM2";
    EXPECT_FALSE(port.IsOpen());

    ASSERT_TRUE(port.Open(1, 115200));
    EXPECT_TRUE(port.IsOpen());
    // The line started cooked at 9600 baud, so both the new speed and the cleared ICANON must come
    // from Open.
    const termios line = SlaveTermios(com1);
    EXPECT_EQ(::cfgetospeed(&line), B115200);
    EXPECT_EQ(line.c_lflag & ICANON, 0u);
    EXPECT_FALSE(port.Open(1, 115200)) << "already open";
    EXPECT_TRUE(port.IsOpen());

    EXPECT_TRUE(port.Close());
    EXPECT_FALSE(port.IsOpen());
    EXPECT_FALSE(port.Close());
}

// Open reports whether the device opened, not whether the speed was accepted: 12345 is refused,
// yet the port is usable with the settings it had.
TEST_F(Simple232Test, OpenSucceedsWithASpeedThePortRefusesAndKeepsItsSettings) {
    PtyPair& com1 = AddPort(1);
    MakeSlaveCooked(com1);
    const termios before = SlaveTermios(com1);
    TSimple232 port;
    ASSERT_TRUE(port.Open(1, 12345));
    EXPECT_TRUE(port.IsOpen());
    const termios after = SlaveTermios(com1);
    EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
    // The cooked flags include ICANON and ECHO, so a switch to raw mode made before the speed was
    // refused would show here.
    EXPECT_EQ(after.c_lflag, before.c_lflag);
}

TEST_F(Simple232Test, SendWritesOnAnOpenPortAndDropsOnAClosedOne) {
    PtyPair& com1 = AddPort(1);
    std::vector<std::string> writes;
    SetComWriteObserver([&](const std::string& data) { writes.push_back(data); });
    TSimple232 port;
    port.Send("dropped");
    // The observer sees writes on the port, and a Send on a closed port never becomes one.
    EXPECT_TRUE(writes.empty());

    ASSERT_TRUE(port.Open(1, 115200));
    port.Send("sent\n");
    EXPECT_EQ(writes, std::vector<std::string>{"sent\n"});
    EXPECT_EQ(com1.ReadExactly(5), "sent\n");
}

TEST_F(Simple232Test, PollHandsReceivedBytesToOnReceive) {
    PtyPair& com1 = AddPort(1);
    TSimple232 port;
    std::string received;
    const TSimple232* sender = nullptr;
    int calls = 0;
    port.OnReceive = [&](TSimple232& s, const std::string& data) {
        sender = &s;
        // The poll may deliver the ten bytes in several calls, so they are joined and the number
        // of calls is not checked.
        received += data;
        ++calls;
        EXPECT_FALSE(data.empty());
    };
    ASSERT_TRUE(port.Open(1, 115200));
    // Sixty milliseconds is about three poll intervals, enough for an empty queue to be polled and
    // OnReceive to be wrongly called.
    SpinEventLoop(std::chrono::milliseconds(60));
    EXPECT_EQ(calls, 0) << "nothing arrived, nothing handed on";

    // The length is given because of the embedded NUL: 5 + 1 + 4 = 10 bytes, where a plain literal
    // would end after "board".
    com1.Write(std::string("board\0says", 10));
    ASSERT_TRUE(WaitUntil([&] { return received.size() >= 10; }));
    EXPECT_EQ(received, std::string("board\0says", 10));
    EXPECT_EQ(sender, &port);
}

TEST_F(Simple232Test, PollDrainsAndDropsWithoutAHandler) {
    PtyPair& com1 = AddPort(1);
    // Opened through the unit: the poll serves the shared handle, and runs
    // from construction on, not from Open.
    ASSERT_TRUE(OpenComPort(1));
    ASSERT_TRUE(SetComBaudRate(115200));
    com1.Write("unwanted");
    std::int32_t waiting = 0;
    // No TSimple232 exists yet, so nothing drains the queue and all 8 bytes of "unwanted" stay
    // countable. Waiting for them first proves that the later zero comes from the poll and not
    // from bytes still on their way.
    ASSERT_TRUE(WaitUntil([&] { return ComBytesWaiting(waiting) && waiting == 8; }));

    TSimple232 port;
    EXPECT_TRUE(WaitUntil([&] { return ComBytesWaiting(waiting) && waiting == 0; }));
    std::string data;
    EXPECT_FALSE(ReadComPort(data));
    EXPECT_TRUE(port.IsOpen());
}

// The handle belongs to the process, not to an object, so the end of the inner scope closes the
// port that user opened. The explicit close after it fails because nothing is left open.
TEST_F(Simple232Test, DestroyingAnyInstanceClosesThePortForEveryone) {
    AddPort(1);
    TSimple232 user;
    {
        TSimple232 bystander;  // never opened anything
        ASSERT_TRUE(user.Open(1, 115200));
        EXPECT_TRUE(bystander.IsOpen()) << "one handle for the whole process";
    }
    EXPECT_FALSE(user.IsOpen());
    EXPECT_FALSE(CloseComPort());
    EXPECT_TRUE(OpenComPort(1)) << "the device was really closed";
}

// --- the far end goes away ---

double ProcessCpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Which call meets the lost device first: a Send by the test, or the periodic read with no write
// made.
enum class Notice { ByWrite, ByPoll };

class DeviceGoneTest : public SerialTest, public ::testing::WithParamInterface<Notice> {};

TEST_P(DeviceGoneTest, PortClosesQuietlyAndThePollStaysIdle) {
    PtyPair& com1 = AddPort(1);
    AddPort(2);
    std::vector<std::string> writes;
    SetComWriteObserver([&](const std::string& data) { writes.push_back(data); });
    TSimple232 port;
    ASSERT_TRUE(port.Open(1, 115200));
    const std::string before = PatternBytes(3000);
    port.Send(before);
    // Read before the master is closed, since nothing can be read from it afterwards.
    EXPECT_TRUE(com1.ReadExactly(before.size()) == before) << "bytes before the fault arrive whole";

    com1.CloseMaster();
    if (GetParam() == Notice::ByWrite) {
        port.Send("into the void");
        // The observer is told of the failed write too: the pattern is the first entry, this one
        // the second.
        EXPECT_EQ(writes.size(), 2u);
        EXPECT_FALSE(port.IsOpen()) << "a failed write to a vanished device closes the port";
    } else {
        EXPECT_TRUE(WaitUntil([&] { return !port.IsOpen(); })) << "the poll notices";
    }

    // Two writes when the write noticed the loss, one when the poll did; the dropped Send must
    // leave either count alone.
    const std::size_t writesSoFar = writes.size();
    port.Send("later");
    EXPECT_EQ(writes.size(), writesSoFar) << "dropped as on any closed port";

    constexpr std::chrono::milliseconds kWatch{200};
    const double cpu0 = ProcessCpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    SpinEventLoop(kWatch);
    const double cpu = ProcessCpuSeconds() - cpu0;
    // Wall time is measured rather than taken as kWatch, because a loaded machine can return from
    // the loop late.
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    // For example, 0.01 s of CPU over 0.2 s of wall time is recorded as 50. The figure is only
    // reported; the check below is on the ratio of one half.
    RecordProperty("cpu_permille_after_fault", static_cast<int>(1000 * cpu / wall));
    EXPECT_LT(cpu, 0.5 * wall) << "the poll must not spin on a dead port";

    // COM1's link is still in the directory, but its device is gone, so it is not listed.
    EXPECT_EQ(ListComPorts(), "2");
    EXPECT_TRUE(port.Open(2, 115200)) << "the dead handle was let go";
}

INSTANTIATE_TEST_SUITE_P(Noticed, DeviceGoneTest,
                         ::testing::Values(Notice::ByWrite, Notice::ByPoll), [](const auto& info) {
                             return info.param == Notice::ByWrite ? "ByWrite" : "ByPoll";
                         });

// --- the timer itself ---

TEST(PollTimerTest, FiresRepeatedlyUntilDestroyed) {
    int ticks = 0;
    auto timer = std::make_unique<TPollTimer>(kPollIntervalMs, [&] { ++ticks; });
    EXPECT_EQ(timer->Interval(), kPollIntervalMs);
    EXPECT_TRUE(timer->IsActive());
    EXPECT_TRUE(WaitUntil([&] { return ticks >= 3; }));
    timer.reset();
    // The callback runs in this thread's event loop, so no tick can slip in between the reset and
    // this copy. The 100 ms that follow would hold about five more ticks if the timer had
    // survived.
    const int atDestruction = ticks;
    SpinEventLoop(std::chrono::milliseconds(100));
    EXPECT_EQ(ticks, atDestruction);
}

}  // namespace
}  // namespace zarn::test
