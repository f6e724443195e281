// SPDX-License-Identifier: MIT
// The port calls on a POSIX terminal device. COM<n> maps to a device path; the
// descriptor stays non-blocking for its whole life, and PortWrite waits with
// poll() for room no longer than kWriteTakeBound, so it can never hang on a
// peer that stopped reading.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "posix/unique_fd.h"
#include "serial/serial_port.h"

#ifdef __linux__
#include <linux/major.h>
#endif

namespace zarn::detail {
namespace {

using Clock = std::chrono::steady_clock;

// COMn is $ZARN_PORT_DIR/com<n> when the variable is set and not empty.
constexpr const char* kPortDirVariable = "ZARN_PORT_DIR";

struct DeviceRange {
    int first;
    int last;
    const char* prefix;  // COM<first> is <prefix>0
};

constexpr DeviceRange kDeviceTable[] = {
    {1, 4, "/dev/ttyS"},
    {5, 7, "/dev/ttyUSB"},
    {8, 9, "/dev/ttyACM"},
};

// EINTR and EAGAIN are no faults on a transfer: it tries again at once, or
// waits for the device (posix::WouldBlock). Every other errno goes to
// PortErrorFromSystem.
using posix::WouldBlock;

TPortError FromErrno(int err, TPortStage stage = TPortStage::Open) {
    return PortErrorFromSystem(static_cast<std::uint32_t>(err), stage);
}

TPortResult FailedWith(int err) {
    return TPortResult::Failed(FromErrno(err));
}

// poll() saw the line hang up (far end closed, adapter pulled): gone, with no
// errno to tell.
TPortError HungUpError() {
    TPortError e;
    e.fault = TPortFault::Gone;
    e.message = "the line hung up";
    return e;
}

TPortError Refusal(TPortFault fault, const char* message) {
    TPortError e;
    e.fault = fault;
    e.message = message;
    return e;
}

bool RevealsGone(short revents) {
    return (revents & (POLLHUP | POLLERR)) != 0;
}

int ToFd(NativeHandle h) {
    if (h < 0 || h > INT_MAX) {
        return -1;
    }
    return static_cast<int>(h);
}

bool IsSameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_rdev == b.st_rdev;
}

bool IsTerminal(int fd) {
    termios t{};
    return ::tcgetattr(fd, &t) == 0;
}

// The pseudo-terminal multiplexer (/dev/ptmx, /dev/pts/ptmx; Linux's
// character device 5:2) is a terminal too, but every open of it makes a new
// pty pair whose other side nobody holds: never a line to a board.
bool IsPtyMultiplexer(const struct stat& st) {
#ifdef __linux__
    constexpr unsigned kMultiplexerMajor = 5;
    constexpr unsigned kMultiplexerMinor = 2;
    return major(st.st_rdev) == kMultiplexerMajor && minor(st.st_rdev) == kMultiplexerMinor;
#else
    (void)st;
    return false;
#endif
}

// A pty's master side, however the device was reached: only a master tells
// its pty's number.
bool IsPtyMaster(int fd) {
#ifdef TIOCGPTN
    unsigned int number = 0;
    return ::ioctl(fd, TIOCGPTN, &number) == 0;
#else
    (void)fd;
    return false;
#endif
}

// Before we set it, the tty's exclusive flag can only be someone else's.
bool HeldExclusivelyByOthers(int fd) {
#ifdef TIOCGEXCL
    int exclusive = 0;
    return ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
#else
    (void)fd;
    return false;
#endif
}

// The terminal side of a pseudo-terminal. Its tty lives as long as the
// master's holder (the simulator, socat) keeps the master open, so a flag set
// on it would outlive a program that was killed.
bool IsPseudoTerminal(const struct stat& st) {
#ifdef __linux__
    const auto m = major(st.st_rdev);
    return S_ISCHR(st.st_mode) && m >= UNIX98_PTY_SLAVE_MAJOR &&
           m < UNIX98_PTY_SLAVE_MAJOR + UNIX98_PTY_MAJOR_COUNT;
#else
    (void)st;
    return false;
#endif
}

bool IsPseudoTerminal(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && IsPseudoTerminal(st);
}

bool HungUp(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && RevealsGone(p.revents);
}

// --- line settings, one group each ---

bool SpeedConstant(std::int32_t baud, speed_t& speed) {
    struct Entry {
        std::int32_t baud;
        speed_t speed;
    };
    static constexpr Entry kSpeeds[] = {
        {50, B50},           {75, B75},         {110, B110},       {134, B134},     {150, B150},
        {200, B200},         {300, B300},       {600, B600},       {1200, B1200},   {1800, B1800},
        {2400, B2400},       {4800, B4800},     {9600, B9600},     {19200, B19200}, {38400, B38400},
        {57600, B57600},     {115200, B115200}, {230400, B230400},
#ifdef B460800
        {460800, B460800},
#endif
#ifdef B500000
        {500000, B500000},
#endif
#ifdef B576000
        {576000, B576000},
#endif
#ifdef B921600
        {921600, B921600},
#endif
#ifdef B1000000
        {1000000, B1000000},
#endif
#ifdef B1152000
        {1152000, B1152000},
#endif
#ifdef B1500000
        {1500000, B1500000},
#endif
#ifdef B2000000
        {2000000, B2000000},
#endif
#ifdef B2500000
        {2500000, B2500000},
#endif
#ifdef B3000000
        {3000000, B3000000},
#endif
#ifdef B3500000
        {3500000, B3500000},
#endif
#ifdef B4000000
        {4000000, B4000000},
#endif
    };
    // B0 is not a speed: it would drop DTR and hang the line up.
    for (const Entry& e : kSpeeds) {
        if (e.baud == baud) {
            speed = e.speed;
            return true;
        }
    }
    return false;
}

bool SetSpeed(termios& t, speed_t speed) {
    return ::cfsetispeed(&t, speed) == 0 && ::cfsetospeed(&t, speed) == 0;
}

void SetCharacterFormat(termios& t) {
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
#ifdef CMSPAR
    t.c_cflag &= ~static_cast<tcflag_t>(CMSPAR);
#endif
    t.c_cflag |= CS8;
}

// Receiver on, modem status lines ignored (a three-wire link has no carrier).
// CRTSCTS stays as it was.
void SetControlFlags(termios& t) {
    t.c_cflag |= CREAD | CLOCAL;
}

// No translation of received bytes and no software flow control: a Linux tty
// has IXON on by default, and a stray 0x13 from the board would stop our output.
void SetInputFlags(termios& t) {
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        INPCK | IXON | IXOFF | IXANY);
#ifdef IUCLC
    t.c_iflag &= ~static_cast<tcflag_t>(IUCLC);
#endif
#ifdef IMAXBEL
    t.c_iflag &= ~static_cast<tcflag_t>(IMAXBEL);
#endif
}

// Bytes leave exactly as given: no 0x0A -> 0x0D 0x0A and the like.
void SetOutputFlags(termios& t) {
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST | ONLCR | OCRNL | ONOCR | ONLRET);
#ifdef OLCUC
    t.c_oflag &= ~static_cast<tcflag_t>(OLCUC);
#endif
}

// Not a line editor: no echo, no lines, no signal characters.
void SetLocalFlags(termios& t) {
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
#ifdef ECHOCTL
    t.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
#endif
#ifdef ECHOKE
    t.c_lflag &= ~static_cast<tcflag_t>(ECHOKE);
#endif
#ifdef ECHOPRT
    t.c_lflag &= ~static_cast<tcflag_t>(ECHOPRT);
#endif
}

// A read returns what is there and never waits for more.
void SetControlChars(termios& t) {
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
}

}  // namespace

// Every errno the backend meets is judged here, for the user and for the port.
TPortError PortErrorFromSystem(std::uint32_t code, TPortStage stage) {
    const int err = static_cast<int>(code);
    TPortError e;
    e.code = code;
    e.message = std::strerror(err);
    switch (err) {
        case ENOENT:
        case ENOTDIR:
            e.fault = TPortFault::NotFound;
            break;
        case EACCES:
        case EPERM:
        case EROFS:
            e.fault = TPortFault::PermissionDenied;
            break;
        // EBUSY: another opener set TIOCEXCL; EWOULDBLOCK: another holds the
        // lock (a transfer waits on it instead and never asks here).
        case EBUSY:
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
            e.fault = TPortFault::InUse;
            break;
        case ENOTTY:
        case EINVAL:
            e.fault = TPortFault::NotATerminal;
            break;
        // A hung-up tty (far end closed, USB adapter pulled) answers EIO;
        // ENXIO and ENODEV come from drivers whose hardware vanished. At open
        // EIO and ENODEV mean nothing is there (a ttyS node without its UART
        // answers EIO); ENXIO comes from a node whose device is missing
        // (/dev/tty without a terminal), which the system's words describe
        // better than "not found".
        case EIO:
        case ENODEV:
            e.fault = stage == TPortStage::Open ? TPortFault::Gone : TPortFault::NotFound;
            break;
        case ENXIO:
            e.fault = stage == TPortStage::Open ? TPortFault::Gone : TPortFault::Other;
            break;
        default:
            e.fault = TPortFault::Other;
            break;
    }
    return e;
}

std::string PortDevicePath(std::uint8_t port) {
    const char* dir = std::getenv(kPortDirVariable);
    if (dir != nullptr && *dir != '\0') {
        return std::string(dir) + "/com" + std::to_string(port);
    }
    for (const DeviceRange& r : kDeviceTable) {
        if (port >= r.first && port <= r.last) {
            return r.prefix + std::to_string(port - r.first);
        }
    }
    return {};
}

NativeHandle PortOpen(const std::string& path, TPortError& error) {
    error = {};
    struct stat before {};
    if (path.empty()) {
        error = Refusal(TPortFault::NotFound, "no device for this port");
        return kInvalidHandle;
    }
    if (::stat(path.c_str(), &before) != 0) {
        error = FromErrno(errno, TPortStage::Opening);
        return kInvalidHandle;
    }
    // Only character devices are opened at all: opening a FIFO or a block
    // device can have effects of its own.
    if (!S_ISCHR(before.st_mode)) {
        error = Refusal(TPortFault::NotATerminal, "not a character device");
        return kInvalidHandle;
    }
    // Refused before the open, which would already make a pty.
    if (IsPtyMultiplexer(before)) {
        error = Refusal(TPortFault::NotATerminal,
                        "the pseudo-terminal multiplexer, which makes a new terminal at each open");
        return kInvalidHandle;
    }
    // O_NONBLOCK: the open must not wait for carrier detect, and PortWrite
    // relies on it. O_NOCTTY: never become our controlling terminal.
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    // Closed unless handed on, so a failed step of the open leaves nothing behind.
    posix::TUniqueFd holder(fd);
    if (fd < 0) {
        error = FromErrno(errno, TPortStage::Opening);
        error.pseudoTerminal = IsPseudoTerminal(before);
        return kInvalidHandle;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !IsSameFile(before, opened)) {
        error = Refusal(TPortFault::Other, "the device changed while it was opened");
        return kInvalidHandle;
    }
    if (!IsTerminal(fd)) {
        error = FromErrno(errno, TPortStage::Opening);
        error.fault = TPortFault::NotATerminal;
        return kInvalidHandle;
    }
    if (IsPtyMaster(fd)) {
        error = Refusal(TPortFault::NotATerminal, "the master side of a pseudo-terminal");
        return kInvalidHandle;
    }
    // Exclusive. The lock is the claim: it keeps out every other opener that
    // locks, root too, and it goes with our descriptor, also when the process
    // is killed. TIOCEXCL adds that a process without CAP_SYS_ADMIN cannot
    // open the device at all, but it belongs to the tty, not to us: it lasts
    // until the tty's last close. That is ours on a UART or a USB adapter; on
    // a pseudo-terminal the master's holder keeps the tty, so there the flag
    // would shut everyone out after a kill, and the lock alone holds it.
    // A device someone else already holds exclusively is refused here even to
    // root, whom the kernel lets through: the holder asked not to share it.
    if (HeldExclusivelyByOthers(fd)) {
        error = FromErrno(EBUSY, TPortStage::Opening);
        return kInvalidHandle;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
        (!IsPseudoTerminal(opened) && ::ioctl(fd, TIOCEXCL) != 0)) {
        error = FromErrno(errno, TPortStage::Opening);
        return kInvalidHandle;
    }
    return holder.Release();
}

TPortResult PortClose(NativeHandle h) {
    const int fd = ToFd(h);
    if (fd < 0) {
        return FailedWith(EBADF);
    }
    // The exclusive flag belongs to the tty, not to this descriptor: clear it,
    // or it outlives us while anyone else has the device open. On a
    // pseudo-terminal it was never ours.
    if (!IsPseudoTerminal(fd)) {
        ::ioctl(fd, TIOCNXCL);
    }
    // Linux releases the descriptor even when close() reports EINTR.
    if (::close(fd) != 0 && errno != EINTR) {
        return FailedWith(errno);
    }
    return {};
}

TPortResult PortSetLine(NativeHandle h, std::int32_t baud) {
    const int fd = ToFd(h);
    termios t{};
    speed_t speed{};
    if (fd < 0) {
        return FailedWith(EBADF);
    }
    if (::tcgetattr(fd, &t) != 0) {
        return FailedWith(errno);
    }
    if (!SpeedConstant(baud, speed) || !SetSpeed(t, speed)) {
        return FailedWith(EINVAL);
    }
    SetCharacterFormat(t);
    SetControlFlags(t);
    SetInputFlags(t);
    SetOutputFlags(t);
    SetLocalFlags(t);
    SetControlChars(t);
    int r;
    do {
        r = ::tcsetattr(fd, TCSANOW, &t);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        return FailedWith(errno);
    }
    // tcsetattr succeeds when any part was applied; the speed is what a
    // driver may refuse, so read it back.
    termios check{};
    if (::tcgetattr(fd, &check) != 0) {
        return FailedWith(errno);
    }
    if (::cfgetospeed(&check) != speed || ::cfgetispeed(&check) != speed) {
        return FailedWith(EINVAL);
    }
    return {};
}

TPortResult PortBytesWaiting(NativeHandle h) {
    const int fd = ToFd(h);
    if (fd < 0) {
        return FailedWith(EBADF);
    }
    int waiting = 0;
    if (::ioctl(fd, FIONREAD, &waiting) != 0) {
        return FailedWith(errno);
    }
    return TPortResult::Counted(waiting);
}

TPortResult PortRead(NativeHandle h, char* buf, std::size_t n) {
    const int fd = ToFd(h);
    if (fd < 0) {
        return FailedWith(EBADF);
    }
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, buf + got, n - got);
        if (r > 0) {
            got += static_cast<std::size_t>(r);
            continue;
        }
        if (r == 0) {
            // The descriptor is non-blocking, so "no data" is EAGAIN; 0 is the
            // end of file a hung-up tty gives.
            if (HungUp(fd)) {
                return TPortResult::Failed(HungUpError());
            }
            break;
        }
        const int err = errno;
        if (err == EINTR) {
            continue;
        }
        if (WouldBlock(err)) {
            break;
        }
        // A failure after some bytes still hands those over.
        TPortError e = FromErrno(err);
        if (e.fault == TPortFault::Gone || got == 0) {
            return TPortResult::Failed(std::move(e));
        }
        break;
    }
    return TPortResult::Counted(static_cast<std::int64_t>(got));
}

TPortResult PortWrite(NativeHandle h, const char* buf, std::size_t n) {
    const int fd = ToFd(h);
    if (fd < 0) {
        return FailedWith(EBADF);
    }
    const auto deadline = Clock::now() + kWriteTakeBound;
    std::size_t done = 0;
    // A failure after some bytes reports those as taken.
    const auto taken = [&done](TPortError why) {
        return done > 0 ? TPortResult::Counted(static_cast<std::int64_t>(done))
                        : TPortResult::Failed(std::move(why));
    };
    // An empty write still reaches the driver once, as the caller asked.
    for (;;) {
        const ssize_t r = ::write(fd, buf + done, n - done);
        if (r > 0) {
            done += static_cast<std::size_t>(r);
            if (done == n) {
                return TPortResult::Counted(static_cast<std::int64_t>(done));
            }
            continue;
        }
        if (r == 0 && n == 0) {
            return TPortResult::Counted(0);
        }
        if (r < 0) {
            const int err = errno;
            if (err == EINTR) {
                continue;
            }
            if (!WouldBlock(err)) {
                TPortError e = FromErrno(err);
                if (e.fault == TPortFault::Gone) {
                    return TPortResult::Failed(std::move(e));
                }
                return taken(std::move(e));
            }
        }
        // The driver's buffer is full: wait a moment for room, no longer.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return TPortResult::Counted(static_cast<std::int64_t>(done));
        }
        pollfd p{fd, POLLOUT, 0};
        const int pr = ::poll(&p, 1, static_cast<int>(left.count()));
        if (pr < 0 && errno != EINTR) {
            return taken(FromErrno(errno));
        }
        if (pr > 0 && RevealsGone(p.revents)) {
            return TPortResult::Failed(HungUpError());
        }
        if (pr > 0 && (p.revents & POLLNVAL) != 0) {
            return taken(FromErrno(EBADF));
        }
    }
}

TPortResult PortOutputQueued(NativeHandle h) {
    const int fd = ToFd(h);
    if (fd < 0) {
        return FailedWith(EBADF);
    }
    int queued = 0;
    if (::ioctl(fd, TIOCOUTQ, &queued) != 0) {
        return FailedWith(errno);
    }
    return TPortResult::Counted(std::max(queued, 0));
}

TPortResult PortDiscardOutput(NativeHandle h) {
    const int fd = ToFd(h);
    if (fd < 0) {
        return FailedWith(EBADF);
    }
    return ::tcflush(fd, TCOFLUSH) == 0 ? TPortResult{} : FailedWith(errno);
}

}  // namespace zarn::detail
