#include "pty_link.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "text_util.h"

namespace zarn::sim {

namespace {

std::string SysText(const std::string& what) {
    return what + ": " + std::strerror(errno);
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

std::string Folder(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

PtyLink::~PtyLink() {
    RemoveLink();
    if (terminal_ >= 0) {
        ::close(terminal_);
    }
    if (master_ >= 0) {
        ::close(master_);
    }
}

bool PtyLink::Open(std::string& error) {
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

bool PtyLink::MakeLink(const std::string& path, std::string& error) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            error = path + " exists and is not a symbolic link; not replaced";
            return false;
        }
        const std::string target = ReadLink(path);
        struct stat dev {};
        const bool intoPtyFolder = !target.empty() && Folder(target) == Folder(terminalPath_);
        const bool gone = ::stat(target.c_str(), &dev) != 0 && errno == ENOENT;
        if (!intoPtyFolder || !gone) {
            error = path + " is a link to " + target +
                    (intoPtyFolder ? ", a pseudo-terminal that still exists"
                                   : ", not a pseudo-terminal") +
                    "; not replaced";
            return false;
        }
        const std::string tmp = path + Printf(".tmp.%ld", static_cast<long>(::getpid()));
        ::unlink(tmp.c_str());
        if (::symlink(terminalPath_.c_str(), tmp.c_str()) != 0) {
            error = SysText("cannot create the link " + tmp);
            return false;
        }
        if (::rename(tmp.c_str(), path.c_str()) != 0) {
            error = SysText("cannot replace the link " + path);
            ::unlink(tmp.c_str());
            return false;
        }
    } else if (errno != ENOENT) {
        error = SysText("cannot examine " + path);
        return false;
    } else if (::symlink(terminalPath_.c_str(), path.c_str()) != 0) {
        error = SysText("cannot create the link " + path);
        return false;
    }
    linkPath_ = path;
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
}

}  // namespace zarn::sim
