// SPDX-License-Identifier: MIT
#include "board/fpga_com_base.h"

#include <gtest/gtest.h>
#include <termios.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "serial/simple232.h"
#include "tests/board/link_fixture.h"

namespace zarn::test {
namespace {

// Checks what a device puts on the serial link, both as separate writes and as joined bytes, and
// how the link opens, reopens and loses its port. The table tests feed hex text to the fixture's
// device, then compare Take() with the expected writes, so a wrong split shows even when the byte
// stream is right. The port tests read the terminal settings back from the slave end of the pty.
// The fixture has already connected COM1 and set the device address when a body that uses it
// starts.
struct DWordCase {
    std::uint32_t value;
    const char* bytes;
};

class AppendDWordTable : public ::testing::TestWithParam<DWordCase> {};

// The AA already in the string must survive, which proves that the call appends. For 0x20100100
// the bytes follow from the low end up, giving AA 00 01 10 20.
TEST_P(AppendDWordTable, LeastSignificantByteFirstAfterWhatIsThere) {
    std::string s = "\xAA";
    AppendDWord(s, GetParam().value);
    EXPECT_EQ(ToHex(s), "AA " + std::string(GetParam().bytes));
}

// 0x1B stays a single byte here, since doubling happens when a payload is sent, not when a word is
// built.
INSTANTIATE_TEST_SUITE_P(Values, AppendDWordTable,
                         ::testing::Values(DWordCase{0x20100100, "00 01 10 20"},
                                           DWordCase{0x00000000, "00 00 00 00"},
                                           DWordCase{0xFFFFFFFF, "FF FF FF FF"},
                                           DWordCase{0x0000001B, "1B 00 00 00"},
                                           DWordCase{0x80000001, "01 00 00 80"}));

TEST(DeviceAddress, CanBeSetOnlyOnce) {
    TFPGACOMBase link;
    TFPGADevice device(link);
    EXPECT_EQ(device.Address(), 0);
    device.SetAddress(0);  // 0 is "not set", so this leaves it open
    device.SetAddress(0xF1);
    device.SetAddress(0x22);
    EXPECT_EQ(device.Address(), 0xF1);
}

struct WireCase {
    const char* name;
    const char* input;
    // A single "" means one write of zero bytes, an empty list no write at all; the two
    // empty-input cases differ in just this.
    std::vector<const char*> writes;  // each element one write, in hex

    // GoogleTest finds this by argument-dependent lookup and prints the name in failures instead
    // of a raw dump of the struct.
    friend void PrintTo(const WireCase& c, std::ostream* os) { *os << c.name; }
};

std::vector<std::string> HexList(const std::vector<const char*>& in) {
    std::vector<std::string> out;
    for (const char* s : in) {
        out.push_back(ToHex(Bytes(s)));
    }
    return out;
}

std::string Joined(const std::vector<const char*>& in) {
    std::string out;
    for (const char* s : in) {
        out += Bytes(s);
    }
    return out;
}

// LinkFixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class Escaping : public LinkFixture, public ::testing::WithParamInterface<WireCase> {};

TEST_P(Escaping, PayloadGoesOutAsOneEscapedWrite) {
    device.SendPayload(Bytes(GetParam().input));
    const Captured c = Take();
    EXPECT_EQ(ToHex(c.writes), HexList(GetParam().writes));
    EXPECT_EQ(ToHex(c.wire), ToHex(Joined(GetParam().writes)));
}

// Doubling each 1B keeps data apart from markers: the payload 1B 01 leaves as 1B 1B 01, so it
// can't pass for the 1B 01 that ends a frame.
INSTANTIATE_TEST_SUITE_P(
    Payloads, Escaping,
    ::testing::Values(WireCase{"Empty", "", {""}},
                      WireCase{"Plain", "F1 02 00 01", {"F1 02 00 01"}},
                      WireCase{"EscapeInside", "F1 1B 00", {"F1 1B 1B 00"}},
                      WireCase{"LoneEscape", "1B", {"1B 1B"}},
                      WireCase{"TwoEscapes", "1B 1B", {"1B 1B 1B 1B"}},
                      WireCase{"LooksLikeEndMarker", "1B 01", {"1B 1B 01"}},
                      WireCase{"LooksLikeCodecRun", "1B 88 04", {"1B 1B 88 04"}},
                      WireCase{"HighAndLowBytes", "00 80 FF 04 1C 1A", {"00 80 FF 04 1C 1A"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkFixture, EveryByteValueIsCopiedExceptEscapeWhichIsDoubled) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
    }
    device.SendPayload(all);
    std::string expected = all;
    // In this string the index equals the byte value, so position 0x1B holds the escape itself;
    // one more beside it makes 257 bytes.
    expected.insert(0x1B, 1, '\x1B');
    const Captured c = Take();
    ASSERT_EQ(c.writes.size(), 1u);
    EXPECT_EQ(ToHex(c.writes[0]), ToHex(expected));
    EXPECT_EQ(ToHex(c.wire), ToHex(expected));
}

class CodecRun : public LinkFixture, public ::testing::WithParamInterface<WireCase> {};

// The run is 1B, one byte per state with 0x80 set, then 04: states 08 09 leave as 1B 88 89 04.
TEST_P(CodecRun, StatesGoOutAsOneUnescapedRun) {
    device.SendCodecSequence(Bytes(GetParam().input));
    const Captured c = Take();
    EXPECT_EQ(ToHex(c.writes), HexList(GetParam().writes));
    EXPECT_EQ(ToHex(c.wire), ToHex(Joined(GetParam().writes)));
}

// In HighBitsDropped, F3 is cut to 3 and sent as 83, 1B to B and sent as 8B, 40 to 0 and sent as
// 80.
INSTANTIATE_TEST_SUITE_P(
    States, CodecRun,
    ::testing::Values(WireCase{"EmptySendsNothing", "", {}},
                      WireCase{"TwoStates", "08 09", {"1B 88 89 04"}},
                      WireCase{"LowestAndHighest", "00 0F", {"1B 80 8F 04"}},
                      // Only the four line bits count, even for a state that reads as ESC.
                      WireCase{"HighBitsDropped", "F3 1B 40", {"1B 83 8B 80 04"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkFixture, MarkersAndRawSendsAreSingleWritesWithoutEscaping) {
    device.StartFrame();
    link.Send(Bytes("1B 61 1B"));
    device.EndFrame();
    const Captured c = Take();
    EXPECT_EQ(ToHex(c.writes), (std::vector<std::string>{"1B 00", "1B 61 1B", "1B 01"}));
    EXPECT_EQ(ToHex(c.wire), "1B 00 1B 61 1B 1B 01");
}

TEST_F(LinkFixture, AddressSetTwiceKeepsTheFirstOnTheWire) {
    // SetUp has already given the device its address, so 22 is ignored and the frame still carries
    // F1.
    device.SetAddress(0x22);
    device.SetMute(true);
    EXPECT_EQ(ToHex(Take().wire), "1B 00 F1 02 00 01 1B 01");
}

speed_t SlaveSpeed(const PtyPair& p) {
    termios t{};
    // EXPECT rather than ASSERT, because a failing ASSERT returns without a value and this
    // function has one to return.
    EXPECT_EQ(::tcgetattr(p.Slave(), &t), 0);
    return ::cfgetospeed(&t);
}

// An ASSERT that fails here leaves only this helper; the calling test goes on.
void SetSlaveSpeed(const PtyPair& p, speed_t speed) {
    termios t{};
    ASSERT_EQ(::tcgetattr(p.Slave(), &t), 0);
    ASSERT_EQ(::cfsetspeed(&t, speed), 0);
    ASSERT_EQ(::tcsetattr(p.Slave(), TCSANOW, &t), 0);
}

TEST_F(LinkFixture, ConnectOpensAtLinkSpeedEightNoneOne) {
    termios t{};
    ASSERT_EQ(::tcgetattr(pty.Slave(), &t), 0);
    EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B115200));
    EXPECT_EQ(::cfgetispeed(&t), static_cast<speed_t>(B115200));
    // CSIZE masks a field of several bits, so the whole field is compared with CS8 rather than
    // tested for a set bit.
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
}

TEST_F(LinkFixture, ConnectWhileOpenClosesFirstAndReopensAtLinkSpeed) {
    PtyPair second;
    ports.Link(2, second.SlavePath());
    // A speed other than the link's, so that finding 115200 afterwards shows that Connect set it.
    SetSlaveSpeed(second, B9600);

    // One port per process: COM2 can only open if COM1 was closed first.
    ASSERT_TRUE(link.Connect(2));
    EXPECT_EQ(SlaveSpeed(second), static_cast<speed_t>(B115200));
    link.Send("to two");
    EXPECT_EQ(second.ReadExactly(6), "to two");
    EXPECT_EQ(pty.ReadAvailable(kQuiet), "");

    // The same port again: closed, reopened, and its speed set anew.
    SetSlaveSpeed(second, B9600);
    ASSERT_TRUE(link.Connect(2));
    EXPECT_EQ(SlaveSpeed(second), static_cast<speed_t>(B115200));

    SetSlaveSpeed(pty, B9600);
    ASSERT_TRUE(link.Connect(1));
    EXPECT_EQ(SlaveSpeed(pty), static_cast<speed_t>(B115200));
    link.Send("to one");
    EXPECT_EQ(pty.ReadExactly(6), "to one");
    EXPECT_EQ(second.ReadAvailable(kQuiet), "");
}

TEST_F(LinkFixture, FailedConnectLeavesNoPortAndDropsSends) {
    ports.Remove(3);
    EXPECT_FALSE(link.Connect(3));
    // COM1 was open before the failed try and is not reopened as a fallback.
    EXPECT_FALSE(link.Port().IsOpen());
    device.SetMute(true);
    device.InitCodecs();
    const Captured c = Take();
    EXPECT_TRUE(c.writes.empty());
    EXPECT_EQ(c.wire, "");
}

// The way back after a pulled adapter must survive a Reset made too early: a
// failed connect keeps the loss, a successful one ends it, and a port closed
// on purpose by a connect elsewhere was never lost. The link's error says why
// at each step: the loss, then the failed try, nothing once one works.
TEST_F(LinkFixture, LostPortStaysLostThroughFailedConnectsUntilOneSucceeds) {
    EXPECT_TRUE(link.Connected());
    EXPECT_FALSE(link.PortLost());
    EXPECT_FALSE(link.Error().Failed());
    EXPECT_TRUE(link.LineSet());
    EXPECT_EQ(link.ConnectedPort(), 1);
    pty.CloseMaster();
    link.Port().TimerTick();  // the poll finds the device gone
    ASSERT_FALSE(link.Port().IsOpen());
    EXPECT_TRUE(link.PortLost());
    EXPECT_FALSE(link.Connected());
    EXPECT_EQ(link.Error().fault, TPortFault::Gone);

    ports.Remove(1);
    EXPECT_FALSE(link.Connect(1));
    EXPECT_TRUE(link.PortLost()) << "still lost after a connect that failed";
    EXPECT_EQ(link.Error().fault, TPortFault::NotFound) << "the try's reason replaces the loss's";
    EXPECT_EQ(link.Error().device, ports.EntryPath(1));

    PtyPair back;
    // A different pty now answers under the same port number, so the reconnect can't lean on the
    // old one.
    ports.Link(1, back.SlavePath());
    ASSERT_TRUE(link.Connect(1));
    EXPECT_TRUE(link.Connected());
    EXPECT_FALSE(link.PortLost());
    EXPECT_FALSE(link.Error().Failed());

    ports.Remove(3);
    EXPECT_FALSE(link.Connect(3));
    EXPECT_FALSE(link.PortLost()) << "closed on purpose, not lost";
    EXPECT_EQ(link.Error().fault, TPortFault::NotFound);
    EXPECT_FALSE(link.Connected());
    // The number still names the last port that opened, even though none is open now.
    EXPECT_EQ(link.ConnectedPort(), 1);
}

}  // namespace
}  // namespace zarn::test
