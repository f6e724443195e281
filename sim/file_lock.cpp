// SPDX-License-Identifier: MIT
#include "sim/file_lock.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "sim/text_util.h"

namespace zarn::sim {

namespace {

constexpr mode_t kNewFileMode = 0666;  // less the umask, as fopen would make it
constexpr const char* kLockSuffix = ".lock";
// A holder may remove its lock file between our open and our lock: then we
// hold a lock on a name that is gone, and look again.
constexpr int kLockTries = 10;

// Made if missing, read-only and without blocking; write only where reading
// is not allowed. flock takes either.
int OpenForLock(const std::string& path, bool follow) {
    const int flags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_CREAT | (follow ? 0 : O_NOFOLLOW);
    int fd = ::open(path.c_str(), O_RDONLY | flags, kNewFileMode);
    if (fd < 0 && errno == EACCES) {
        fd = ::open(path.c_str(), O_WRONLY | flags, kNewFileMode);
    }
    return fd;
}

bool SameFile(int fd, const std::string& path) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

std::string LockPathBeside(const std::string& path) {
    const std::string name = PathName(path);
    if (name.size() + std::strlen(kLockSuffix) <= NAME_MAX) {
        return path + kLockSuffix;
    }
    return PathLead(path) + Printf(".%zx%s", std::hash<std::string>{}(name), kLockSuffix);
}

FileLock::~FileLock() {
    if (fd_ < 0) {
        return;
    }
    // Removed while still held, so a newcomer either waits on this one or
    // finds the name gone and makes a fresh one.
    if (!beside_.empty() && SameFile(fd_, beside_)) {
        ::unlink(beside_.c_str());
    }
    ::close(fd_);
}

bool FileLock::Take(const std::string& lockPath, const std::string& path, const std::string& what,
                    bool follow, std::string& error) {
    for (int i = 0; i < kLockTries; ++i) {
        const int fd = OpenForLock(lockPath, follow);
        if (fd < 0) {
            error =
                "cannot lock " + what + " " + path + ": " + lockPath + ": " + std::strerror(errno);
            return false;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int e = errno;
            ::close(fd);
            error = e == EWOULDBLOCK
                        ? what + " " + path + " is being written by another zarn-board-sim"
                        : "cannot lock " + what + " " + path + ": " + std::strerror(e);
            return false;
        }
        if (SameFile(fd, lockPath)) {
            fd_ = fd;
            return true;
        }
        ::close(fd);
    }
    error = "cannot lock " + what + " " + path + ": " + lockPath + " keeps changing";
    return false;
}

bool FileLock::LockFile(const std::string& path, const std::string& what, std::string& error) {
    // A device or a FIFO (/dev/null, a reader's pipe) is no file to keep.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        return true;
    }
    // The file itself, as its writer opens it.
    return Take(path, path, what, true, error);
}

bool FileLock::LockBeside(const std::string& path, const std::string& what, std::string& error) {
    const std::string lockPath = LockPathBeside(path);
    // Ours alone: a link planted in its place is not followed.
    if (!Take(lockPath, path, what, false, error)) {
        return false;
    }
    beside_ = lockPath;
    return true;
}

}  // namespace zarn::sim
