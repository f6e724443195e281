// SPDX-License-Identifier: MIT
// The control channel on Windows: a named pipe of the current user
// (pipe_server_win.h) whose connections go to the hub, and a client's
// blocking connection to it.
#include <windows.h>

#include <memory>
#include <string>
#include <string_view>

#include "control/control_channel.h"
#include "control/control_hub.h"
#include "control/pipe_server_win.h"
#include "winapi/utf8_win.h"

namespace zarn {
namespace {

// How long a client waits for a free instance when every one is taken (the
// server makes the next one as soon as it takes a client).
constexpr DWORD kBusyWaitMs = 2000;
constexpr int kBusyTries = 5;

class THubSink final : public win::TPeerSink {
  public:
    explicit THubSink(TControlHub& hub) : hub_(hub) {}
    TSessionId Connect(TControlPeer& peer) override { return hub_.Connect(peer); }
    void Receive(TSessionId id, std::string_view bytes) override { hub_.Receive(id, bytes); }
    void Disconnect(TSessionId id) override { hub_.Disconnect(id); }

  private:
    TControlHub& hub_;
};

class TPipeStream final : public TChannelStream {
  public:
    explicit TPipeStream(HANDLE pipe) : pipe_(pipe) {}
    ~TPipeStream() override { CloseHandle(pipe_); }
    TPipeStream(const TPipeStream&) = delete;
    TPipeStream& operator=(const TPipeStream&) = delete;

    bool WriteAll(std::string_view bytes) override {
        while (!bytes.empty()) {
            DWORD written = 0;
            if (!WriteFile(pipe_, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                           nullptr)) {
                return false;
            }
            bytes.remove_prefix(written);
        }
        return true;
    }

    bool ReadSome(std::string& bytes) override {
        char chunk[4096];
        DWORD got = 0;
        // A zero-length message (a client's empty write) is no end: read on.
        while (got == 0) {
            if (!ReadFile(pipe_, chunk, sizeof chunk, &got, nullptr)) {
                return false;
            }
        }
        bytes.append(chunk, got);
        return true;
    }

  private:
    HANDLE pipe_;
};

}  // namespace

std::string ControlChannelAddress(std::string& why) {
    return win::Narrow(win::ControlPipeName(why));
}

struct TControlChannel::Impl {
    explicit Impl(TControlHub& h) : sink(h) {}
    THubSink sink;
    std::unique_ptr<win::TPipeServer> server;
    std::string why;
    std::string address;
};

TControlChannel::TControlChannel(TControlHub& hub) : d(std::make_unique<Impl>(hub)) {}

TControlChannel::~TControlChannel() = default;

bool TControlChannel::Listen() {
    d->why.clear();
    const std::wstring name = win::ControlPipeName(d->why);
    if (name.empty()) {
        return false;
    }
    d->address = win::Narrow(name);
    auto server = std::make_unique<win::TPipeServer>(name, d->sink);
    if (!server->Listen(d->why)) {
        return false;
    }
    d->server = std::move(server);
    return true;
}

const std::string& TControlChannel::Why() const {
    return d->why;
}

const std::string& TControlChannel::Address() const {
    return d->address;
}

std::unique_ptr<TChannelStream> TChannelStream::Connect(std::string& why) {
    const std::wstring name = win::ControlPipeName(why);
    if (name.empty()) {
        return nullptr;
    }
    for (int attempt = 0;; ++attempt) {
        // Identification only: the server may learn who we are, never act as us.
        HANDLE pipe =
            CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                        SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) {
            return std::make_unique<TPipeStream>(pipe);
        }
        const DWORD error = GetLastError();
        if (error == ERROR_PIPE_BUSY && attempt < kBusyTries) {
            WaitNamedPipeW(name.c_str(), kBusyWaitMs);
            continue;
        }
        why = error == ERROR_FILE_NOT_FOUND
                  ? "no Zarn Delay Demo is running for this user (" + win::Narrow(name) + ")"
                  : "cannot connect to " + win::Narrow(name) + ": " + win::PipeErrorWords(error);
        return nullptr;
    }
}

}  // namespace zarn
