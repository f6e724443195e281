// SPDX-License-Identifier: MIT
// The unit-level port functions on the Win32 comm API, checked from the far end
// of each line: what the program writes must arrive as it was, what the board
// sends must be read as it was, and the line settings must be what the board
// expects.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "serial/serial_port.h"
#include "serial/simple232.h"
#include "tests/windows/board_client.h"
#include "tests/windows/port_fixture.h"

namespace zarn::test {
namespace {

// --- bytes both ways ---

struct Payload {
    const char* name;
    std::string bytes;
};

std::vector<Payload> Payloads() {
    return {
        {"AllByteValues", AllByteValues()},
        // What a line discipline would act on: XON, XOFF, ^C, ^D, ^Z, DEL, CR
        // and LF in every order, NUL, ESC.
        {"ControlCharacters", std::string("\x11\x13\x03\x04\x1a\x7f\r\n\n\r\r\x00\x1b\xff", 14)},
        // The start of one delay update as the link frames it.
        {"FrameMarkersAndPayload",
         std::string("\x1b\x00\xf1\x00\x60\x0c\x1f\x7f\x00\x00\x1b\x01", 12)},
        {"SingleNul", std::string(1, '\0')},
        // Close to what a pty's receive queue holds at once.
        {"FourThousandBytes", Pseudorandom(4000, 7)},
    };
}

class TransferTest : public ComPortTest, public ::testing::WithParamInterface<Payload> {};

TEST_P(TransferTest, WrittenBytesArriveUnchanged) {
    const std::string& bytes = GetParam().bytes;
    OpenLink(kPortA);
    ASSERT_TRUE(WriteComPort(bytes));
    EXPECT_EQ(Board().Received(kPortA, bytes.size()), bytes);
}

TEST_P(TransferTest, ArrivedBytesAreReadUnchanged) {
    const std::string& bytes = GetParam().bytes;
    const auto size = static_cast<std::int32_t>(bytes.size());
    OpenLink(kPortA);
    Board().Send(kPortA, bytes);
    ASSERT_EQ(WaitForWaiting(size), size);
    std::string data;
    ASSERT_TRUE(ReadComPort(data));
    EXPECT_EQ(data, bytes);
    std::int32_t count = -1;
    EXPECT_TRUE(ComBytesWaiting(count));
    EXPECT_EQ(count, 0);
}

INSTANTIATE_TEST_SUITE_P(Payloads, TransferTest, ::testing::ValuesIn(Payloads()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ComPortTest, WriteLongerThanOneBufferArrivesWholeAndInOrder) {
    const std::string bytes = Pseudorandom(kTransferBufferSize + 4464, 11);
    OpenLink(kPortA);
    ASSERT_TRUE(WriteComPort(bytes));
    const std::string got = Board().Received(kPortA, bytes.size(), 30s);
    ASSERT_EQ(got.size(), bytes.size());
    EXPECT_TRUE(got == bytes);
}

TEST_F(ComPortTest, EmptyWriteSucceedsAndSendsNothing) {
    OpenLink(kPortA);
    EXPECT_TRUE(WriteComPort(""));
    EXPECT_EQ(Board().Received(kPortA, 0, 300ms), "");
}

TEST_F(ComPortTest, ArrivalsAddUpAndAreReadInOrder) {
    OpenLink(kPortA);
    Board().Send(kPortA, "abc");
    Board().Send(kPortA, std::string("\x00\x1b\xff", 3));
    ASSERT_EQ(WaitForWaiting(6), 6);
    std::string data;
    ASSERT_TRUE(ReadComPort(data));
    EXPECT_EQ(data, std::string("abc\x00\x1b\xff", 6));
}

TEST_F(ComPortTest, EmptyReceiveQueueReadsNothing) {
    OpenLink(kPortA);
    std::int32_t count = -1;
    EXPECT_TRUE(ComBytesWaiting(count));
    EXPECT_EQ(count, 0);
    std::string data = "stale";
    EXPECT_FALSE(ReadComPort(data));
    EXPECT_EQ(data, "");
}

// The board stops reading: the write must give up rather than hold the
// program for ever, and the port must stay usable.
TEST_F(ComPortTest, WriteToAStalledLineFailsInsteadOfHanging) {
    constexpr auto kHangLimit = 60s;
    const std::string bytes = Pseudorandom(256 * 1024, 3);
    OpenLink(kPortA);
    Board().Stall(kPortA, true);
    auto write = std::async(std::launch::async, [&bytes] { return WriteComPort(bytes); });
    if (write.wait_for(kHangLimit) != std::future_status::ready) {
        Board().Stall(kPortA, false);
        write.wait();
        FAIL() << "WriteComPort still blocked after " << kHangLimit.count() << " s";
    }
    EXPECT_FALSE(write.get());
    Board().Stall(kPortA, false);
    const std::string got = Board().Received(kPortA, 1);
    EXPECT_LT(got.size(), bytes.size());
    EXPECT_TRUE(got == bytes.substr(0, got.size())) << "what arrived is not the start of the data";

    EXPECT_TRUE(WriteComPort("ok"));
    EXPECT_EQ(Board().Received(kPortA, 2), "ok");
}

// --- line settings ---

struct LineCase {
    const char* name;
    const char* start;  // the board's settings before the program opens the port
    std::int32_t baud;
    bool rtsCts;
    bool xonXoff;
};

const LineCase kLineCases[] = {
    {"TwoStopBitsRtsCts", "speed=9600 cstopb=1 crtscts=1 ixon=0 ixoff=0", kLinkBaud, true, false},
    {"XonXoffBothWays", "speed=19200 cstopb=0 crtscts=0 ixon=1 ixoff=1", 57600, false, true},
    {"NoFlowControl", "speed=38400 cstopb=1 crtscts=0 ixon=0 ixoff=0", 9600, false, false},
    {"AllFlowControl", "speed=9600 cstopb=0 crtscts=1 ixon=1 ixoff=1", 230400, true, true},
};

class LineTest : public ComPortTest, public ::testing::WithParamInterface<LineCase> {};

// The board's view: speed and 8N1 changed, software flow control off,
// hardware flow control as it was. A pty always reports 8 bits without
// parity, so the stop bits and the speed are what show the change there.
TEST_P(LineTest, SetComBaudRateSetsSpeedAnd8N1AndSwitchesOffOnlySoftwareFlowControl) {
    const LineCase& c = GetParam();
    Board().SetLine(kPortA, c.start);
    auto before = Board().Line(kPortA);
    ASSERT_TRUE(OpenComPort(kPortA));
    ASSERT_TRUE(SetComBaudRate(c.baud));
    auto after = Board().Line(kPortA);
    EXPECT_EQ(after["speed"], c.baud);
    EXPECT_EQ(after["csize"], 8);
    EXPECT_EQ(after["parenb"], 0);
    EXPECT_EQ(after["cstopb"], 0);
    EXPECT_EQ(after["crtscts"], before["crtscts"]);
    EXPECT_EQ(after["ixon"], 0);
    EXPECT_EQ(after["ixoff"], 0);
}

DCB ReadDcb(detail::NativeHandle h) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    EXPECT_NE(GetCommState(reinterpret_cast<HANDLE>(h), &dcb), FALSE) << GetLastError();
    return dcb;
}

// The program's view through GetCommState: only the speed, the character
// format, the special characters and software flow control change. XON and
// XOFF stay as the port had them: SetCommState refuses them equal.
TEST_P(LineTest, DcbKeepsEveryOtherFlagBothLimitsAndTheXonXoffCharacters) {
    const LineCase& c = GetParam();
    Board().SetLine(kPortA, c.start);
    const detail::NativeHandle h = detail::PortOpen(kPortA);
    ASSERT_NE(h, detail::kInvalidHandle);
    const DCB before = ReadDcb(h);
    const bool set = detail::PortSetLine(h, c.baud).Ok();
    const DCB after = ReadDcb(h);
    EXPECT_TRUE(detail::PortClose(h).Ok());
    ASSERT_TRUE(set);

    // The start settings reached the port, so "kept" below means something.
    EXPECT_EQ(before.fOutxCtsFlow, c.rtsCts ? 1u : 0u);
    EXPECT_EQ(before.fOutX, c.xonXoff ? 1u : 0u);
    EXPECT_EQ(before.fInX, c.xonXoff ? 1u : 0u);

    EXPECT_EQ(after.BaudRate, static_cast<DWORD>(c.baud));
    EXPECT_EQ(after.ByteSize, 8);
    EXPECT_EQ(after.Parity, NOPARITY);
    EXPECT_EQ(after.StopBits, ONESTOPBIT);
    EXPECT_EQ(after.XonChar, before.XonChar);
    EXPECT_EQ(after.XoffChar, before.XoffChar);
    EXPECT_NE(after.XonChar, after.XoffChar);
    EXPECT_EQ(after.EofChar, 0);
    EXPECT_EQ(after.EvtChar, 0);

    EXPECT_EQ(after.fBinary, before.fBinary);
    EXPECT_EQ(after.fParity, before.fParity);
    EXPECT_EQ(after.fOutxCtsFlow, before.fOutxCtsFlow);
    EXPECT_EQ(after.fOutxDsrFlow, before.fOutxDsrFlow);
    EXPECT_EQ(after.fDtrControl, before.fDtrControl);
    EXPECT_EQ(after.fDsrSensitivity, before.fDsrSensitivity);
    EXPECT_EQ(after.fTXContinueOnXoff, before.fTXContinueOnXoff);
    EXPECT_EQ(after.fOutX, 0u);
    EXPECT_EQ(after.fInX, 0u);
    EXPECT_EQ(after.fErrorChar, before.fErrorChar);
    EXPECT_EQ(after.fNull, before.fNull);
    EXPECT_EQ(after.fRtsControl, before.fRtsControl);
    EXPECT_EQ(after.fAbortOnError, before.fAbortOnError);
    EXPECT_EQ(after.XonLim, before.XonLim);
    EXPECT_EQ(after.XoffLim, before.XoffLim);
}

TEST_F(ComPortTest, DcbErrorCharIsCleared) {
    if (RunningUnderWine()) {
        GTEST_SKIP() << "Wine always reports ErrorChar 0xFF: a tty has no such character";
    }
    const detail::NativeHandle h = detail::PortOpen(kPortA);
    ASSERT_NE(h, detail::kInvalidHandle);
    const bool set = detail::PortSetLine(h, kLinkBaud).Ok();
    const DCB after = ReadDcb(h);
    EXPECT_TRUE(detail::PortClose(h).Ok());
    ASSERT_TRUE(set);
    EXPECT_EQ(after.ErrorChar, 0);
}

// The board never needs to pause us: a DC3 (XOFF) in what it sends, on a
// line that had XON/XOFF on, must not stop the program's output.
TEST_F(ComPortTest, Dc3FromTheBoardDoesNotStopOurOutput) {
    Board().SetLine(kPortA, "ixon=1 ixoff=1");
    OpenLink(kPortA);
    Board().Send(kPortA, std::string(1, '\x13'));
    ASSERT_EQ(WaitForWaiting(1), 1);
    EXPECT_TRUE(WriteComPort("after DC3"));
    EXPECT_EQ(Board().Received(kPortA, 9), "after DC3");
}

// A port whose XON and XOFF characters are equal gets DC1 and DC3, so that
// SetCommState takes the new speed.
TEST_F(ComPortTest, EqualXonXoffCharactersBecomeDc1AndDc3) {
    const detail::NativeHandle h = detail::PortOpen(kPortA);
    ASSERT_NE(h, detail::kInvalidHandle);
    DCB equal = ReadDcb(h);
    equal.XonChar = equal.XoffChar = 0;
    const bool preset = SetCommState(reinterpret_cast<HANDLE>(h), &equal) != FALSE;
    const DCB before = ReadDcb(h);
    const bool set = detail::PortSetLine(h, kLinkBaud).Ok();
    const DCB after = ReadDcb(h);
    EXPECT_TRUE(detail::PortClose(h).Ok());
    if (!preset || before.XonChar != before.XoffChar) {
        GTEST_SKIP() << "this serial driver does not take equal XON and XOFF characters";
    }
    ASSERT_TRUE(set);
    EXPECT_EQ(after.XonChar, 0x11);
    EXPECT_EQ(after.XoffChar, 0x13);
    EXPECT_EQ(after.BaudRate, static_cast<DWORD>(kLinkBaud));
}

INSTANTIATE_TEST_SUITE_P(StartSettings, LineTest, ::testing::ValuesIn(kLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ComPortTest, NonPositiveBaudRateIsRefusedAndTheLineKept) {
    ASSERT_TRUE(OpenComPort(kPortA));
    const long speed = Board().Line(kPortA)["speed"];
    EXPECT_FALSE(SetComBaudRate(0));
    EXPECT_FALSE(SetComBaudRate(-static_cast<std::int32_t>(kLinkBaud)));
    EXPECT_EQ(Board().Line(kPortA)["speed"], speed);
}

// --- open and close ---

TEST_F(ComPortTest, SecondOpenIsRefusedAndTheFirstPortStaysUsable) {
    OpenLink(kPortA);
    EXPECT_FALSE(OpenComPort(kPortB));
    EXPECT_FALSE(OpenComPort(kPortA));
    EXPECT_TRUE(WriteComPort("still here"));
    EXPECT_EQ(Board().Received(kPortA, 10), "still here");
    EXPECT_EQ(Board().Received(kPortB, 0, 200ms), "");
}

TEST_F(ComPortTest, CloseReportsWhetherAPortWasOpenAndThePortOpensAgain) {
    EXPECT_FALSE(CloseComPort());
    OpenLink(kPortA);
    EXPECT_TRUE(CloseComPort());
    EXPECT_FALSE(CloseComPort());
    OpenLink(kPortA);
    EXPECT_TRUE(WriteComPort("again"));
    EXPECT_EQ(Board().Received(kPortA, 5), "again");
}

TEST_F(ComPortTest, ClosedPortRefusesEveryOperation) {
    OpenLink(kPortA);
    ASSERT_TRUE(CloseComPort());
    Board().Send(kPortA, "unread");

    EXPECT_FALSE(WriteComPort("dropped"));
    EXPECT_FALSE(WriteComPort(""));
    EXPECT_FALSE(SetComBaudRate(kLinkBaud));
    std::int32_t count = 123;
    EXPECT_FALSE(ComBytesWaiting(count));
    EXPECT_EQ(count, 0);
    std::string data = "stale";
    EXPECT_FALSE(ReadComPort(data));
    EXPECT_EQ(data, "");
    EXPECT_EQ(Board().Received(kPortA, 0, 200ms), "");
}

TEST_F(ComPortTest, MissingPortFailsAndLeavesNoneOpen) {
    Board().Present({kPortB});
    EXPECT_FALSE(OpenComPort(kPortA));
    // The board stands in for an absent port with a directory, which Wine
    // refuses as "access denied": Windows' answer for a port in use.
    EXPECT_EQ(ComPortError().fault, RunningUnderWine() ? TPortFault::InUse : TPortFault::NotFound)
        << ComPortError().message;
    EXPECT_FALSE(ComPortError().message.empty()) << "the system's own words";
    EXPECT_EQ(ComPortError().device, ComPortDevice(kPortA));
    EXPECT_FALSE(CloseComPort());
    EXPECT_FALSE(WriteComPort("x"));
    EXPECT_TRUE(OpenComPort(kPortB));
    EXPECT_FALSE(ComPortError().Failed());
}

TEST_F(ComPortTest, NumbersWithoutAPortFail) {
    EXPECT_FALSE(OpenComPort(0));
    EXPECT_FALSE(OpenComPort(255));
    EXPECT_EQ(ComPortError().fault, TPortFault::NotFound) << ComPortError().message;
    EXPECT_FALSE(CloseComPort());
}

TEST_F(ComPortTest, PortsAboveNineOpenByTheirDeviceName) {
    EXPECT_EQ(ComPortDevice(kHighPort), R"(\\.\COM12)");
    EXPECT_EQ(ComPortDevice(255), R"(\\.\COM255)");
    OpenLink(kHighPort);
    EXPECT_EQ(Board().Line(kHighPort)["speed"], kLinkBaud);
    EXPECT_TRUE(WriteComPort("twelve"));
    EXPECT_EQ(Board().Received(kHighPort, 6), "twelve");
}

// Share mode 0: while the program holds the port nobody else gets it.
TEST_F(ComPortTest, PortIsExclusiveWhileOpen) {
    OpenLink(kPortA);
    if (RunningUnderWine()) {
        GTEST_SKIP() << "Wine does not refuse a second open of a serial port";
    }
    HANDLE other = CreateFileA(ComPortDevice(kPortA).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD error = GetLastError();
    if (other != INVALID_HANDLE_VALUE) {
        CloseHandle(other);
    }
    EXPECT_EQ(other, INVALID_HANDLE_VALUE);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// --- listing ---

struct ListCase {
    const char* name;
    std::vector<int> present;
    const char* listed;
};

class ListTest : public ComPortTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ListTest, ListsThePortsOneToNineThatOpen) {
    Board().Present(GetParam().present);
    EXPECT_EQ(ListComPorts(), GetParam().listed);
    EXPECT_FALSE(CloseComPort()) << "the listing left a port open";
}

INSTANTIATE_TEST_SUITE_P(
    Present, ListTest,
    ::testing::Values(ListCase{"None", {}, ""}, ListCase{"TwoAndFive", {2, 5}, "2,5"},
                      ListCase{"OneThreeFour", {1, 3, 4}, "1,3,4"},
                      ListCase{"AllNine", {1, 2, 3, 4, 5, 6, 7, 8, 9}, "1,2,3,4,5,6,7,8,9"},
                      ListCase{"OnlyAboveNine", {kHighPort}, ""},
                      ListCase{"NineAndAboveNine", {9, kHighPort}, "9"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ComPortTest, ListingWhileAPortIsOpenIsEmptyAndKeepsThePort) {
    OpenLink(kPortA);
    EXPECT_EQ(ListComPorts(), "");
    EXPECT_TRUE(WriteComPort("kept"));
    EXPECT_EQ(Board().Received(kPortA, 4), "kept");
    EXPECT_EQ(Board().Line(kPortA)["speed"], kLinkBaud);
}

// --- the far end goes away ---

TEST_F(ComPortTest, HungUpLineIsClosedByTheNextPoll) {
    OpenLink(kPortA);
    Board().HangUp(kPortA);
    std::int32_t count = 123;
    EXPECT_FALSE(ComBytesWaiting(count));
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(CloseComPort()) << "the lost port is still open";
    Board().Reset();
    OpenLink(kPortA);
}

TEST_F(ComPortTest, HungUpLineIsClosedByTheNextWrite) {
    OpenLink(kPortA);
    Board().HangUp(kPortA);
    EXPECT_FALSE(WriteComPort("lost"));
    EXPECT_FALSE(CloseComPort()) << "the lost port is still open";
    EXPECT_EQ(ComPortError().fault, TPortFault::Gone);
}

}  // namespace
}  // namespace zarn::test
