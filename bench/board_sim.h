// SPDX-License-Identifier: MIT
// zarn-board-sim as the benches run it: on a pseudo-terminal in a run's
// folder, paced to 115,200 baud, stamping each delay word and wet load it
// receives with CLOCK_MONOTONIC. Stopped with SIGTERM when it goes.
#pragma once

#include <sys/types.h>

#include <string>

namespace zarn::bench {

class BoardSim {
  public:
    // The pty's link, the timeline and the state file, all in `dir`.
    explicit BoardSim(const std::string& dir);
    ~BoardSim() { Stop(); }
    BoardSim(const BoardSim&) = delete;
    BoardSim& operator=(const BoardSim&) = delete;

    // Starts `exe`, its output appended to `log`, and waits for the link;
    // false when it did not come up.
    bool Start(const std::string& exe, const std::string& log);
    void Stop();
    bool Running() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

    const std::string link;
    const std::string timeline;
    const std::string state;

  private:
    pid_t pid_ = -1;
};

}  // namespace zarn::bench
