// SPDX-License-Identifier: MIT
// One RS-232 port for the whole process, chosen by its number.
//
// The unit-level functions all work on the single process-wide port handle, so at
// most one port is open at a time. TSimple232 sits on top and drains the receive
// queue every 20 ms.
//
// Two ways to write. WriteComPort waits until the system has taken every byte,
// or gives up once the line took nothing for the stall bound. TSimple232::Send
// never waits more than a moment: what the system does not take at once is
// owed to the line, kept here in order and handed over on the object's timers
// as the line takes it, so nothing that was handed to Send is ever cut.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "serial/port_error.h"

namespace zarn {

// The line counts as stuck once bytes have waited for it this long without the
// device taking a byte: the peer does not read, holds CTS low or sent XOFF.
// Judged above the backends, in simple232.cpp, for both platforms.
inline constexpr std::chrono::milliseconds kWriteStallTimeout{3000};

// Limit of one write and of one read pass.
inline constexpr std::size_t kTransferBufferSize = 65536;
// How often TSimple232 drains the receive queue.
inline constexpr int kPollIntervalMs = 20;
// The most TSimple232::Send lets wait in the system's output queue (TIOCOUTQ,
// cbOutQue): two delay updates of 48 bytes, one on the line and the next right
// behind it, so the line never idles between two of them, while anything
// newer waits here, where a newer command of the same kind replaces it (see
// TFPGACOMBase). A write that finds the queue empty goes whole, however long.
// A pseudo-terminal always reports an empty queue, so there the bound is moot.
inline constexpr std::size_t kSystemQueueBound = 96;

bool OpenComPort(std::uint8_t port);
// On a line that moves, what was handed over goes out first (owed bytes, then
// the system's queue), at the line's own pace; on a stuck line a queue the
// system reports is discarded, so the close never waits for the driver (see
// kCloseStallBound in serial_port.h).
bool CloseComPort();
bool SetComBaudRate(std::int32_t baud);
// Bytes owed to the line (see above) go first; false when they or data could
// not all be written, and then what data did not get onto the line is dropped.
bool WriteComPort(const std::string& data);
bool ComBytesWaiting(std::int32_t& count);
bool ReadComPort(std::string& data);
// Bytes handed to TSimple232::Send that the system has not taken yet.
std::size_t ComBytesOwed();
// Bytes the system's output queue of the open port still holds (0 with no
// port, or when the system cannot tell).
std::size_t ComOutputQueued();
// Bytes waited for the line and it took none for the stall bound; ends with
// the first byte it takes again, and when the port closes.
bool ComPortStuck();
// The ports a list offers: COM1 to COM9, on every platform (higher ones are
// reached by naming them).
inline constexpr int kFirstListedPort = 1;
inline constexpr int kLastListedPort = 9;
// What reaches a Windows device by its name, "\\.\COM12" above COM9 too.
inline constexpr std::string_view kWindowsDevicePrefix = "\\\\.\\";

// Comma-separated numbers of the listed ports that open right now, e.g. "1,3,4".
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
// A SetComPortOverride is in force.
bool ComPortOverridden();

// Sees the bytes of every WriteComPort and TSimple232::Send that goes to an open
// port, one call per write, when it is handed over and before any is written. Lets tests and
// diagnostics see write boundaries, which a serial line does not keep. Pass an empty function to
// remove it.
using ComWriteObserver = std::function<void(const std::string& data)>;
void SetComWriteObserver(ComWriteObserver observer);

class TPollTimer;
class TOneShotTimer;

class TSimple232 {
  public:
    using ReceiveHandler = std::function<void(TSimple232& sender, const std::string& data)>;
    using StuckHandler = std::function<void(TSimple232& sender, bool stuck)>;
    using NotifyHandler = std::function<void(TSimple232& sender)>;

    TSimple232();   // the poll timer runs from here on
    ~TSimple232();  // closes the port for every user of the shared handle
    TSimple232(const TSimple232&) = delete;
    TSimple232& operator=(const TSimple232&) = delete;

    bool Open(std::uint8_t port, std::int32_t baud);
    bool Close();
    bool IsOpen() const;
    // The last Open set the speed and 8N1 (Open goes on without them).
    bool LineSet() const { return FLineSet; }
    // Hands data to the port as one write when nothing is owed to the line;
    // what the system does not take within a moment is owed and follows on
    // the timers, behind everything owed before it.
    void Send(const std::string& data);
    // Owed bytes the line took, then the receive poll.
    void TimerTick();
    // Hands over owed bytes; also run by a short one-shot timer while the
    // line takes them.
    void DrainOwed();

    bool Owing() const;
    // Bytes handed to Send that the system has not taken yet.
    std::size_t Owed() const;
    // Bytes the system's output queue still holds (ComOutputQueued).
    std::size_t OutputQueued() const;
    bool Stuck() const;
    // Why the last Open failed, or why the port went away (ComPortError).
    const TPortError& Error() const;

    // Unassigned in the program: what the poll drains is dropped.
    ReceiveHandler OnReceive;
    // The line became stuck (true) or moves again (false).
    StuckHandler OnStuckChange;
    // The line took the last owed byte.
    NotifyHandler OnOwedTaken;

  private:
    // Tells the handlers what changed since the last look.
    void Review();

    std::unique_ptr<TPollTimer> FTimer;
    bool FLineSet = false;
    std::unique_ptr<TOneShotTimer> FDrainTimer;
    bool FStuckShown = false;
    bool FOwingShown = false;
};

}  // namespace zarn
