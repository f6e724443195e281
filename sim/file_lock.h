// SPDX-License-Identifier: MIT
// Held while this simulator writes a file, so that a second simulator on the
// same file is refused instead of overwriting the first one's state or
// recording. An flock, which the kernel drops with its holder, killed or not.
#pragma once

#include <string>

namespace zarn::sim {

class FileLock {
  public:
    FileLock() = default;
    ~FileLock();  // releases; a lock file beside the path goes with it
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Locks `path` itself (made if missing): for a file written in place.
    // A device or a FIFO is not locked.
    bool LockFile(const std::string& path, const std::string& what, std::string& error);
    // Locks a lock file beside `path`: for a file replaced by rename, whose
    // inode changes with each write.
    bool LockBeside(const std::string& path, const std::string& what, std::string& error);

  private:
    bool Take(const std::string& lockPath, const std::string& path, const std::string& what,
              bool follow, std::string& error);

    int fd_ = -1;
    std::string beside_;  // the lock file to remove, if we made one beside
};

// The lock file beside `path`: "<path>.lock", or for a name too long to
// take the suffix, a name made from a hash of it.
std::string LockPathBeside(const std::string& path);

}  // namespace zarn::sim
