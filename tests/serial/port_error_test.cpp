// SPDX-License-Identifier: MIT
// Why a port would not open, as the serial layer reports it: one case per
// fault the backend can tell apart, the listing's refusals, and a lost port;
// and the errno map itself.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>

#include "tests/serial/serial_test_util.h"
#include "tests/support/port_holder.h"

namespace zarn::test {
namespace {

constexpr int kPort = 2;

struct FaultCase {
    const char* name;
    // Puts something (or nothing) at COM<kPort>; what it returns is kept alive.
    std::function<std::shared_ptr<void>(PortDir&, PtyPair&)> make;
    TPortFault fault;
    bool listedAsRefused;
};

const FaultCase kFaultCases[] = {
    {"Absent", [](PortDir&, PtyPair&) { return std::shared_ptr<void>(); }, TPortFault::NotFound,
     false},
    {"DanglingLink",
     [](PortDir& d, PtyPair&) {
         d.Link(kPort, "/nonexistent/tty");
         return std::shared_ptr<void>();
     },
     TPortFault::NotFound, false},
    {"RegularFile",
     [](PortDir& d, PtyPair&) {
         std::ofstream(d.EntryPath(kPort)) << "not a port\n";
         return std::shared_ptr<void>();
     },
     TPortFault::NotATerminal, true},
    {"CharacterDeviceNoTerminal",
     [](PortDir& d, PtyPair&) {
         d.Link(kPort, "/dev/null");
         return std::shared_ptr<void>();
     },
     TPortFault::NotATerminal, true},
    // Terminals, but each open makes a new pty that nobody reads.
    {"PtyMultiplexer",
     [](PortDir& d, PtyPair&) {
         d.Link(kPort, "/dev/ptmx");
         return std::shared_ptr<void>();
     },
     TPortFault::NotATerminal, true},
    {"DevptsMultiplexer",
     [](PortDir& d, PtyPair&) {
         d.Link(kPort, "/dev/pts/ptmx");
         return std::shared_ptr<void>();
     },
     TPortFault::NotATerminal, true},
    {"LockedByAnother",
     [](PortDir& d, PtyPair& pty) {
         d.Link(kPort, pty.SlavePath());
         auto holder = std::make_shared<PortHolder>("flock", pty.SlavePath());
         return holder->Holds() ? std::shared_ptr<void>(holder) : std::shared_ptr<void>();
     },
     TPortFault::InUse, true},
};

class PortFaultTest : public SerialTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(PortFaultTest, OpenSaysWhyAndTheListingNamesTheRefusedOnes) {
    const FaultCase& c = GetParam();
    PtyPair pty;
    const std::shared_ptr<void> keep = c.make(dir_, pty);
    AddPort(1);

    EXPECT_FALSE(OpenComPort(kPort));
    EXPECT_EQ(ComPortError().fault, c.fault) << ComPortError().message;
    EXPECT_EQ(ComPortError().device, dir_.EntryPath(kPort));
    EXPECT_FALSE(ComPortError().message.empty());

    const TPortError before = ComPortError();
    std::vector<TComPortRefusal> refused;
    EXPECT_EQ(ListComPorts(refused), "1");
    ASSERT_EQ(refused.size(), c.listedAsRefused ? 1u : 0u);
    if (c.listedAsRefused) {
        EXPECT_EQ(refused[0].port, kPort);
        EXPECT_EQ(refused[0].error.fault, c.fault);
    }
    EXPECT_EQ(ComPortError().fault, before.fault) << "listing keeps the last open's reason";

    ASSERT_TRUE(OpenComPort(1));
    EXPECT_FALSE(ComPortError().Failed()) << "an open that works clears it";
    EXPECT_TRUE(CloseComPort());
}

INSTANTIATE_TEST_SUITE_P(Faults, PortFaultTest, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Only a user without root can be refused by permissions alone.
TEST_F(SerialTest, PermissionDeniedIsTold) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root opens any device whatever its mode";
    }
    PtyPair& com1 = AddPort(1);
    ASSERT_EQ(::chmod(com1.SlavePath().c_str(), 0), 0);
    EXPECT_FALSE(OpenComPort(1));
    EXPECT_EQ(ComPortError().fault, TPortFault::PermissionDenied);
    ::chmod(com1.SlavePath().c_str(), 0620);
}

TEST_F(SerialTest, APortThatWentAwayIsToldGone) {
    PtyPair& com1 = AddPort(1);
    ASSERT_TRUE(OpenComPort(1));
    com1.CloseMaster();
    EXPECT_FALSE(WriteComPort("x"));
    EXPECT_EQ(ComPortError().fault, TPortFault::Gone);
    EXPECT_FALSE(CloseComPort()) << "the lost port was closed";
}

// --- the errno map ---

struct ErrnoCase {
    const char* name;
    int err;
    TPortFault opening;  // from an open
    TPortFault open;     // from a call on an open port
};

const ErrnoCase kErrnoCases[] = {
    {"ENOENT", ENOENT, TPortFault::NotFound, TPortFault::NotFound},
    {"ENOTDIR", ENOTDIR, TPortFault::NotFound, TPortFault::NotFound},
    {"EACCES", EACCES, TPortFault::PermissionDenied, TPortFault::PermissionDenied},
    {"EPERM", EPERM, TPortFault::PermissionDenied, TPortFault::PermissionDenied},
    {"EROFS", EROFS, TPortFault::PermissionDenied, TPortFault::PermissionDenied},
    {"EBUSY", EBUSY, TPortFault::InUse, TPortFault::InUse},
    {"EWOULDBLOCK", EWOULDBLOCK, TPortFault::InUse, TPortFault::InUse},
    {"ENOTTY", ENOTTY, TPortFault::NotATerminal, TPortFault::NotATerminal},
    {"EINVAL", EINVAL, TPortFault::NotATerminal, TPortFault::NotATerminal},
    // Nothing answering at open is nothing there; on an open port, gone.
    {"EIO", EIO, TPortFault::NotFound, TPortFault::Gone},
    // A node that is there without its device (/dev/tty with no terminal):
    // not "not found", the system's words say what.
    {"ENXIO", ENXIO, TPortFault::Other, TPortFault::Gone},
    {"ENODEV", ENODEV, TPortFault::NotFound, TPortFault::Gone},
    {"EMFILE", EMFILE, TPortFault::Other, TPortFault::Other},
    {"EBADF", EBADF, TPortFault::Other, TPortFault::Other},
};

class ErrnoMapTest : public ::testing::TestWithParam<ErrnoCase> {};

TEST_P(ErrnoMapTest, FaultWordsAndCode) {
    const ErrnoCase& c = GetParam();
    const auto code = static_cast<std::uint32_t>(c.err);
    const TPortError opening = detail::PortErrorFromSystem(code, detail::TPortStage::Opening);
    const TPortError open = detail::PortErrorFromSystem(code, detail::TPortStage::Open);
    EXPECT_EQ(opening.fault, c.opening);
    EXPECT_EQ(open.fault, c.open);
    EXPECT_EQ(open.code, code);
    EXPECT_EQ(open.message, std::strerror(c.err));
}

INSTANTIATE_TEST_SUITE_P(Errno, ErrnoMapTest, ::testing::ValuesIn(kErrnoCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Only the three codes of a vanished device close a port, and none at open.
TEST(ErrnoMap, OnlyEioEnxioEnodevMeanGone) {
    for (int err = 1; err < 256; ++err) {
        const auto code = static_cast<std::uint32_t>(err);
        const bool vanished = err == EIO || err == ENXIO || err == ENODEV;
        EXPECT_EQ(
            detail::PortErrorFromSystem(code, detail::TPortStage::Open).fault == TPortFault::Gone,
            vanished)
            << err;
        EXPECT_NE(detail::PortErrorFromSystem(code, detail::TPortStage::Opening).fault,
                  TPortFault::Gone)
            << err;
    }
}

// The code reaches the user: a refused open and a lost port both keep it.
TEST_F(SerialTest, TheSystemsCodeIsKept) {
    EXPECT_FALSE(OpenComPort(kPort));
    EXPECT_EQ(ComPortError().code, static_cast<std::uint32_t>(ENOENT));

    PtyPair& com1 = AddPort(1);
    ASSERT_TRUE(OpenComPort(1));
    com1.CloseMaster();
    EXPECT_FALSE(WriteComPort("x"));
    EXPECT_EQ(ComPortError().fault, TPortFault::Gone);
    EXPECT_EQ(ComPortError().code, static_cast<std::uint32_t>(EIO)) << ComPortError().message;
}

// --port: one device as COM1, no other port.
TEST_F(SerialTest, OverrideMakesOneDeviceTheOnlyPort) {
    AddPort(1);
    AddPort(3);
    PtyPair other;
    SetComPortOverride(other.SlavePath());
    EXPECT_EQ(ComPortDevice(1), other.SlavePath());
    EXPECT_EQ(ComPortDevice(3), "");
    EXPECT_EQ(ListComPorts(), "1");
    ASSERT_TRUE(OpenComPort(1));
    ASSERT_TRUE(WriteComPort("via override"));
    EXPECT_EQ(other.ReadExactly(12), "via override");
    EXPECT_TRUE(CloseComPort());
    SetComPortOverride("");
    EXPECT_EQ(ComPortDevice(1), dir_.EntryPath(1));
}

}  // namespace
}  // namespace zarn::test
