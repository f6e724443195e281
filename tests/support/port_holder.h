// SPDX-License-Identifier: MIT
// Another program holding a port: the port_holder program (port_holder_main.cpp)
// in a process of its own, in this process's environment, so it sees the same
// port directory. It lets go when destroyed or on Release.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace zarn::test {

class PortHolder {
  public:
    // mode "serial" or "session" with a port number, "flock", "excl" or
    // "hangup" with a device path (port_holder_main.cpp). Returns once the holder has answered (or
    // given up).
    PortHolder(const std::string& mode, const std::string& target);
    ~PortHolder();
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

    bool Holds() const { return answer_ == "held"; }
    // Ends it as SIGKILL does: nothing of its own runs on the way out.
    void Kill();
    bool Alive() const;
    // Tells it to let go and waits for it; its exit status (0 held, 1
    // refused, 3 the port became a session's controlling terminal).
    std::optional<int> Release();

  private:
    std::string ReadAnswer();

    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string answer_;
};

}  // namespace zarn::test
