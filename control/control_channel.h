// SPDX-License-Identifier: MIT
// The control channel's two ends on this platform: the running program's
// listening end, which hands each connection to a TControlHub, and a client's
// blocking connection to it. One header, one implementation per OS
// (control_channel_unix.cpp: a Unix domain socket in the user's runtime
// folder; control_channel_win.cpp: a named pipe of the current user), chosen
// by CMake.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace zarn {

class TControlHub;

// Where the channel is for the user who runs the program: a socket path, or a
// pipe name. Empty, with `why`, when there is no safe place for it.
std::string ControlChannelAddress(std::string& why);

// The running program's end, served from the GUI thread's event loop.
class TControlChannel {
  public:
    explicit TControlChannel(TControlHub& hub);
    // Closes every connection and removes what Listen made.
    ~TControlChannel();
    TControlChannel(const TControlChannel&) = delete;
    TControlChannel& operator=(const TControlChannel&) = delete;

    // Starts listening at ControlChannelAddress(). False, with Why(), when it
    // cannot: another running program serves it, no safe folder, a system
    // error. The program then runs without the channel.
    bool Listen();
    const std::string& Why() const;
    const std::string& Address() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// A client's connection to the running program, blocking.
class TChannelStream {
  public:
    // Nullptr, with `why` ("no Zarn Delay Demo is running for this user"),
    // when no program serves the channel.
    static std::unique_ptr<TChannelStream> Connect(std::string& why);
    virtual ~TChannelStream() = default;
    virtual bool WriteAll(std::string_view bytes) = 0;
    // Appends what arrives, waiting for at least one byte; false at the end of
    // the stream or on an error.
    virtual bool ReadSome(std::string& bytes) = 0;
};

}  // namespace zarn
