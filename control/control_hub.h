// SPDX-License-Identifier: MIT
// The way into the running program for a shell, a script or another program:
// each connection's lines become commands of the command language, run
// through the controller's own entry points, and their replies and the events
// a client observes go back as JSON lines. Knows no socket, pipe or toolkit:
// a transport hands each connection over as a TControlPeer and feeds its bytes
// in.
//
// A `wait` or `drain` holds back only its own connection's later lines;
// events still go to it meanwhile, as they happen. A change the sweep's tick
// notices (the port gone, the line stuck or moving again) carries the source
// "sweep"; one the link reports on its own timers, "window". The "dropped"
// line goes out even past kMaxUnsentBytes: one short line more, which the
// transport writes if it can before it closes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zarn {

class TDelayController;
enum class TChangeSource;

// One connection as its transport keeps it.
class TControlPeer {
  public:
    virtual ~TControlPeer() = default;
    // Queues bytes for the client; never blocks.
    virtual void Send(const std::string& bytes) = 0;
    // Bytes queued that the client has not taken yet.
    virtual std::size_t Unsent() const = 0;
    // The hub is done with this client (`reason` was already sent to it, if
    // the connection took it): the transport writes what it can at once
    // without waiting, closes the connection and later calls Disconnect.
    virtual void Drop(const std::string& reason) = 0;
};

using TSessionId = std::uint64_t;

// The most a client may leave unread (replies and events) before it is
// dropped: a client that never reads must not grow the program's memory.
inline constexpr std::size_t kMaxUnsentBytes = 1024 * 1024;
// The longest line a client may send; a longer one is answered with an error
// and the client dropped, as the rest of the stream cannot be trusted.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;
// Connections at once; the next one is told so and closed.
inline constexpr std::size_t kMaxSessions = 128;
// Lines a client sent behind a `wait` or `drain`, which run once it ends:
// past this the client is dropped, as for what it leaves unread.
inline constexpr std::size_t kMaxWaitingBytes = 1024 * 1024;

// A reply that begins so says the line took nothing for the stall bound: the
// board is not responding, which has an exit status of its own.
inline constexpr std::string_view kNotRespondingReason = "board not responding";
bool NotResponding(std::string_view reason);

class TControlHub {
  public:
    explicit TControlHub(TDelayController& controller);
    ~TControlHub();
    TControlHub(const TControlHub&) = delete;
    TControlHub& operator=(const TControlHub&) = delete;

    // A new connection; `peer` stays valid until Disconnect(id). Its changes
    // carry `source`: a channel's client is TChangeSource::Channel; the
    // headless run feeds its script's lines through a peer of its own with
    // TChangeSource::Script and reads each reply from that peer's Send (a
    // Send may call Receive again: the hub takes the new lines after the
    // current one).
    TSessionId Connect(TControlPeer& peer);
    TSessionId Connect(TControlPeer& peer, TChangeSource source);
    // Bytes the client sent, as they came (half lines, several lines, NULs).
    void Receive(TSessionId id, std::string_view bytes);
    // The connection ended (hang-up, error, after Drop): the session and
    // whatever it waited for (wait, drain) go.
    void Disconnect(TSessionId id);
    std::size_t Sessions() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace zarn
