// SPDX-License-Identifier: MIT
// Line settings: speed, 8N1, raw binary mode, flow control kept.
#include <climits>

#include "tests/serial/serial_test_util.h"

namespace zarn::test {
namespace {

// IGNCR is checked although MakeSlaveCooked does not set it, as it would drop every CR from the
// input.
constexpr tcflag_t kInputTranslation = ICRNL | INLCR | IGNCR | ISTRIP;
constexpr tcflag_t kSoftwareFlowControl = IXON | IXOFF | IXANY;
// ECHOE and ECHOK, which the cooked setup also turns on, are left out because they act only
// together with ICANON.
constexpr tcflag_t kLineEditing = ICANON | ECHO | ECHONL | ISIG | IEXTEN;

// A port whose line discipline starts out cooked, so each test shows what
// SetComBaudRate fixes rather than what a fresh pty happens to be.
class LineTest : public SerialTest {
  protected:
    // SetUp stops short of SetComBaudRate, so the line is still cooked at 9600 baud when a test
    // body starts and each test makes that call itself.
    void SetUp() override {
        pty_ = &AddPort(1);
        MakeSlaveCooked(*pty_);
        ASSERT_TRUE(OpenComPort(1));
    }
    PtyPair* pty_ = nullptr;
};

// Pairs the plain number a caller passes with the termios constant expected back, as a speed_t
// constant need not equal its baud number.
struct SpeedCase {
    std::int32_t baud;
    speed_t speed;
};

class SpeedTest : public LineTest, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(SpeedTest, SetsSpeed8N1AndRawMode) {
    ASSERT_TRUE(SetComBaudRate(GetParam().baud));
    const termios t = SlaveTermios(*pty_);
    // In the 9600 case the speed already matched before the call, so there only the mode checks
    // below show a change.
    EXPECT_EQ(::cfgetospeed(&t), GetParam().speed);
    EXPECT_EQ(::cfgetispeed(&t), GetParam().speed);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    // PARODD is not checked, since it has no effect once PARENB is off.
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u) << "no parity, one stop bit";
    EXPECT_NE(t.c_cflag & CREAD, 0u);
    EXPECT_NE(t.c_cflag & CLOCAL, 0u) << "modem lines ignored";
    EXPECT_EQ(t.c_iflag & (kInputTranslation | kSoftwareFlowControl), 0u);
    // With OPOST off, ONLCR and OCRNL do nothing, so they need no check of their own.
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & kLineEditing, 0u);
    // Both zero makes a raw read return at once with whatever is queued, even nothing; the cooked
    // values 1 and 5 could block it.
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
}

INSTANTIATE_TEST_SUITE_P(
    Standard, SpeedTest,
    ::testing::Values(SpeedCase{110, B110}, SpeedCase{300, B300}, SpeedCase{600, B600},
                      SpeedCase{1200, B1200}, SpeedCase{2400, B2400}, SpeedCase{4800, B4800},
                      SpeedCase{9600, B9600}, SpeedCase{19200, B19200}, SpeedCase{38400, B38400},
                      SpeedCase{57600, B57600}, SpeedCase{115200, B115200},
                      SpeedCase{230400, B230400}, SpeedCase{460800, B460800},
                      SpeedCase{921600, B921600}, SpeedCase{1000000, B1000000},
                      SpeedCase{3000000, B3000000}, SpeedCase{4000000, B4000000}),
    [](const auto& info) { return std::to_string(info.param.baud); });

class UnsupportedSpeedTest : public LineTest, public ::testing::WithParamInterface<std::int32_t> {};

TEST_P(UnsupportedSpeedTest, FailsAndChangesNothing) {
    const termios before = SlaveTermios(*pty_);
    EXPECT_FALSE(SetComBaudRate(GetParam()));
    const termios after = SlaveTermios(*pty_);
    EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
    // The line is still 7 bits, odd parity, two stops; setting 8N1 before rejecting the speed
    // would show up here.
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
}

// 0 would mean "hang up" to a POSIX tty, not a speed.
INSTANTIATE_TEST_SUITE_P(Odd, UnsupportedSpeedTest,
                         ::testing::Values(0, -1, 7, 12345, 115201, 4000001, INT_MAX, INT_MIN));

// Both states are needed: code that always cleared CRTSCTS would pass the Off case, and code that
// always set it the On case.
class HardwareFlowControlTest : public LineTest, public ::testing::WithParamInterface<bool> {};

TEST_P(HardwareFlowControlTest, KeepsWhatThePortHad) {
    termios t = SlaveTermios(*pty_);
    if (GetParam()) {
        t.c_cflag |= CRTSCTS;
    } else {
        t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    }
    SetSlaveTermios(*pty_, t);
    ASSERT_TRUE(SetComBaudRate(115200));
    EXPECT_EQ((SlaveTermios(*pty_).c_cflag & CRTSCTS) != 0, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Both, HardwareFlowControlTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

using RawModeTest = LineTest;

TEST_F(RawModeTest, EveryByteLeavesUnchanged) {
    ASSERT_TRUE(SetComBaudRate(115200));
    // 256 values plus 3 line-end bytes make 259. ONLCR would add a CR before each LF, leaving
    // surplus bytes for the last check to find.
    const std::string sent = AllByteValues() + "\n\r\n";
    ASSERT_TRUE(WriteComPort(sent));
    EXPECT_EQ(pty_->ReadExactly(sent.size()), sent);
    EXPECT_EQ(pty_->ReadAvailable(), "") << "no CR added to a line feed";
}

TEST_F(RawModeTest, EveryByteArrivesUnchangedAndIsNotEchoed) {
    ASSERT_TRUE(SetComBaudRate(115200));
    // ^C, ^Z, ^S, ^Q, ^D, ^V, DEL, CR, LF and the high half are plain data.
    const std::string sent = AllByteValues() + "\r\n\x03\x13";
    pty_->Write(sent);
    std::string received;
    // The result is not checked here: after a timeout, the comparison below fails and shows what
    // did arrive.
    WaitUntil([&] {
        std::string part;
        if (ReadComPort(part)) {
            received += part;
        }
        return received.size() >= sent.size();
    });
    EXPECT_EQ(received, sent);
    EXPECT_EQ(pty_->ReadAvailable(), "") << "nothing echoed back to the board";
}

TEST_F(RawModeTest, XoffFromTheFarEndDoesNotStopOurOutput) {
    ASSERT_TRUE(SetComBaudRate(115200));
    // If XOFF did stop the output, the write below would fail after about a second instead of the
    // default bound.
    detail::SetWriteStallTimeout(std::chrono::milliseconds(1000));
    pty_->Write("\x13");
    std::int32_t waiting = 0;
    // The wait also makes sure the byte has reached the port before the write. With IXON on, it
    // would be swallowed and the count would stay 0.
    EXPECT_TRUE(WaitUntil([&] { return ComBytesWaiting(waiting) && waiting == 1; }))
        << "0x13 is data, not a flow-control character";
    ASSERT_TRUE(WriteComPort("after xoff"));
    EXPECT_EQ(pty_->ReadExactly(10), "after xoff");
}

}  // namespace
}  // namespace zarn::test
