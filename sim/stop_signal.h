// SPDX-License-Identifier: MIT
// SIGINT, SIGTERM and SIGHUP as a readable file descriptor (a self-pipe), so a
// poll() loop wakes on them without races; SIGCONT as a flag. One instance per
// process.
#pragma once

namespace zarn::sim {

class StopSignal {
  public:
    StopSignal();   // installs the handlers; Valid() tells whether it worked
    ~StopSignal();  // restores the previous handlers
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    bool Valid() const { return readFd_ >= 0; }
    int Fd() const { return readFd_; }
    bool Raised() const;
    // The process was stopped and continued (SIGCONT) since the last call.
    bool TakeContinued() const;

  private:
    int readFd_ = -1;
};

}  // namespace zarn::sim
