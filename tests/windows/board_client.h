// SPDX-License-Identifier: MIT
// The far end of the COM ports in the Windows tests: tests/windows/pty_board.py
// holds a Linux pty for every port that Wine maps to COM<n> and answers over
// TCP at $ZARN_BOARD_ADDR (host:port). tools/test-windows.sh sets it all up.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zarn::test {

using namespace std::chrono_literals;

class BoardClient {
  public:
    // Connects to $ZARN_BOARD_ADDR; throws std::runtime_error saying what is missing.
    BoardClient();
    ~BoardClient();
    BoardClient(const BoardClient&) = delete;
    BoardClient& operator=(const BoardClient&) = delete;

    // The port numbers that have a pty behind them.
    std::vector<int> Ports();
    // Every port present, at its start settings, with empty queues both ways.
    void Reset();
    // Only these ports exist from now on; opening any other one fails.
    void Present(const std::vector<int>& ports);
    // Puts the bytes into COM<port>'s receive queue, as the board would send them.
    void Send(int port, const std::string& bytes);
    // What the program wrote to COM<port> since the last call: waits until at
    // least `atLeast` bytes came (or the timeout passed), then until the line is quiet.
    std::string Received(int port, std::size_t atLeast, std::chrono::milliseconds timeout = 10s);
    // The pty's line settings as the Linux side sees them: speed, csize, cstopb,
    // parenb, crtscts, ixon, ixoff, icanon, echo, opost, ...
    std::map<std::string, long> Line(int port);
    // Sets some of them before the program opens the port, e.g. "speed=19200 crtscts=1".
    void SetLine(int port, const std::string& settings);
    // The board stops (true) or resumes reading what COM<port> sends.
    void Stall(int port, bool stalled);
    // The board reads what COM<port> sends `chunk` bytes every `period`, as
    // behind a slow line; a chunk of 0 makes it read everything at once again.
    void Pace(int port, std::size_t chunk, std::chrono::milliseconds period);
    // The far end goes away for good, until Reset.
    void HangUp(int port);

  private:
    std::string Request(const std::string& line);

    std::uintptr_t socket_;
    std::string pending_;
};

// Wine's ntdll exports wine_get_version; Windows has no such function.
bool RunningUnderWine();

// Every value of a byte from 0 to 255, in order.
std::string AllByteValues();

}  // namespace zarn::test
