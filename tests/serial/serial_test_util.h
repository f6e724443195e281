// SPDX-License-Identifier: MIT
// Shared pieces of the serial tests: a fixture with pseudo-terminals behind
// COMn, event-loop waiting, and views of the slave's termios.
#pragma once

#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "serial/serial_port.h"
#include "serial/simple232.h"
#include "tests/support/pty_pair.h"

namespace zarn::test {

// Generous: only a broken implementation ever waits this long.
inline constexpr std::chrono::milliseconds kPatience{5000};

// Runs the thread's event loop (poll timers fire) for about `ms`, sleeping in
// the loop rather than spinning.
void SpinEventLoop(std::chrono::milliseconds ms);
// Spins the event loop until pred holds or the timeout passes.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = kPatience);

// Every byte value 0x00..0xFF once, in order.
std::string AllByteValues();
// Deterministic pseudo-random bytes of all values, with no period that could
// hide a reordered or repeated block.
std::string PatternBytes(std::size_t n);

// The slave's termios as the port sees it (ioctls on a master reach the slave).
termios SlaveTermios(const PtyPair& pty);
void SetSlaveTermios(const PtyPair& pty, const termios& t);
// A line discipline that would mangle everything: canonical, echo, signals,
// IXON, CR/NL translation, ISTRIP, ONLCR, 7 bits with odd parity, two stops,
// CLOCAL off, VMIN 1 / VTIME 5, 9600 baud.
void MakeSlaveCooked(const PtyPair& pty);

// Descriptors of this process open on `path` (after symlinks).
std::vector<int> DescriptorsOn(const std::string& path);
int CountOpenDescriptors();

// Pseudo-terminals linked as COMn in a private port directory. Leaves no port
// open, no write observer and the default write stall bound behind.
class SerialTest : public ::testing::Test {
  protected:
    void TearDown() override;

    // A new pseudo-terminal as COM<n>.
    PtyPair& AddPort(int n);
    PtyPair& Port(int n) { return *ports_.at(n); }

    PortDir dir_;

  private:
    std::map<int, std::unique_ptr<PtyPair>> ports_;
};

}  // namespace zarn::test
