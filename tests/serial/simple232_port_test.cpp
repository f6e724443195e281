// SPDX-License-Identifier: MIT
// Opening, closing, exclusivity, listing and the COMn -> device mapping.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "serial/serial_port.h"
#include "tests/serial/serial_test_util.h"
#include "tests/support/port_holder.h"

namespace zarn::test {
namespace {

constexpr int kHelperOpened = 0;
constexpr int kHelperRefused = 1;

// What another process gets that opens COM1 through the serial unit, from a
// session of its own with "session": the port holder's exit status.
int OpenElsewhere(const char* mode = "serial") {
    return PortHolder(mode, "1").Release().value_or(-1);
}

using PortStateTest = SerialTest;

TEST_F(PortStateTest, OpenAndCloseMoveBetweenTheTwoStates) {
    PtyPair& com1 = AddPort(1);
    AddPort(2);

    EXPECT_FALSE(CloseComPort()) << "nothing open yet";
    ASSERT_TRUE(OpenComPort(1));

    // A second open of any port is refused and the open one stays usable.
    EXPECT_FALSE(OpenComPort(1));
    EXPECT_FALSE(OpenComPort(2));
    ASSERT_TRUE(WriteComPort("still here"));
    EXPECT_EQ(com1.ReadExactly(10), "still here");

    EXPECT_TRUE(CloseComPort());
    EXPECT_FALSE(CloseComPort());
    EXPECT_FALSE(WriteComPort("x"));

    // Closed for real: the same and another port open again.
    ASSERT_TRUE(OpenComPort(1));
    EXPECT_TRUE(CloseComPort());
    ASSERT_TRUE(OpenComPort(2));
    EXPECT_TRUE(CloseComPort());
}

TEST_F(PortStateTest, FailedOpenLeavesNoPortOpen) {
    AddPort(1);
    EXPECT_FALSE(OpenComPort(3)) << "no COM3 in the port directory";
    EXPECT_FALSE(CloseComPort());
    EXPECT_TRUE(OpenComPort(1));
}

TEST_F(PortStateTest, CallsOnAClosedPortFailAndClearTheirOutputs) {
    std::int32_t count = 77;
    EXPECT_FALSE(ComBytesWaiting(count));
    EXPECT_EQ(count, 0);
    std::string data = "stale";
    EXPECT_FALSE(ReadComPort(data));
    EXPECT_EQ(data, "");
    EXPECT_FALSE(WriteComPort(""));
    EXPECT_FALSE(SetComBaudRate(115200));
}

using ExclusiveOpenTest = SerialTest;

TEST_F(ExclusiveOpenTest, SecondOpenOfTheDeviceIsRefusedInThisProcess) {
    PtyPair& com1 = AddPort(1);
    dir_.Link(2, com1.SlavePath());  // the same device under a second name
    ASSERT_TRUE(OpenComPort(1));

    // Below the one-handle rule: the device itself refuses a second opener,
    // whatever name it is reached by.
    for (std::uint8_t n : {1, 2}) {
        const detail::NativeHandle h = detail::PortOpen(n);
        EXPECT_EQ(h, detail::kInvalidHandle) << "COM" << int(n);
        if (h != detail::kInvalidHandle) {
            detail::PortClose(h);
        }
    }
}

TEST_F(ExclusiveOpenTest, SecondOpenFromAnotherProcessIsRefusedUntilClosed) {
    AddPort(1);
    ASSERT_EQ(OpenElsewhere(), kHelperOpened) << "the helper can open COM1";
    ASSERT_TRUE(OpenComPort(1));
    EXPECT_EQ(OpenElsewhere(), kHelperRefused);
    ASSERT_TRUE(CloseComPort());
    EXPECT_EQ(OpenElsewhere(), kHelperOpened);
}

TEST_F(ExclusiveOpenTest, ClaimIsHeldWhileOpenAndReleasedOnClose) {
    PtyPair& com1 = AddPort(1);
    const std::vector<int> before = DescriptorsOn(com1.SlavePath());
    ASSERT_FALSE(before.empty()) << "the pty pair keeps a slave descriptor";
    const int other = before.front();

    ASSERT_TRUE(OpenComPort(1));
    std::vector<int> ours = DescriptorsOn(com1.SlavePath());
    std::erase_if(ours, [&](int fd) { return std::ranges::count(before, fd) > 0; });
    ASSERT_EQ(ours.size(), 1u) << "one new descriptor on the device";

    // Not inherited by programs this process starts.
    EXPECT_NE(::fcntl(ours.front(), F_GETFD) & FD_CLOEXEC, 0);
    // The lock holds off every other opener, root included.
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    // A pseudo-terminal's tty outlives a killed opener while its master is
    // held, so the tty's exclusive flag is left alone there.
    int exclusive = 0;
    ASSERT_EQ(::ioctl(other, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);

    ASSERT_TRUE(CloseComPort());
    EXPECT_TRUE(DescriptorsOn(com1.SlavePath()) == before);
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::flock(other, LOCK_UN);
}

TEST_F(ExclusiveOpenTest, DeviceAnotherOpenerHoldsExclusivelyIsRefusedEvenToRoot) {
    PtyPair& com1 = AddPort(1);
    // Another program's descriptor on the device, with the tty made exclusive
    // but no lock taken; the kernel lets root through such a flag.
    ASSERT_EQ(::ioctl(com1.Slave(), TIOCEXCL), 0);
    EXPECT_FALSE(OpenComPort(1));
    EXPECT_EQ(ListComPorts(), "");
    int exclusive = 0;
    ASSERT_EQ(::ioctl(com1.Slave(), TIOCGEXCL, &exclusive), 0);
    EXPECT_NE(exclusive, 0) << "the refused open left the other opener's flag alone";

    ASSERT_EQ(::ioctl(com1.Slave(), TIOCNXCL), 0);
    EXPECT_TRUE(OpenComPort(1)) << "free again once the other opener lets go";
}

TEST_F(ExclusiveOpenTest, OpenedPortDoesNotBecomeTheControllingTerminal) {
    AddPort(1);
    // A session leader without a terminal would acquire one by opening it.
    EXPECT_EQ(OpenElsewhere("session"), kHelperOpened);
}

// --- listing ---

struct ListCase {
    const char* name;
    std::vector<int> present;
    const char* expected;
};

class ListComPortsTest : public SerialTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ListComPortsTest, ListsThePortsThatOpen) {
    for (int n : GetParam().present) {
        AddPort(n);
    }
    EXPECT_EQ(ListComPorts(), GetParam().expected);
    // Listing leaves nothing open.
    EXPECT_FALSE(CloseComPort());
}

INSTANTIATE_TEST_SUITE_P(
    Sets, ListComPortsTest,
    ::testing::Values(ListCase{"None", {}, ""}, ListCase{"TwoAndFive", {5, 2}, "2,5"},
                      ListCase{"OneThreeFour", {1, 3, 4}, "1,3,4"}, ListCase{"OnlyNine", {9}, "9"},
                      ListCase{"All", {1, 2, 3, 4, 5, 6, 7, 8, 9}, "1,2,3,4,5,6,7,8,9"},
                      ListCase{"AboveNineNotListed", {1, 10, 12}, "1"},
                      ListCase{"ZeroNotListed", {0, 2}, "2"}),
    [](const auto& info) { return std::string(info.param.name); });

using ListWhileOpenTest = SerialTest;

TEST_F(ListWhileOpenTest, EmptyWhileAPortIsOpenAndTheOpenPortIsUntouched) {
    PtyPair& com2 = AddPort(2);
    AddPort(5);
    ASSERT_TRUE(OpenComPort(2));
    EXPECT_EQ(ListComPorts(), "");
    ASSERT_TRUE(WriteComPort("ok"));
    EXPECT_EQ(com2.ReadExactly(2), "ok");
    ASSERT_TRUE(CloseComPort());
    EXPECT_EQ(ListComPorts(), "2,5");
}

// --- entries that are not terminals ---

struct BadEntry {
    const char* name;
    std::function<void(PortDir&, int)> make;
};

void MakeFile(PortDir& d, int n) {
    std::ofstream(d.EntryPath(n)) << "not a port\n";
}
void MakeDirectory(PortDir& d, int n) {
    std::filesystem::create_directory(d.EntryPath(n));
}
void MakeFifo(PortDir& d, int n) {
    ::mkfifo(d.EntryPath(n).c_str(), 0600);
}
void LinkDevNull(PortDir& d, int n) {
    d.Link(n, "/dev/null");
}
void LinkNowhere(PortDir& d, int n) {
    d.Link(n, d.Path() + "/no-such-device");
}
void LinkLoop(PortDir& d, int n) {
    d.Link(n, d.EntryPath(n));
}

class RefusedEntryTest : public SerialTest, public ::testing::WithParamInterface<BadEntry> {};

TEST_P(RefusedEntryTest, IsNotOpenedNorListed) {
    AddPort(1);
    GetParam().make(dir_, 3);
    const int fds = CountOpenDescriptors();
    EXPECT_FALSE(OpenComPort(3));
    EXPECT_EQ(CountOpenDescriptors(), fds) << "a refused open leaves no descriptor behind";
    EXPECT_EQ(ListComPorts(), "1");
    EXPECT_TRUE(OpenComPort(1)) << "the refused open left no port open";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RefusedEntryTest,
    ::testing::Values(BadEntry{"RegularFile", MakeFile}, BadEntry{"Directory", MakeDirectory},
                      BadEntry{"Fifo", MakeFifo}, BadEntry{"DevNull", LinkDevNull},
                      BadEntry{"DanglingLink", LinkNowhere}, BadEntry{"LinkLoop", LinkLoop}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SerialTest, UnreadableTerminalIsNotOpenedNorListed) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "file permissions do not stop root";
    }
    PtyPair& com3 = AddPort(3);
    ASSERT_EQ(::chmod(com3.SlavePath().c_str(), 0), 0);
    EXPECT_FALSE(OpenComPort(3));
    EXPECT_EQ(ListComPorts(), "");
}

// --- COMn -> device ---

// Unsets ZARN_PORT_DIR (or sets it) for one test and restores it.
class ScopedPortDirVariable {
  public:
    explicit ScopedPortDirVariable(const char* value) {
        if (const char* old = std::getenv("ZARN_PORT_DIR")) {
            previous_ = old;
        }
        if (value != nullptr) {
            ::setenv("ZARN_PORT_DIR", value, 1);
        } else {
            ::unsetenv("ZARN_PORT_DIR");
        }
    }
    ~ScopedPortDirVariable() {
        if (previous_) {
            ::setenv("ZARN_PORT_DIR", previous_->c_str(), 1);
        } else {
            ::unsetenv("ZARN_PORT_DIR");
        }
    }
    ScopedPortDirVariable(const ScopedPortDirVariable&) = delete;
    ScopedPortDirVariable& operator=(const ScopedPortDirVariable&) = delete;

  private:
    std::optional<std::string> previous_;
};

struct DeviceCase {
    int port;
    const char* device;
};

class BuiltInDeviceTest : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(BuiltInDeviceTest, MapsToTheSystemDevice) {
    for (const char* unsetOrEmpty : {static_cast<const char*>(nullptr), ""}) {
        ScopedPortDirVariable env(unsetOrEmpty);
        EXPECT_EQ(ComPortDevice(static_cast<std::uint8_t>(GetParam().port)), GetParam().device)
            << (unsetOrEmpty ? "ZARN_PORT_DIR empty" : "ZARN_PORT_DIR unset");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BuiltInDeviceTest,
    ::testing::Values(DeviceCase{0, ""}, DeviceCase{1, "/dev/ttyS0"}, DeviceCase{4, "/dev/ttyS3"},
                      DeviceCase{5, "/dev/ttyUSB0"}, DeviceCase{7, "/dev/ttyUSB2"},
                      DeviceCase{8, "/dev/ttyACM0"}, DeviceCase{9, "/dev/ttyACM1"},
                      DeviceCase{10, ""}, DeviceCase{255, ""}),
    [](const auto& info) { return "COM" + std::to_string(info.param.port); });

TEST(PortDirectoryDeviceTest, EveryNumberMapsIntoTheDirectory) {
    PortDir dir;
    for (int n : {0, 1, 9, 10, 255}) {
        EXPECT_EQ(ComPortDevice(static_cast<std::uint8_t>(n)),
                  dir.Path() + "/com" + std::to_string(n));
    }
}

TEST(PortDirectoryDeviceTest, NumberWithoutDeviceDoesNotOpen) {
    ScopedPortDirVariable env(nullptr);
    EXPECT_FALSE(OpenComPort(10));
    EXPECT_FALSE(CloseComPort());
}

}  // namespace
}  // namespace zarn::test
