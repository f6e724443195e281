// SPDX-License-Identifier: MIT
#include "sim/atomic_file.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sim/text_util.h"

namespace zarn::sim {

namespace {

constexpr mode_t kNewFileMode = 0666;  // less the umask, as fopen would make it

mode_t CurrentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// mkstemp in the folder of `path`: -1 with errno set on failure. The name is
// shortened to leave room for the suffix, so that any name that may be
// replaced can be.
int MakeTemp(const std::string& path, std::string& temp) {
    const std::string suffix = ".tmp.XXXXXX";
    const std::string lead = PathLead(path);
    const std::string kept = PathName(path).substr(0, NAME_MAX - suffix.size());
    std::vector<char> name(lead.begin(), lead.end());
    name.insert(name.end(), kept.begin(), kept.end());
    name.insert(name.end(), suffix.begin(), suffix.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd >= 0) {
        temp = name.data();
        ::fchmod(fd, kNewFileMode & ~CurrentUmask());
    }
    return fd;
}

// Missing or a regular file (the path itself, links not followed).
bool PathReplaceable(const std::string& path, const std::string& what, std::string& error) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            return true;
        }
        error = "cannot write " + what + " " + path + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISREG(st.st_mode)) {
        // Renaming over it needs only the folder; a file the user may not
        // write is still not ours to replace.
        if (::access(path.c_str(), W_OK) != 0) {
            error = "cannot write " + what + " " + path + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }
    const char* kind = S_ISDIR(st.st_mode)                          ? "a folder"
                       : S_ISLNK(st.st_mode)                        ? "a symbolic link"
                       : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                                                                    : "not a regular file";
    error = "cannot write " + what + " " + path + ": it is " + kind +
            ", and only a regular file or a new one is replaced";
    return false;
}

}  // namespace

bool CheckReplaceable(const std::string& path, const std::string& what, std::string& error) {
    if (!PathReplaceable(path, what, error)) {
        return false;
    }
    // What the final write does, now: make a file in the folder and remove it.
    std::string temp;
    const int fd = MakeTemp(path, temp);
    if (fd < 0) {
        struct stat st {};
        const std::string folder = PathFolder(path);
        error = "cannot write " + what + " " + path + ": " +
                (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)
                     ? "no folder " + folder
                     : "cannot create a file in " + folder + " (" + std::strerror(errno) + ")");
        return false;
    }
    ::close(fd);
    ::unlink(temp.c_str());
    return true;
}

AtomicFile::AtomicFile(std::string path, std::string what)
    : path_(std::move(path)), what_(std::move(what)) {}

AtomicFile::~AtomicFile() {
    Discard();
}

void AtomicFile::Discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

bool AtomicFile::Open(std::string& error) {
    Discard();
    fd_ = MakeTemp(path_, temp_);
    if (fd_ < 0) {
        error = "cannot write " + what_ + " " + path_ + ": cannot create a file in " +
                PathFolder(path_) + " (" + std::strerror(errno) + ")";
        return false;
    }
    return true;
}

bool AtomicFile::Write(const std::string& data, std::string& error) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error =
                "cannot write " + what_ + " " + path_ + ": " + std::strerror(n < 0 ? errno : EIO);
            Discard();
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool AtomicFile::Commit(std::string& error) {
    if (temp_.empty()) {
        error = "cannot write " + what_ + " " + path_;
        return false;
    }
    if (fd_ >= 0) {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) {
            error = "cannot write " + what_ + " " + path_ + ": " + std::strerror(errno);
            Discard();
            return false;
        }
    }
    // Something else may have taken the path meanwhile: leave it alone.
    if (!PathReplaceable(path_, what_, error)) {
        Discard();
        return false;
    }
    if (::rename(temp_.c_str(), path_.c_str()) != 0) {
        error = "cannot replace " + what_ + " " + path_ + ": " + std::strerror(errno);
        Discard();
        return false;
    }
    temp_.clear();
    return true;
}

bool WriteAtomically(const std::string& path, const std::string& what, const std::string& data,
                     std::string& error) {
    AtomicFile file(path, what);
    return file.Open(error) && file.Write(data, error) && file.Commit(error);
}

}  // namespace zarn::sim
