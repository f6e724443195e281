// SPDX-License-Identifier: MIT
#include "sim/pty_link.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "sim/text_util.h"

namespace zarn::sim {

namespace {

// A folder made for the link: the user's alone.
constexpr mode_t kLinkFolderMode = 0700;

std::string SysText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Whether a process other than ours has the terminal `tty` open, read from
// /proc: the watch's opens and closes cannot be counted, since inotify merges
// two like events in a row that were not read yet (two closes, under load).
// A stat of /proc/PID/fd/N opens nothing, so it adds no event of its own.
bool OthersHold(dev_t tty) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return true;  // cannot tell: the port is left as it is
    }
    const std::string self = std::to_string(::getpid());
    bool held = false;
    while (!held) {
        const dirent* p = ::readdir(proc);
        if (p == nullptr) {
            break;
        }
        if (p->d_name[0] < '1' || p->d_name[0] > '9' || self == p->d_name) {
            continue;
        }
        const std::string fds = std::string("/proc/") + p->d_name + "/fd";
        DIR* dir = ::opendir(fds.c_str());
        if (dir == nullptr) {
            continue;  // gone meanwhile, or not ours to read
        }
        while (const dirent* f = ::readdir(dir)) {
            struct stat st {};
            if (f->d_name[0] != '.' && ::stat((fds + "/" + f->d_name).c_str(), &st) == 0 &&
                S_ISCHR(st.st_mode) && st.st_rdev == tty) {
                held = true;
                break;
            }
        }
        ::closedir(dir);
    }
    ::closedir(proc);
    return held;
}

// Raw 8N1 without any input or output processing, so every byte passes as it is.
bool MakeRaw(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
        return false;
    }
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

std::string ReadLink(const std::string& path) {
    std::string buf(4096, '\0');
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size() - 1);
    if (n < 0) {
        return {};
    }
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

// Makes `path` a link to `target` in one step, over whatever link is there.
bool ReplaceLink(const std::string& path, const std::string& target, std::string& error) {
    const std::string tmp = path + Printf(".tmp.%ld", static_cast<long>(::getpid()));
    ::unlink(tmp.c_str());
    if (::symlink(target.c_str(), tmp.c_str()) != 0) {
        error = SysText("cannot create the link " + tmp);
        return false;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        error = SysText("cannot replace the link " + path);
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

// A hang-up replaces every open file of the tty with a dead one, ours too.
bool HungUp(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP) != 0;
}

void CloseFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

}  // namespace

PtyLink::~PtyLink() {
    RemoveLink();
    CloseAll();
}

void PtyLink::CloseAll() {
    CloseFd(watch_);
    CloseFd(terminal_);
    CloseFd(master_);
}

bool PtyLink::Open(std::string& error) {
    return OpenPair(error) && Watch(error);
}

bool PtyLink::OpenPair(std::string& error) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0) {
        error = SysText("cannot create a pseudo-terminal");
        return false;
    }
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        error = SysText("cannot unlock the pseudo-terminal");
        return false;
    }
    const char* name = ::ptsname(master_);
    if (name == nullptr) {
        error = SysText("cannot name the pseudo-terminal");
        return false;
    }
    terminalPath_ = name;
    int fl = ::fcntl(master_, F_GETFL);
    if (fl < 0 || ::fcntl(master_, F_SETFL, fl | O_NONBLOCK) != 0 ||
        ::fcntl(master_, F_SETFD, FD_CLOEXEC) != 0) {
        error = SysText("cannot set up the pseudo-terminal");
        return false;
    }
    terminal_ = ::open(terminalPath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (terminal_ < 0) {
        error = SysText("cannot open " + terminalPath_);
        return false;
    }
    if (!MakeRaw(terminal_)) {
        error = SysText("cannot put " + terminalPath_ + " in raw mode");
        return false;
    }
    return true;
}

// Our own descriptor is open before the watch starts, so every close it
// reports is someone else's.
bool PtyLink::Watch(std::string& error) {
    watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_ < 0 ||
        ::inotify_add_watch(watch_, terminalPath_.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
        error = SysText("cannot watch " + terminalPath_);
        return false;
    }
    return true;
}

bool PtyLink::Service(std::string& error) {
    alignas(inotify_event) char buf[4096];
    bool closed = false;
    for (;;) {
        const ssize_t n = ::read(watch_, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
            closed = closed || (e->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) != 0;
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    if (!closed) {
        return false;
    }
    struct stat st {};
    if (::fstat(terminal_, &st) != 0 || OthersHold(st.st_rdev)) {
        return false;
    }
    return Recover(error);
}

// A user that was killed, or whose line was hung up, never cleared the tty's
// exclusive flag, and nobody else may (its holder is gone; opening the
// terminal side is refused while the flag stands). We hold the terminal side
// ourselves, so we can clear it, unless the hang-up took our descriptor too:
// then a fresh pseudo-terminal takes the old one's place.
bool PtyLink::Recover(std::string& error) {
    if (HungUp(terminal_)) {
        return Renew(error);
    }
#ifdef TIOCGEXCL
    int exclusive = 0;
    if (::ioctl(terminal_, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) {
        ::ioctl(terminal_, TIOCNXCL);
    }
#else
    ::ioctl(terminal_, TIOCNXCL);
#endif
    return false;
}

bool PtyLink::Renew(std::string& error) {
    PtyLink fresh;
    if (!fresh.Open(error)) {
        return false;
    }
    // Only our own link is pointed elsewhere.
    if (!linkPath_.empty() && ReadLink(linkPath_) == terminalPath_ &&
        !ReplaceLink(linkPath_, fresh.terminalPath_, error)) {
        return false;
    }
    CloseAll();
    master_ = std::exchange(fresh.master_, -1);
    terminal_ = std::exchange(fresh.terminal_, -1);
    watch_ = std::exchange(fresh.watch_, -1);
    terminalPath_ = fresh.terminalPath_;
    return true;
}

bool PtyLink::MakeLink(const std::string& path, std::string& error) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            error = path + " exists and is not a symbolic link; not replaced";
            return false;
        }
        const std::string target = ReadLink(path);
        struct stat dev {};
        const bool intoPtyFolder = !target.empty() && PathLead(target) == PathLead(terminalPath_);
        const bool gone = ::stat(target.c_str(), &dev) != 0 && errno == ENOENT;
        if (!intoPtyFolder || !gone) {
            error = path + " is a link to " + target +
                    (intoPtyFolder ? ", a pseudo-terminal that still exists"
                                   : ", not a pseudo-terminal") +
                    "; not replaced";
            return false;
        }
        if (!ReplaceLink(path, terminalPath_, error)) {
            return false;
        }
    } else if (errno != ENOENT) {
        error = SysText("cannot examine " + path);
        return false;
    } else if (::symlink(terminalPath_.c_str(), path.c_str()) != 0 &&
               (errno != ENOENT || !MakeFolder(path) ||
                ::symlink(terminalPath_.c_str(), path.c_str()) != 0)) {
        error = SysText("cannot create the link " + path);
        return false;
    }
    linkPath_ = path;
    return true;
}

bool PtyLink::MakeFolder(const std::string& path) {
    // Only the last folder, and only ours to use: /tmp/ports after a reboot,
    // not a typo's whole tree.
    std::string folder = PathLead(path);
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    if (folder.empty() || folder == "/" || ::mkdir(folder.c_str(), kLinkFolderMode) != 0) {
        return false;
    }
    madeFolder_ = folder;
    return true;
}

void PtyLink::RemoveLink() {
    if (linkPath_.empty()) {
        return;
    }
    // Only our own link: someone may have put another one in its place.
    if (ReadLink(linkPath_) == terminalPath_) {
        ::unlink(linkPath_.c_str());
    }
    linkPath_.clear();
    // The folder made for it goes too, unless something else is in it now.
    if (!madeFolder_.empty()) {
        ::rmdir(madeFolder_.c_str());
        madeFolder_.clear();
    }
}

}  // namespace zarn::sim
