// SPDX-License-Identifier: MIT
// The link to the board: framing, escaping, device address and codec runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "serial/port_error.h"
#include "serial/simple232.h"

namespace zarn {

class TSimple232;

inline constexpr char kEscapeByte = '\x1B';
inline const std::string FrameStartSeq{"\x1B\x00", 2};
inline const std::string FrameEndSeq{"\x1B\x01", 2};
inline constexpr std::int32_t LinkBaudRate = 115200;

// Appends value least significant byte first.
void AppendDWord(std::string& s, std::uint32_t value);

// What a command sets on the board. While the line owes bytes, a command not
// yet begun waits in the link, and a newer one of the same kind takes its
// place: it brings the board to a later state of the same settings. Other is
// never replaced.
enum class TCommandKind { Other, Codecs, Program, Delays, Mute };

// How long the line may take nothing while bytes wait before Stuck() says so.
inline constexpr std::chrono::milliseconds kLinkStallBound = kWriteStallTimeout;

class TFPGACOMBase {
  public:
    using StuckHandler = std::function<void(bool stuck)>;

    TFPGACOMBase();
    ~TFPGACOMBase();  // frees the port object, which closes the port
    TFPGACOMBase(const TFPGACOMBase&) = delete;
    TFPGACOMBase& operator=(const TFPGACOMBase&) = delete;

    // Closes an open port first; opens the new one at LinkBaudRate.
    bool Connect(std::uint8_t port);
    // One write; dropped while no port is open. While the line owes bytes, a
    // write outside a command waits in the link like a command of its own.
    void Send(const std::string& data);
    // The writes between them make one command, which reaches the board whole
    // and never mixed with another (see TCommandKind). Nested ones belong to
    // the outermost. TCommandScope pairs them.
    void BeginCommand(TCommandKind kind);
    void EndCommand();
    // Bytes handed to the open port so far (dropped, waiting and replaced ones
    // do not count).
    std::uint64_t BytesSent() const { return FBytesSent; }
    // Bytes the board has not got yet: owed by the port and waiting here.
    std::size_t BytesHeld() const;
    std::size_t CommandsWaiting() const { return FWaiting.size(); }
    // The line took nothing for the stall bound while bytes waited for it.
    bool Stuck() const;
    // The port the last successful Connect opened is open still.
    bool Connected() const;
    // A Connect opened a port and that port has since gone away (its device
    // vanished). Stays so through failed connects, until one succeeds; false
    // while the port works and when no connect ever succeeded.
    bool PortLost() const;
    // The port the last successful Connect opened (the lost one while
    // PortLost); 0 before any.
    std::uint8_t ConnectedPort() const { return FConnectedPort; }
    // Why the last Connect failed, or why the port it opened went away; no
    // fault while that port works.
    const TPortError& Error() const;
    // The last Connect set the speed and 8N1 (a port that refuses them is
    // used as it is).
    bool LineSet() const;
    // The board got everything: nothing owed, nothing waiting here, and the
    // system's output queue empty.
    bool Drained() const;

    TSimple232& Port() { return *FPort; }

    // Told when Stuck() changes.
    StuckHandler OnStuckChange;

  private:
    struct TWaitingCommand {
        TCommandKind kind;
        std::vector<std::string> writes;
    };

    void HandOver(const std::string& data);
    // The port's line took the last owed byte: waiting commands go out, whole,
    // until the line owes bytes again.
    void SendWaiting();
    bool MustWait() const;

    std::unique_ptr<TSimple232> FPort;
    std::uint64_t FBytesSent = 0;
    bool FConnected = false;
    std::uint8_t FConnectedPort = 0;
    std::deque<TWaitingCommand> FWaiting;
    int FCommandDepth = 0;
    bool FHoldingCommand = false;  // the open command is the last of FWaiting
};

// Begins a command on construction and ends it on destruction.
class TCommandScope {
  public:
    TCommandScope(TFPGACOMBase& link, TCommandKind kind) : FLink(link) { FLink.BeginCommand(kind); }
    ~TCommandScope() { FLink.EndCommand(); }
    TCommandScope(const TCommandScope&) = delete;
    TCommandScope& operator=(const TCommandScope&) = delete;

  private:
    TFPGACOMBase& FLink;
};

class TFPGADevice {
  public:
    explicit TFPGADevice(TFPGACOMBase& link);
    virtual ~TFPGADevice();
    TFPGADevice(const TFPGADevice&) = delete;
    TFPGADevice& operator=(const TFPGADevice&) = delete;

    // Takes effect only while the address is still 0: it can be set once.
    void SetAddress(std::uint8_t a);
    std::uint8_t Address() const { return FAddress; }
    TFPGACOMBase& Link() { return FLink; }

    // Escapes data (0x1B -> 0x1B 0x1B) and sends it as one write, also when empty.
    void SendPayload(const std::string& data);
    void StartFrame();
    void EndFrame();
    // 0x1B, 0x80|state for each state, 0x04, as one write; nothing for no states.
    void SendCodecSequence(const std::string& states);

  protected:
    TFPGACOMBase& FLink;
    std::uint8_t FAddress = 0;
};

}  // namespace zarn
