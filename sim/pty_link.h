// SPDX-License-Identifier: MIT
// A pseudo-terminal that plays the board's serial port: the simulator reads the
// master side; the program opens the terminal side, usually through a symbolic
// link such as $ZARN_PORT_DIR/com1. The terminal side is held open here too, so
// the program may open and close it (a port listing does) without the master
// seeing a hang-up, and so the simulator can clear what a user left behind.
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
    // earlier run); anything else is refused. A missing folder of the link is
    // made (mode 0700) when its own folder exists, and removed with the link.
    bool MakeLink(const std::string& path, std::string& error);
    void RemoveLink();

    // Readable when someone closed the terminal side.
    int WatchFd() const { return watch_; }
    // Reads what WatchFd reported. Once the last other user of the terminal
    // side has closed it (also when it was killed), the port is made usable
    // again: an exclusive flag it left behind is cleared, and a terminal side
    // that was hung up is replaced by a fresh pseudo-terminal, the link
    // pointing at it. True when that happened; `error` when it failed.
    bool Service(std::string& error);

    int Master() const { return master_; }
    const std::string& TerminalPath() const { return terminalPath_; }
    const std::string& LinkPath() const { return linkPath_; }

  private:
    bool OpenPair(std::string& error);
    bool Watch(std::string& error);
    void CloseAll();
    // The last user left: clears what it left behind; true when it renewed.
    bool Recover(std::string& error);
    bool Renew(std::string& error);
    bool MakeFolder(const std::string& path);

    int master_ = -1;
    int watch_ = -1;  // inotify: closes of the terminal side
    int terminal_ = -1;
    std::string terminalPath_;
    std::string linkPath_;
    std::string madeFolder_;  // made for the link, removed with it
};

}  // namespace zarn::sim
