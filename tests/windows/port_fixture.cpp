// SPDX-License-Identifier: MIT
#include "tests/windows/port_fixture.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

#include "serial/simple232.h"

namespace zarn::test {
namespace {

// Shares one board connection between test suites, and starts each test with the COM port closed
// and the board reset. Suite setup connects and checks the ptys; a failure is kept as text, which
// the per-test setup reports through its assertion.
constexpr std::chrono::milliseconds kWaitingPollInterval{5};

}  // namespace

std::unique_ptr<BoardClient> ComPortTest::board_;
std::string ComPortTest::boardError_;

void ComPortTest::SetUpTestSuite() {
    // A board from an earlier suite is reused; after a failed attempt board_ is null, so the next
    // suite tries again.
    if (board_) {
        return;
    }
    try {
        board_ = std::make_unique<BoardClient>();
        const std::vector<int> ports = board_->Ports();
        for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 9, kHighPort}) {
            if (std::find(ports.begin(), ports.end(), n) == ports.end()) {
                boardError_ = "the board has no pty for COM" + std::to_string(n);
                board_.reset();
                return;
            }
        }
    } catch (const std::exception& e) {
        boardError_ = e.what();
        board_.reset();
    }
}

void ComPortTest::TearDownTestSuite() {
    CloseComPort();
}

void ComPortTest::SetUp() {
    ASSERT_TRUE(board_) << boardError_;
    CloseComPort();
    board_->Reset();
}

void ComPortTest::TearDown() {
    CloseComPort();
    SetComWriteObserver({});
}

void ComPortTest::OpenLink(int port) {
    ASSERT_TRUE(OpenComPort(static_cast<std::uint8_t>(port))) << "COM" << port;
    ASSERT_TRUE(SetComBaudRate(kLinkBaud)) << "COM" << port;
}

// Returns fewer than n on timeout or when the query fails, so callers must check the count.
std::int32_t ComPortTest::WaitForWaiting(std::int32_t n, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::int32_t count = 0;
    while (ComBytesWaiting(count) && count < n && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kWaitingPollInterval);
    }
    return count;
}

std::string Pseudorandom(std::size_t n, std::uint32_t seed) {
    std::string s(n, '\0');
    std::uint32_t x = seed;
    for (char& c : s) {
        // Unsigned wraparound makes the bytes repeatable for a seed; the top byte is used because
        // low bits cycle quickly. Seed 0 gives 0x3C first.
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

}  // namespace zarn::test
