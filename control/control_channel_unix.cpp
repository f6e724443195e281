// SPDX-License-Identifier: MIT
// The control channel on Linux: a Unix domain socket in a folder of the user's
// own (0700), served from the GUI thread's event loop with non-blocking reads
// and writes, one output queue per connection. Each connection's peer uid is
// checked before a byte of it is read.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "control/control_channel.h"
#include "control/control_hub.h"
#include "event_loop/io_watch.h"
#include "event_loop/poll_timer.h"
#include "posix/unique_fd.h"

namespace zarn {

namespace {

constexpr const char* kFolderName = "zarn-delay-demo";
constexpr const char* kSocketName = "control.sock";
// Held (flock) for as long as a program serves the socket: two programs that
// start at once cannot both take a stale socket for theirs.
constexpr const char* kLockName = "control.lock";
// What one read takes; a wake-up reads at most kReadsPerWake of them so that a
// client that floods the socket cannot starve the window's loop. The hub runs
// every line it is handed at once: 4 KiB is about 90 `set` commands, 2-3 ms of
// work, after which the loop's timers (the sweep's tick) get their turn.
constexpr std::size_t kReadChunk = 4 * 1024;
constexpr int kReadsPerWake = 1;
// accept() out of descriptors: the listening socket stays readable, so it
// rests this long instead of spinning.
constexpr int kAcceptRestMs = 100;
// Queued bytes are moved to the front once this much of the queue was sent.
constexpr std::size_t kCompactAt = 64 * 1024;

// The one map of errno to words for the channel.
std::string ErrnoText(int err) {
    switch (err) {
        case EACCES:
        case EPERM:
            return "permission denied";
        case ENOENT:
            return "no such file or folder";
        case ENOTDIR:
            return "a part of the path is no folder";
        case EROFS:
            return "the file system is read-only";
        case ENOSPC:
            return "no space left";
        case EMFILE:
        case ENFILE:
            return "too many open files";
        case ENAMETOOLONG:
            return "the path is too long";
        case ECONNREFUSED:
            return "nobody accepts on it";
        case ECONNRESET:
        case EPIPE:
            return "the other end hung up";
        case EADDRINUSE:
            return "the address is in use";
        default:
            return std::strerror(err);
    }
}

using posix::TUniqueFd;
using posix::WouldBlock;

std::string FolderOf(const std::string& socketPath) {
    return socketPath.substr(0, socketPath.rfind('/'));
}

// The folder must be ours alone: a real folder (no symbolic link), owned by
// this user, with no right for the group or others. Empty when it is, else why not.
std::string FolderProblem(const std::string& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        return folder + ": " + ErrnoText(errno);
    }
    if (!S_ISDIR(st.st_mode)) {
        return folder + " is no folder";
    }
    if (st.st_uid != ::geteuid()) {
        return folder + " belongs to another user";
    }
    if ((st.st_mode & 077) != 0) {
        return folder + " is open to other users (mode " + std::to_string((st.st_mode >> 6) & 7) +
               std::to_string((st.st_mode >> 3) & 7) + std::to_string(st.st_mode & 7) +
               ", not 700)";
    }
    return {};
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

int ConnectTo(int fd, const sockaddr_un& address) {
    int r = 0;
    do {
        r = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : errno;
}

// Whether some program accepts on the socket at `address`: 0 when one does,
// else connect()'s errno (ECONNREFUSED for a socket nobody serves). Never
// waits: a listener whose backlog is full answers EAGAIN, and is served.
int Probe(const sockaddr_un& address) {
    TUniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!probe.Valid()) {
        return errno;
    }
    return ConnectTo(probe.Get(), address);
}

std::string NoProgram(const std::string& address) {
    return "no Zarn Delay Demo is running for this user (" + address + ")";
}

}  // namespace

std::string ControlChannelAddress(std::string& why) {
    why.clear();
    std::string folder;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        folder = std::string(runtime) + "/" + kFolderName;
    } else {
        // No runtime folder of the session: one of our own in /tmp, checked
        // as strictly (another user may have made it first).
        folder = std::string("/tmp/") + kFolderName + "-" + std::to_string(::geteuid());
    }
    std::string path = folder + "/" + kSocketName;
    sockaddr_un address{};
    if (!FillAddress(path, address)) {
        why = "the control channel's path is too long for a socket: " + path;
        return {};
    }
    return path;
}

// One connection: its descriptor, what the client has not taken yet, and its
// session on the hub.
class TConnection final : public TControlPeer {
  public:
    TConnection(TUniqueFd fd, std::function<void()> onClosed)
        : FFd(std::move(fd)), FOnClosed(std::move(onClosed)) {}

    void Watch(std::function<void()> onReadable, std::function<void()> onWritable) {
        FRead =
            std::make_unique<TIoWatch>(FFd.Get(), TIoWatch::TReady::Read, std::move(onReadable));
        FWrite =
            std::make_unique<TIoWatch>(FFd.Get(), TIoWatch::TReady::Write, std::move(onWritable));
        FWrite->SetEnabled(false);
    }

    void Send(const std::string& bytes) override {
        if (Closed()) {
            return;
        }
        FOut += bytes;
        Flush();
    }

    std::size_t Unsent() const override { return FOut.size() - FSent; }

    void Drop(const std::string& /*reason*/) override {
        // What fits goes now; the rest is lost with the connection.
        Flush();
        Close();
    }

    // Writes what the socket takes without waiting; the write watch stays on
    // while bytes remain.
    void Flush() {
        while (!Closed() && FSent < FOut.size()) {
            const ssize_t n =
                ::send(FFd.Get(), FOut.data() + FSent, FOut.size() - FSent, MSG_NOSIGNAL);
            if (n > 0) {
                FSent += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && WouldBlock(errno)) {
                break;
            }
            Close();  // EPIPE, ECONNRESET: the client is gone
            return;
        }
        if (FSent == FOut.size()) {
            FOut.clear();
            FSent = 0;
        } else if (FSent >= kCompactAt) {
            FOut.erase(0, FSent);
            FSent = 0;
        }
        if (FWrite) {
            FWrite->SetEnabled(!Closed() && Unsent() > 0);
        }
    }

    // Reads what is there (bounded per wake-up); false once the connection ended.
    bool Read(std::string& bytes) {
        bytes.clear();
        for (int i = 0; i < kReadsPerWake && !Closed(); ++i) {
            const std::size_t at = bytes.size();
            bytes.resize(at + kReadChunk);
            const ssize_t n = ::recv(FFd.Get(), bytes.data() + at, kReadChunk, 0);
            if (n > 0) {
                bytes.resize(at + static_cast<std::size_t>(n));
                if (static_cast<std::size_t>(n) < kReadChunk) {
                    break;
                }
                continue;
            }
            bytes.resize(at);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && WouldBlock(errno)) {
                break;
            }
            // 0: hung up; else ECONNRESET and the like.
            return false;
        }
        return true;
    }

    // Stops watching and closes at once; the channel reaps it (and tells the hub) later.
    void Close() {
        if (Closed()) {
            return;
        }
        if (FRead) {
            FRead->SetEnabled(false);
        }
        if (FWrite) {
            FWrite->SetEnabled(false);
        }
        FFd.Reset();
        FOnClosed();
    }

    bool Closed() const { return !FFd.Valid(); }

    TSessionId session = 0;
    bool connected = false;  // the hub knows it

  private:
    TUniqueFd FFd;
    std::function<void()> FOnClosed;
    std::unique_ptr<TIoWatch> FRead;
    std::unique_ptr<TIoWatch> FWrite;
    std::string FOut;
    std::size_t FSent = 0;
};

struct TControlChannel::Impl {
    explicit Impl(TControlHub& h) : hub(h), reaper([this] { Reap(); }) {}

    TControlHub& hub;
    std::string address;
    std::string why;
    TUniqueFd lock;
    TUniqueFd listener;
    // The socket file as bound: removed at the end only while it is still this one.
    dev_t socketDev = 0;
    ino_t socketIno = 0;
    std::unique_ptr<TIoWatch> acceptWatch;
    std::unique_ptr<TOneShotTimer> acceptRest;
    std::map<TConnection*, std::unique_ptr<TConnection>> connections;
    // Closed connections wait here for the loop to come back: a watch is
    // never destroyed inside its own callback, nor a peer inside the hub's call.
    TOneShotTimer reaper;
    std::string readBuffer;

    bool Fail(std::string reason) {
        why = std::move(reason);
        listener.Reset();
        lock.Reset();
        return false;
    }

    bool Listen();
    bool MakeFolder(const std::string& folder);
    void Accept();
    void Readable(TConnection& c);
    void Reap();
    void CloseAll();
};

bool TControlChannel::Impl::MakeFolder(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return Fail("cannot make " + folder + ": " + ErrnoText(errno));
    }
    if (std::string problem = FolderProblem(folder); !problem.empty()) {
        return Fail(problem);
    }
    return true;
}

bool TControlChannel::Impl::Listen() {
    address = ControlChannelAddress(why);
    if (address.empty()) {
        return false;
    }
    const std::string folder = FolderOf(address);
    if (!MakeFolder(folder)) {
        return false;
    }
    const std::string lockPath = folder + "/" + kLockName;
    lock = TUniqueFd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock.Valid()) {
        return Fail("cannot open " + lockPath + ": " + ErrnoText(errno));
    }
    if (::flock(lock.Get(), LOCK_EX | LOCK_NB) != 0) {
        return Fail(WouldBlock(errno) ? "another Zarn Delay Demo serves " + address
                                      : "cannot lock " + lockPath + ": " + ErrnoText(errno));
    }
    sockaddr_un sa{};
    FillAddress(address, sa);
    listener = TUniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!listener.Valid()) {
        return Fail("cannot make a socket: " + ErrnoText(errno));
    }
    for (int attempt = 0;; ++attempt) {
        // Bound under umask 077: the socket is the user's alone from its first instant.
        const mode_t before = ::umask(077);
        const int r = ::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&sa), sizeof(sa));
        const int err = errno;
        ::umask(before);
        if (r == 0) {
            break;
        }
        if (err != EADDRINUSE || attempt > 0) {
            return Fail("cannot bind " + address + ": " + ErrnoText(err));
        }
        struct stat st {};
        if (::lstat(address.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
            return Fail(address + " is there and is no socket");
        }
        const int probe = Probe(sa);
        if (probe == 0 || WouldBlock(probe)) {
            return Fail("another Zarn Delay Demo serves " + address);
        }
        if (probe != ECONNREFUSED) {
            return Fail("cannot tell whether " + address + " is served: " + ErrnoText(probe));
        }
        // Left by a program that ended without removing it: ours now.
        if (::unlink(address.c_str()) != 0 && errno != ENOENT) {
            return Fail("cannot remove the stale " + address + ": " + ErrnoText(errno));
        }
    }
    struct stat st {};
    if (::lstat(address.c_str(), &st) == 0) {
        socketDev = st.st_dev;
        socketIno = st.st_ino;
    }
    if (::listen(listener.Get(), SOMAXCONN) != 0) {
        const int err = errno;
        ::unlink(address.c_str());
        return Fail("cannot listen on " + address + ": " + ErrnoText(err));
    }
    acceptWatch =
        std::make_unique<TIoWatch>(listener.Get(), TIoWatch::TReady::Read, [this] { Accept(); });
    acceptRest = std::make_unique<TOneShotTimer>([this] {
        if (acceptWatch) {
            acceptWatch->SetEnabled(true);
        }
    });
    why.clear();
    return true;
}

void TControlChannel::Impl::Accept() {
    for (;;) {
        TUniqueFd fd(::accept4(listener.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd.Valid()) {
            const int err = errno;
            if (err == EINTR || err == ECONNABORTED) {
                continue;
            }
            if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
                acceptWatch->SetEnabled(false);
                acceptRest->Start(kAcceptRestMs);
            }
            return;  // EAGAIN: all taken
        }
        ucred peer{};
        socklen_t size = sizeof(peer);
        if (::getsockopt(fd.Get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
            peer.uid != ::geteuid()) {
            continue;  // another user's: closed unread
        }
        auto owned = std::make_unique<TConnection>(std::move(fd), [this] { reaper.Start(0); });
        TConnection& c = *owned;
        connections.emplace(&c, std::move(owned));
        c.Watch([this, &c] { Readable(c); }, [&c] { c.Flush(); });
        c.session = hub.Connect(c);
        c.connected = true;
    }
}

void TControlChannel::Impl::Readable(TConnection& c) {
    const bool open = c.Read(readBuffer);
    if (!readBuffer.empty() && !c.Closed()) {
        hub.Receive(c.session, readBuffer);
    }
    readBuffer.clear();
    if (!open) {
        c.Close();
    }
}

void TControlChannel::Impl::Reap() {
    for (auto it = connections.begin(); it != connections.end();) {
        if (it->second->Closed()) {
            auto gone = std::move(it->second);
            it = connections.erase(it);
            if (gone->connected) {
                hub.Disconnect(gone->session);
            }
        } else {
            ++it;
        }
    }
}

void TControlChannel::Impl::CloseAll() {
    auto gone = std::move(connections);
    connections.clear();
    for (auto& [key, c] : gone) {
        if (c->connected) {
            hub.Disconnect(c->session);
        }
    }
    gone.clear();
    acceptWatch.reset();
    if (listener.Valid()) {
        struct stat st {};
        if (::lstat(address.c_str(), &st) == 0 && st.st_dev == socketDev &&
            st.st_ino == socketIno) {
            ::unlink(address.c_str());
        }
        listener.Reset();
    }
    lock.Reset();
}

TControlChannel::TControlChannel(TControlHub& hub) : d(std::make_unique<Impl>(hub)) {}

TControlChannel::~TControlChannel() {
    d->CloseAll();
}

bool TControlChannel::Listen() {
    if (d->listener.Valid()) {
        return true;
    }
    return d->Listen();
}

const std::string& TControlChannel::Why() const {
    return d->why;
}

const std::string& TControlChannel::Address() const {
    return d->address;
}

namespace {

class TSocketStream final : public TChannelStream {
  public:
    explicit TSocketStream(TUniqueFd fd) : FFd(std::move(fd)) {}

    bool WriteAll(std::string_view bytes) override {
        while (!bytes.empty()) {
            const ssize_t n = ::send(FFd.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    bool ReadSome(std::string& bytes) override {
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::recv(FFd.Get(), chunk, sizeof(chunk), 0);
            if (n > 0) {
                bytes.append(chunk, static_cast<std::size_t>(n));
                return true;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
    }

  private:
    TUniqueFd FFd;
};

}  // namespace

std::unique_ptr<TChannelStream> TChannelStream::Connect(std::string& why) {
    const std::string address = ControlChannelAddress(why);
    if (address.empty()) {
        return nullptr;
    }
    const std::string folder = FolderOf(address);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 && errno == ENOENT) {
        why = NoProgram(address);
        return nullptr;
    }
    // Commands go only to a program of this user's, in a folder nobody else can touch.
    if (std::string problem = FolderProblem(folder); !problem.empty()) {
        why = "will not use the control channel: " + problem;
        return nullptr;
    }
    sockaddr_un sa{};
    FillAddress(address, sa);
    TUniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) {
        why = "cannot make a socket: " + ErrnoText(errno);
        return nullptr;
    }
    const int err = ConnectTo(fd.Get(), sa);
    if (err == ENOENT || err == ECONNREFUSED) {
        why = NoProgram(address);
        return nullptr;
    }
    if (err != 0) {
        why = "cannot reach the Zarn Delay Demo at " + address + ": " + ErrnoText(err);
        return nullptr;
    }
    why.clear();
    return std::make_unique<TSocketStream>(std::move(fd));
}

}  // namespace zarn
