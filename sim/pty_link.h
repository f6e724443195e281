// A pseudo-terminal that plays the board's serial port: the simulator reads the
// master side; the program opens the terminal side, usually through a symbolic
// link such as $ZARN_PORT_DIR/com1. The terminal side is held open here too, so
// the program may open and close it (a port listing does) without the master
// seeing a hang-up.
#pragma once

#include <string>

namespace zarn::sim {

class PtyLink {
  public:
    PtyLink() = default;
    ~PtyLink();  // removes the link if it is still ours, closes both sides
    PtyLink(const PtyLink&) = delete;
    PtyLink& operator=(const PtyLink&) = delete;

    bool Open(std::string& error);
    // Creates `path` -> the terminal side. An existing entry is replaced only if
    // it is a symbolic link into the pty folder whose device is gone (left by an
    // earlier run); anything else is refused.
    bool MakeLink(const std::string& path, std::string& error);
    void RemoveLink();

    int Master() const { return master_; }
    const std::string& TerminalPath() const { return terminalPath_; }
    const std::string& LinkPath() const { return linkPath_; }

  private:
    int master_ = -1;
    int terminal_ = -1;
    std::string terminalPath_;
    std::string linkPath_;
};

}  // namespace zarn::sim
