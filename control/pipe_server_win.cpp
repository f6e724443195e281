// SPDX-License-Identifier: MIT
// The control channel's named pipe (pipe_server_win.h).
#include "control/pipe_server_win.h"

#include <sddl.h>

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "event_loop/io_watch.h"
#include "event_loop/poll_timer.h"
#include "winapi/utf8_win.h"

namespace zarn::win {
namespace {

using Clock = std::chrono::steady_clock;

// What the system holds for each direction of a connection; a client that
// reads nothing fills its side, then the connection's own queue takes over.
constexpr DWORD kPipeBufferBytes = 64 * 1024;
constexpr DWORD kReadChunkBytes = 16 * 1024;
// After an instance could not be made or connected: try again after this.
constexpr int kRetryMs = 1000;
// Asking whether the pipe is there already: an instance that waits answers at once.
constexpr DWORD kProbeMs = 1;
// Cancelled I/O reports back at once; this bounds the wait for it when the
// server goes.
constexpr std::chrono::milliseconds kCancelBound{2000};

struct HandleCloser {
    void operator()(HANDLE h) const {
        if (h != nullptr && h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        }
    }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// The SID of the user this process runs as, or empty.
std::vector<BYTE> ProcessUserSid() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) {
        return {};
    }
    const UniqueHandle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<BYTE> info(size);
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, info.data(), size, &size)) {
        return {};
    }
    const PSID sid = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
    std::vector<BYTE> copy(GetLengthSid(sid));
    if (!CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid)) {
        return {};
    }
    return copy;
}

std::wstring SidText(std::vector<BYTE>& sid) {
    LPWSTR text = nullptr;
    if (sid.empty() || !ConvertSidToStringSidW(sid.data(), &text)) {
        return {};
    }
    std::wstring result(text);
    LocalFree(text);
    return result;
}

// A security descriptor whose DACL lets this user alone at the pipe; it has
// to outlive every instance made with it.
class TUserOnlySecurity {
  public:
    bool Build() {
        sid_ = ProcessUserSid();
        if (sid_.empty()) {
            return false;
        }
        acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + sid_.size());
        auto* acl = reinterpret_cast<PACL>(acl_.data());
        return InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) &&
               AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid_.data()) &&
               InitializeSecurityDescriptor(&sd_, SECURITY_DESCRIPTOR_REVISION) &&
               SetSecurityDescriptorOwner(&sd_, sid_.data(), FALSE) &&
               SetSecurityDescriptorDacl(&sd_, TRUE, acl, FALSE) &&
               SetSecurityDescriptorControl(&sd_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    }
    SECURITY_ATTRIBUTES* Attributes() {
        sa_.nLength = sizeof(sa_);
        sa_.lpSecurityDescriptor = &sd_;
        sa_.bInheritHandle = FALSE;
        return &sa_;
    }

  private:
    std::vector<BYTE> sid_;
    std::vector<BYTE> acl_;
    SECURITY_DESCRIPTOR sd_{};
    SECURITY_ATTRIBUTES sa_{};
};

class TConnection;

// An overlapped operation and the connection it belongs to; the completion
// routine finds the one from the other.
struct TOp {
    OVERLAPPED ov{};
    TConnection* connection = nullptr;
};

class TConnection final : public TControlPeer {
  public:
    TConnection(HANDLE pipe, TPeerSink& sink, std::function<void()> onClosed)
        : pipe_(pipe), sink_(sink), onClosed_(std::move(onClosed)), buffer_(kReadChunkBytes) {
        read_.connection = this;
        write_.connection = this;
        lastWrite_.connection = this;
    }
    ~TConnection() override { CloseNow(); }
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;

    void Start() {
        id_ = sink_.Connect(*this);
        told_ = true;
        if (!closed_) {
            StartRead();
        }
    }

    void Send(const std::string& bytes) override {
        if (closed_) {
            return;
        }
        queue_ += bytes;
        if (!writing_) {
            StartWrite();
        }
    }

    std::size_t Unsent() const override { return queue_.size() + inFlight_.size(); }

    void Drop(const std::string& /*reason*/) override {
        if (closed_) {
            return;
        }
        // What fits in the pipe's buffer now still reaches the client: a
        // handle closed without DisconnectNamedPipe keeps its unread bytes.
        // A write in progress may be done with only its routine still to
        // run: the rest goes after it, as a write of its own.
        if (!writing_ && !queue_.empty()) {
            StartWrite();
        } else if (!queue_.empty()) {
            lastWords_.swap(queue_);
            queue_.clear();
            lastWrite_.ov = OVERLAPPED{};
            if (WriteFileEx(pipe_, lastWords_.data(), static_cast<DWORD>(lastWords_.size()),
                            &lastWrite_.ov, &LastWordsDone)) {
                ++pending_;
            }
        }
        Close();
    }

    // Closes at once, whatever is pending; the sink is told later.
    void Close() {
        if (closed_) {
            return;
        }
        closed_ = true;
        CloseNow();
        Settle();
    }

    bool Finished() const { return closed_ && pending_ == 0; }
    bool Told() const { return told_; }
    TSessionId Id() const { return id_; }
    // Once the server goes, the sink hears nothing more.
    void Mute() { muted_ = true; }

  private:
    void CloseNow() {
        if (pipe_ != nullptr) {
            CancelIoEx(pipe_, nullptr);
            CloseHandle(pipe_);
            pipe_ = nullptr;
        }
    }

    // Once closed and with no I/O left to report back, the server may let go.
    void Settle() {
        if (Finished() && onClosed_) {
            onClosed_();
        }
    }

    void StartRead() {
        read_.ov = OVERLAPPED{};
        if (!ReadFileEx(pipe_, buffer_.data(), kReadChunkBytes, &read_.ov, &ReadDone)) {
            Close();
            return;
        }
        ++pending_;
    }

    void StartWrite() {
        inFlight_.swap(queue_);
        queue_.clear();
        write_.ov = OVERLAPPED{};
        if (!WriteFileEx(pipe_, inFlight_.data(), static_cast<DWORD>(inFlight_.size()), &write_.ov,
                         &WriteDone)) {
            inFlight_.clear();
            Close();
            return;
        }
        writing_ = true;
        ++pending_;
    }

    static void CALLBACK ReadDone(DWORD error, DWORD bytes, LPOVERLAPPED ov) {
        reinterpret_cast<TOp*>(ov)->connection->OnRead(error, bytes);
    }
    static void CALLBACK WriteDone(DWORD error, DWORD bytes, LPOVERLAPPED ov) {
        reinterpret_cast<TOp*>(ov)->connection->OnWritten(error, bytes);
    }
    static void CALLBACK LastWordsDone(DWORD /*error*/, DWORD /*bytes*/, LPOVERLAPPED ov) {
        TConnection* c = reinterpret_cast<TOp*>(ov)->connection;
        --c->pending_;
        c->lastWords_.clear();
        c->Settle();
    }

    void OnRead(DWORD error, DWORD bytes) {
        --pending_;
        if (closed_) {
            Settle();
            return;
        }
        if (error != ERROR_SUCCESS) {
            Close();  // the client hung up, or the pipe broke
            return;
        }
        if (bytes > 0 && !muted_) {
            sink_.Receive(id_, std::string_view(buffer_.data(), bytes));
        }
        if (!closed_) {
            StartRead();
        }
    }

    void OnWritten(DWORD error, DWORD bytes) {
        --pending_;
        writing_ = false;
        if (closed_) {
            inFlight_.clear();
            Settle();
            return;
        }
        if (error != ERROR_SUCCESS) {
            inFlight_.clear();
            Close();
            return;
        }
        // A pipe takes a write whole; should it take less, the rest goes first.
        inFlight_.erase(0, bytes);
        queue_.insert(0, inFlight_);
        inFlight_.clear();
        if (!queue_.empty()) {
            StartWrite();
        }
    }

    HANDLE pipe_;
    TPeerSink& sink_;
    std::function<void()> onClosed_;
    TOp read_;
    TOp write_;
    TOp lastWrite_;
    std::vector<char> buffer_;
    std::string queue_;      // not handed to the system yet
    std::string inFlight_;   // the write in progress; stays put until it completes
    std::string lastWords_;  // written after it when the connection is dropped
    TSessionId id_ = 0;
    int pending_ = 0;
    bool writing_ = false;
    bool closed_ = false;
    bool told_ = false;
    bool muted_ = false;
};

}  // namespace

std::wstring ControlPipeName(std::string& why) {
    std::vector<BYTE> sid = ProcessUserSid();
    const std::wstring text = SidText(sid);
    if (text.empty()) {
        why = "cannot tell which user this is: " + PipeErrorWords(GetLastError());
        return {};
    }
    return L"\\\\.\\pipe\\zarn-delay-demo-" + text;
}

std::string PipeErrorWords(DWORD error) {
    const char* words = nullptr;
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
            words = "nobody serves it";
            break;
        case ERROR_ACCESS_DENIED:
            words = "access denied (it belongs to another user or program)";
            break;
        case ERROR_PIPE_BUSY:
            words = "every instance is busy";
            break;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
        case ERROR_PIPE_NOT_CONNECTED:
            words = "the other end closed the pipe";
            break;
        case ERROR_SEM_TIMEOUT:
            words = "timed out";
            break;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
        case ERROR_NO_SYSTEM_RESOURCES:
            words = "out of system resources";
            break;
        case ERROR_INVALID_PARAMETER:
            words = "the system refused the pipe's settings";
            break;
        default:
            break;
    }
    return std::string(words != nullptr ? words : "system error") + " (error " +
           std::to_string(error) + ")";
}

struct TPipeServer::Impl {
    Impl(std::wstring n, TPeerSink& s) : name(std::move(n)), sink(s) {}

    std::wstring name;
    TPeerSink& sink;
    TUserOnlySecurity security;
    std::list<std::unique_ptr<TConnection>> connections;
    // The instance waiting for the next client, and its connect.
    UniqueHandle listening;
    UniqueHandle connectEvent;
    OVERLAPPED connectOv{};
    bool connectPending = false;
    std::unique_ptr<TIoWatch> connectWatch;
    TOneShotTimer reaper{[this] { Reap(); }};
    TOneShotTimer retry{[this] { Arm(); }};

    HANDLE MakeInstance(bool first) {
        const DWORD openMode =
            PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
        const DWORD pipeMode =
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
        return CreateNamedPipeW(name.c_str(), openMode, pipeMode, PIPE_UNLIMITED_INSTANCES,
                                kPipeBufferBytes, kPipeBufferBytes, 0, security.Attributes());
    }

    // Waits for the next client on a fresh instance, taking at once every
    // client that is already there.
    void Arm() {
        for (;;) {
            if (!listening) {
                HANDLE instance = MakeInstance(false);
                if (instance == INVALID_HANDLE_VALUE) {
                    retry.Start(kRetryMs);
                    return;
                }
                listening.reset(instance);
            }
            ResetEvent(connectEvent.get());
            connectOv = OVERLAPPED{};
            connectOv.hEvent = connectEvent.get();
            if (ConnectNamedPipe(listening.get(), &connectOv)) {
                Accept();  // connected at once
                continue;
            }
            const DWORD error = GetLastError();
            if (error == ERROR_IO_PENDING) {
                connectPending = true;
                return;
            }
            if (error == ERROR_PIPE_CONNECTED) {
                Accept();
                continue;
            }
            // ERROR_NO_DATA: a client came and went; anything else, a fresh
            // instance may do better.
            listening.reset();
            if (error != ERROR_NO_DATA) {
                retry.Start(kRetryMs);
                return;
            }
        }
    }

    void OnConnectSignalled() {
        if (!connectPending) {
            return;
        }
        connectPending = false;
        DWORD unused = 0;
        if (GetOverlappedResult(listening.get(), &connectOv, &unused, FALSE)) {
            Accept();
        } else {
            listening.reset();
        }
        Arm();
    }

    void Accept() {
        auto connection =
            std::make_unique<TConnection>(listening.release(), sink, [this] { reaper.Start(0); });
        TConnection* raw = connection.get();
        connections.push_back(std::move(connection));
        raw->Start();
    }

    // Lets go of closed connections once their I/O has reported back; the
    // sink hears of each then, never from inside its own call.
    void Reap() {
        for (auto it = connections.begin(); it != connections.end();) {
            if ((*it)->Finished()) {
                std::unique_ptr<TConnection> gone = std::move(*it);
                it = connections.erase(it);
                if (gone->Told()) {
                    sink.Disconnect(gone->Id());
                }
            } else {
                ++it;
            }
        }
    }
};

TPipeServer::TPipeServer(std::wstring name, TPeerSink& sink)
    : d(std::make_unique<Impl>(std::move(name), sink)) {}

TPipeServer::~TPipeServer() {
    d->retry.Stop();
    d->reaper.Stop();
    d->connectWatch.reset();
    if (d->connectPending) {
        CancelIoEx(d->listening.get(), &d->connectOv);
        DWORD unused = 0;
        GetOverlappedResult(d->listening.get(), &d->connectOv, &unused, TRUE);
    }
    d->listening.reset();
    for (auto& connection : d->connections) {
        connection->Mute();
        connection->Close();
    }
    // Their completion routines still refer to them: let those run first.
    const auto end = Clock::now() + kCancelBound;
    for (;;) {
        bool pending = false;
        for (const auto& connection : d->connections) {
            pending = pending || !connection->Finished();
        }
        if (!pending) {
            break;
        }
        if (Clock::now() >= end) {
            // Never reported back: leak them rather than let a late routine
            // write to freed memory.
            for (auto& connection : d->connections) {
                if (!connection->Finished()) {
                    (void)connection.release();
                }
            }
            break;
        }
        SleepEx(10, TRUE);
    }
    d->connections.clear();
}

bool TPipeServer::Listen(std::string& why) {
    if (!d->security.Build()) {
        why = "cannot make the pipe's access list: " + PipeErrorWords(GetLastError());
        return false;
    }
    d->connectEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!d->connectEvent) {
        why = PipeErrorWords(GetLastError());
        return false;
    }
    const std::string taken = "another Zarn Delay Demo serves " + Narrow(d->name);
    // Wine makes a further instance even with FILE_FLAG_FIRST_PIPE_INSTANCE:
    // ask first whether the pipe is there, and count the instances after.
    if (WaitNamedPipeW(d->name.c_str(), kProbeMs) || GetLastError() != ERROR_FILE_NOT_FOUND) {
        why = taken;
        return false;
    }
    HANDLE first = d->MakeInstance(true);
    if (first == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        why = error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY
                  ? taken
                  : "cannot make " + Narrow(d->name) + ": " + PipeErrorWords(error);
        return false;
    }
    d->listening.reset(first);
    DWORD instances = 0;
    if (GetNamedPipeHandleStateW(first, nullptr, &instances, nullptr, nullptr, nullptr, 0) &&
        instances > 1) {
        d->listening.reset();
        why = taken;
        return false;
    }
    d->connectWatch = std::make_unique<TIoWatch>(
        reinterpret_cast<std::intptr_t>(d->connectEvent.get()), TIoWatch::TReady::Signalled,
        [this] { d->OnConnectSignalled(); });
    d->Arm();
    return true;
}

std::size_t TPipeServer::Connections() const {
    return d->connections.size();
}

}  // namespace zarn::win
