// SPDX-License-Identifier: MIT
// A fixture for tests of the port functions under Wine: every test starts with
// no port open and every board port present, fresh and empty.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "tests/windows/board_client.h"

namespace zarn::test {

// tools/test-windows.sh maps COM1..COM9 and this one above nine to board ptys.
inline constexpr int kHighPort = 12;
inline constexpr int kPortA = 2;
inline constexpr int kPortB = 5;
inline constexpr std::int32_t kLinkBaud = 115200;
// Generous: a pty moves bytes in microseconds, but a loaded machine may not.
inline constexpr std::chrono::milliseconds kArrivalTimeout = 10s;

class ComPortTest : public ::testing::Test {
  public:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

  protected:
    void SetUp() override;
    void TearDown() override;

    static BoardClient& Board() { return *board_; }
    // OpenComPort and SetComBaudRate(115200), as the link does.
    static void OpenLink(int port);
    // Polls ComBytesWaiting until it reports `n` bytes or the timeout passes;
    // returns the last count.
    static std::int32_t WaitForWaiting(std::int32_t n,
                                       std::chrono::milliseconds timeout = kArrivalTimeout);

  private:
    static std::unique_ptr<BoardClient> board_;
    static std::string boardError_;
};

// A reproducible byte string of any length.
std::string Pseudorandom(std::size_t n, std::uint32_t seed);

}  // namespace zarn::test
