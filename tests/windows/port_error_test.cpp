// SPDX-License-Identifier: MIT
// The Win32 error map: what each code means at open and on an open port, that
// the code itself is kept, and that only a vanished device closes a port.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>

#include "serial/port_error.h"
#include "serial/serial_port.h"

namespace zarn {
namespace {

struct Win32Case {
    const char* name;
    DWORD code;
    TPortFault opening;  // from CreateFile
    TPortFault open;     // from a call on an open handle
};

const Win32Case kWin32Cases[] = {
    {"FileNotFound", ERROR_FILE_NOT_FOUND, TPortFault::NotFound, TPortFault::NotFound},
    {"PathNotFound", ERROR_PATH_NOT_FOUND, TPortFault::NotFound, TPortFault::NotFound},
    {"InvalidName", ERROR_INVALID_NAME, TPortFault::NotFound, TPortFault::NotFound},
    {"BadUnit", ERROR_BAD_UNIT, TPortFault::NotFound, TPortFault::NotFound},
    {"DevNotExist", ERROR_DEV_NOT_EXIST, TPortFault::NotFound, TPortFault::NotFound},
    // A port is never shared: at open another program has it; on an open
    // handle the USB adapter was pulled.
    {"AccessDenied", ERROR_ACCESS_DENIED, TPortFault::InUse, TPortFault::Gone},
    {"SharingViolation", ERROR_SHARING_VIOLATION, TPortFault::InUse, TPortFault::InUse},
    // Wine's answer for a tty a Linux program holds with TIOCEXCL.
    {"LockViolation", ERROR_LOCK_VIOLATION, TPortFault::InUse, TPortFault::InUse},
    {"Busy", ERROR_BUSY, TPortFault::InUse, TPortFault::InUse},
    {"InvalidFunction", ERROR_INVALID_FUNCTION, TPortFault::NotATerminal, TPortFault::NotATerminal},
    {"NotSupported", ERROR_NOT_SUPPORTED, TPortFault::NotATerminal, TPortFault::NotATerminal},
    {"BadCommand", ERROR_BAD_COMMAND, TPortFault::Other, TPortFault::Gone},
    // Nothing answering at open is nothing there; on an open handle, gone.
    {"NotReady", ERROR_NOT_READY, TPortFault::NotFound, TPortFault::Gone},
    {"DeviceRemoved", ERROR_DEVICE_REMOVED, TPortFault::NotFound, TPortFault::Gone},
    {"DeviceNotConnected", ERROR_DEVICE_NOT_CONNECTED, TPortFault::NotFound, TPortFault::Gone},
    {"GenFailure", ERROR_GEN_FAILURE, TPortFault::NotFound, TPortFault::Gone},
    {"InvalidHandle", ERROR_INVALID_HANDLE, TPortFault::Other, TPortFault::Other},
    {"TooManyOpenFiles", ERROR_TOO_MANY_OPEN_FILES, TPortFault::Other, TPortFault::Other},
};

class Win32MapTest : public ::testing::TestWithParam<Win32Case> {};

TEST_P(Win32MapTest, FaultAndCode) {
    const Win32Case& c = GetParam();
    const TPortError opening = detail::PortErrorFromSystem(c.code, detail::TPortStage::Opening);
    const TPortError open = detail::PortErrorFromSystem(c.code, detail::TPortStage::Open);
    EXPECT_EQ(opening.fault, c.opening);
    EXPECT_EQ(open.fault, c.open);
    EXPECT_EQ(opening.code, c.code);
    EXPECT_EQ(open.code, c.code);
}

INSTANTIATE_TEST_SUITE_P(Codes, Win32MapTest, ::testing::ValuesIn(kWin32Cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The codes of a vanished device close a port; no code does at open.
TEST(Win32Map, OnlyAVanishedDeviceIsGone) {
    for (DWORD code = 1; code < 2000; ++code) {
        const bool vanished = code == ERROR_ACCESS_DENIED || code == ERROR_BAD_COMMAND ||
                              code == ERROR_NOT_READY || code == ERROR_GEN_FAILURE ||
                              code == ERROR_DEVICE_REMOVED || code == ERROR_DEVICE_NOT_CONNECTED;
        EXPECT_EQ(
            detail::PortErrorFromSystem(code, detail::TPortStage::Open).fault == TPortFault::Gone,
            vanished)
            << code;
        EXPECT_NE(detail::PortErrorFromSystem(code, detail::TPortStage::Opening).fault,
                  TPortFault::Gone)
            << code;
    }
}

// A failed open keeps the code CreateFile left, beside the system's words.
TEST(Win32Map, AFailedOpenKeepsTheCode) {
    TPortError error;
    EXPECT_EQ(detail::PortOpen("\\\\.\\COM251", error), detail::kInvalidHandle);
    EXPECT_EQ(error.fault, TPortFault::NotFound);
    EXPECT_NE(error.code, 0u);
    EXPECT_EQ(detail::PortErrorFromSystem(error.code, detail::TPortStage::Opening).fault,
              TPortFault::NotFound);
}

}  // namespace
}  // namespace zarn
