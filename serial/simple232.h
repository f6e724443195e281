// One RS-232 port for the whole process, chosen by its number.
//
// The unit-level functions all work on the single process-wide port handle, so at
// most one port is open at a time. TSimple232 sits on top and drains the receive
// queue every 20 ms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "port_error.h"

namespace zarn {

// Limit of one write and of one read pass.
inline constexpr std::size_t kTransferBufferSize = 65536;
// How often TSimple232 drains the receive queue.
inline constexpr int kPollIntervalMs = 20;

bool OpenComPort(std::uint8_t port);
bool CloseComPort();
bool SetComBaudRate(std::int32_t baud);
bool WriteComPort(const std::string& data);
bool ComBytesWaiting(std::int32_t& count);
bool ReadComPort(std::string& data);
// Comma-separated numbers of the ports COM1..COM9 that open right now, e.g. "1,3,4".
std::string ListComPorts();

// A port that is there but would not open, and why.
struct TComPortRefusal {
    std::uint8_t port = 0;
    TPortError error;
};
// ListComPorts, also telling which ports exist but were refused (in use, no
// permission, no serial port), so that a port left out is not left out silently.
std::string ListComPorts(std::vector<TComPortRefusal>& refused);

// Why the last OpenComPort failed, or why the open port went away; no fault
// after a successful open. Listing the ports leaves it as it was.
const TPortError& ComPortError();

// The device a port number stands for on this platform ("/dev/ttyS0", "\\.\COM1"),
// empty when the number maps to none. Shown to the user next to "COMn".
std::string ComPortDevice(std::uint8_t port);

// Makes `device` COM1 for the rest of the process, and the only port there is,
// in place of the built-in table. An empty device brings the table back.
void SetComPortOverride(const std::string& device);

// Sees the bytes of every WriteComPort that goes to an open port, one call per
// write, before they are written. Lets tests and diagnostics see write boundaries,
// which a serial line does not keep. Pass an empty function to remove it.
using ComWriteObserver = std::function<void(const std::string& data)>;
void SetComWriteObserver(ComWriteObserver observer);

class TPollTimer;

class TSimple232 {
  public:
    using ReceiveHandler = std::function<void(TSimple232& sender, const std::string& data)>;

    TSimple232();   // the poll timer runs from here on
    ~TSimple232();  // closes the port for every user of the shared handle
    TSimple232(const TSimple232&) = delete;
    TSimple232& operator=(const TSimple232&) = delete;

    bool Open(std::uint8_t port, std::int32_t baud);
    bool Close();
    bool IsOpen() const;
    // The last Open set the speed and 8N1 (Open goes on without them).
    bool LineSet() const { return FLineSet; }
    void Send(const std::string& data);
    void TimerTick();

    // Unassigned in the program: what the poll drains is dropped.
    ReceiveHandler OnReceive;

  private:
    std::unique_ptr<TPollTimer> FTimer;
    bool FLineSet = false;
};

}  // namespace zarn
