// SPDX-License-Identifier: MIT
// TSimple232 on the Win32 comm API. Without Qt its poll timer never fires, so
// the tests call TimerTick by hand where the 20 ms timer would.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "serial/simple232.h"
#include "tests/windows/board_client.h"
#include "tests/windows/port_fixture.h"

namespace zarn::test {
namespace {

using Simple232Test = ComPortTest;

TEST_F(Simple232Test, OpenSetsTheLinkSpeed) {
    TSimple232 port;
    EXPECT_FALSE(port.IsOpen());
    ASSERT_TRUE(port.Open(kPortA, kLinkBaud));
    EXPECT_TRUE(port.IsOpen());
    EXPECT_EQ(Board().Line(kPortA)["speed"], kLinkBaud);
}

// Presenting an empty list leaves no port to find, so Open has to return false and the object has
// to stay closed.
TEST_F(Simple232Test, OpenOfAMissingPortFails) {
    Board().Present({});
    TSimple232 port;
    EXPECT_FALSE(port.Open(kPortA, kLinkBaud));
    EXPECT_FALSE(port.IsOpen());
}

TEST_F(Simple232Test, OpenKeepsThePortWhenTheSpeedIsRefused) {
    // Read before Open so there is a value to compare with: a speed of 0 is refused, yet Open
    // still returns true and the line keeps the speed it had.
    const long speed = Board().Line(kPortA)["speed"];
    TSimple232 port;
    EXPECT_TRUE(port.Open(kPortA, 0));
    EXPECT_TRUE(port.IsOpen());
    EXPECT_EQ(Board().Line(kPortA)["speed"], speed);
}

TEST_F(Simple232Test, CloseReportsWhetherAPortWasOpen) {
    TSimple232 port;
    ASSERT_TRUE(port.Open(kPortA, kLinkBaud));
    EXPECT_TRUE(port.Close());
    EXPECT_FALSE(port.IsOpen());
    EXPECT_FALSE(port.Close());
}

TEST_F(Simple232Test, SendWritesOnlyWhileOpen) {
    TSimple232 port;
    // Sent before Open, this text must vanish rather than wait in a queue. If it were kept, it
    // would come ahead of the 256 bytes read below and the comparison would fail.
    port.Send("dropped");
    ASSERT_TRUE(port.Open(kPortA, kLinkBaud));
    port.Send(AllByteValues());
    EXPECT_EQ(Board().Received(kPortA, 256), AllByteValues());
    ASSERT_TRUE(port.Close());
    port.Send("dropped");
    EXPECT_EQ(Board().Received(kPortA, 0, 200ms), "");
}

// One call of the handler. The data is copied because the handler gets it by reference; the sender
// is kept as a pointer, to compare identity with the port under test.
struct Arrival {
    const TSimple232* sender;
    std::string data;
};

TEST_F(Simple232Test, TimerTickHandsWhatArrivedToTheHandler) {
    TSimple232 port;
    std::vector<Arrival> arrivals;
    port.OnReceive = [&arrivals](TSimple232& sender, const std::string& data) {
        arrivals.push_back({&sender, data});
    };
    ASSERT_TRUE(port.Open(kPortA, kLinkBaud));
    port.TimerTick();
    EXPECT_TRUE(arrivals.empty()) << "a tick with nothing waiting called the handler";

    Board().Send(kPortA, AllByteValues());
    // Waits until all 256 bytes have arrived, so that a single tick can hand them over in one
    // call. Ticking earlier could split them over several arrivals and break the count of 1.
    ASSERT_EQ(WaitForWaiting(256), 256);
    port.TimerTick();
    ASSERT_EQ(arrivals.size(), 1u);
    EXPECT_EQ(arrivals[0].sender, &port);
    EXPECT_EQ(arrivals[0].data, AllByteValues());

    // The bytes were consumed by the previous tick, so this one must not deliver them again.
    port.TimerTick();
    EXPECT_EQ(arrivals.size(), 1u);
}

TEST_F(Simple232Test, TimerTickWithoutHandlerDrainsAndDrops) {
    TSimple232 port;
    ASSERT_TRUE(port.Open(kPortA, kLinkBaud));
    Board().Send(kPortA, "noise from the board");
    ASSERT_EQ(WaitForWaiting(20), 20);
    port.TimerTick();
    // Starts at -1 so that the 0 expected below can only come from the call, not from the initial
    // value.
    std::int32_t count = -1;
    EXPECT_TRUE(ComBytesWaiting(count));
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(port.IsOpen());
}

// The open port is shared by the whole process, not owned by one object: second reports open
// without an Open of its own, and loses the port when first is destroyed. CloseComPort then
// returns false because the destructor has already closed it.
TEST_F(Simple232Test, DestroyingOneObjectClosesThePortForEveryUser) {
    auto first = std::make_unique<TSimple232>();
    TSimple232 second;
    ASSERT_TRUE(first->Open(kPortA, kLinkBaud));
    EXPECT_TRUE(second.IsOpen());
    first.reset();
    EXPECT_FALSE(second.IsOpen());
    EXPECT_FALSE(CloseComPort());
    EXPECT_TRUE(second.Open(kPortA, kLinkBaud));
    second.Send("reopened");
    EXPECT_EQ(Board().Received(kPortA, 8), "reopened");
}

TEST_F(Simple232Test, TimerTickOnAHungUpLineClosesThePort) {
    TSimple232 port;
    std::vector<Arrival> arrivals;
    port.OnReceive = [&arrivals](TSimple232& sender, const std::string& data) {
        arrivals.push_back({&sender, data});
    };
    ASSERT_TRUE(port.Open(kPortA, kLinkBaud));
    Board().HangUp(kPortA);
    // The tick itself finds the hang-up and closes the port, without calling the handler.
    port.TimerTick();
    EXPECT_FALSE(port.IsOpen());
    EXPECT_TRUE(arrivals.empty());
    port.TimerTick();  // touches no dead handle
    // Brings the line back, to show that the same object can open again after a hang-up.
    Board().Reset();
    EXPECT_TRUE(port.Open(kPortA, kLinkBaud));
}

}  // namespace
}  // namespace zarn::test
