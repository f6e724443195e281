// The link to the board: framing, escaping, device address and codec runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace zarn {

class TSimple232;

inline constexpr char kEscapeByte = '\x1B';
inline const std::string FrameStartSeq{"\x1B\x00", 2};
inline const std::string FrameEndSeq{"\x1B\x01", 2};
inline constexpr std::int32_t LinkBaudRate = 115200;

// Appends value least significant byte first.
void AppendDWord(std::string& s, std::uint32_t value);

class TFPGACOMBase {
  public:
    TFPGACOMBase();
    ~TFPGACOMBase();  // frees the port object, which closes the port
    TFPGACOMBase(const TFPGACOMBase&) = delete;
    TFPGACOMBase& operator=(const TFPGACOMBase&) = delete;

    // Closes an open port first; opens the new one at LinkBaudRate.
    bool Connect(std::uint8_t port);
    // One synchronous write; dropped while no port is open.
    void Send(const std::string& data);
    // Bytes handed to the open port so far (dropped ones do not count).
    std::uint64_t BytesSent() const { return FBytesSent; }
    // A Connect opened a port and that port has since gone away (its device
    // vanished). Stays so through failed connects, until one succeeds; false
    // while the port works and when no connect ever succeeded.
    bool PortLost() const;
    // The port the last successful Connect opened; 0 before any.
    std::uint8_t ConnectedPort() const { return FConnectedPort; }

    TSimple232& Port() { return *FPort; }

  private:
    std::unique_ptr<TSimple232> FPort;
    std::uint64_t FBytesSent = 0;
    bool FConnected = false;
    std::uint8_t FConnectedPort = 0;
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
