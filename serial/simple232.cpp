// The process-wide port and TSimple232. Everything platform-specific sits
// behind serial_port.h; this file only keeps the one handle and the rules
// around it.
#include "simple232.h"

#include <algorithm>
#include <array>
#include <utility>

#include "poll_timer.h"
#include "serial_port.h"

namespace zarn {
namespace {

using detail::kInvalidHandle;
using detail::kPortGone;
using detail::NativeHandle;

// The one port of the process; invalid while none is open.
NativeHandle ComPortHandle = kInvalidHandle;

ComWriteObserver WriteObserver;

// Set by SetComPortOverride: COM1's device, the only port while set.
std::string PortOverride;
constexpr std::uint8_t kOverriddenPort = 1;

TPortError LastError;

// Every read pass lands here; one pass never asks for more.
std::array<char, kTransferBufferSize> ReadBuffer;

bool PortIsOpen() {
    return ComPortHandle != kInvalidHandle;
}

// A device that went away (adapter pulled, far end hung up) will never work
// again through this handle, so it is closed like CloseComPort does: later
// commands are dropped as on a closed port, the poll stops touching a dead
// descriptor, and the port can be listed and opened again once it is back.
void LoseDevice() {
    TPortError gone;
    gone.fault = TPortFault::Gone;
    gone.message = "the device went away";
    CloseComPort();
    LastError = gone;
}

}  // namespace

bool OpenComPort(std::uint8_t port) {
    if (PortIsOpen()) {
        return false;  // the reason on record stays that of the open port
    }
    const std::string device = ComPortDevice(port);
    TPortError error;
    ComPortHandle = detail::PortOpen(device, error);
    if (PortIsOpen()) {
        LastError = {};
        return true;
    }
    // Nothing answering at open means nothing is there (a ttyS node without
    // its UART answers EIO), not a device that went away.
    if (error.fault == TPortFault::Gone) {
        error.fault = TPortFault::NotFound;
    } else if (error.fault == TPortFault::None) {
        error.fault = TPortFault::Other;
    }
    error.device = device;
    LastError = error;
    return false;
}

bool CloseComPort() {
    if (!PortIsOpen()) {
        return false;
    }
    const NativeHandle h = std::exchange(ComPortHandle, kInvalidHandle);
    return detail::PortClose(h);
}

bool SetComBaudRate(std::int32_t baud) {
    return PortIsOpen() && detail::PortSetLine(ComPortHandle, baud);
}

bool WriteComPort(const std::string& data) {
    if (!PortIsOpen()) {
        return false;
    }
    if (WriteObserver) {
        WriteObserver(data);
        if (!PortIsOpen()) {
            return false;
        }
    }
    // One system write takes at most kTransferBufferSize bytes; a longer
    // string goes out in pieces, in order, and counts as written only when
    // every piece was. An empty string still makes one write of 0 bytes.
    std::size_t done = 0;
    do {
        const std::size_t piece = std::min(data.size() - done, kTransferBufferSize);
        const std::int64_t written = detail::PortWrite(ComPortHandle, data.data() + done, piece);
        if (written == kPortGone) {
            LoseDevice();
            return false;
        }
        if (written < 0 || static_cast<std::size_t>(written) != piece) {
            return false;
        }
        done += piece;
    } while (done < data.size());
    return true;
}

bool ComBytesWaiting(std::int32_t& count) {
    count = 0;
    if (!PortIsOpen()) {
        return false;
    }
    std::int32_t waiting = 0;
    if (!detail::PortBytesWaiting(ComPortHandle, waiting)) {
        if (waiting == kPortGone) {
            LoseDevice();
        }
        return false;
    }
    count = std::max<std::int32_t>(waiting, 0);
    return true;
}

bool ReadComPort(std::string& data) {
    data.clear();
    if (!PortIsOpen()) {
        return false;
    }
    std::int32_t count = 0;
    if (!ComBytesWaiting(count) || count == 0) {
        return false;
    }
    // Exactly what was waiting is read. More than one buffer's worth is read
    // in several passes of at most kTransferBufferSize rather than refused;
    // a failed or short pass drops everything this call read.
    std::string incoming;
    incoming.reserve(static_cast<std::size_t>(count));
    std::size_t left = static_cast<std::size_t>(count);
    while (left > 0) {
        const std::size_t pass = std::min(left, ReadBuffer.size());
        const std::int64_t got = detail::PortRead(ComPortHandle, ReadBuffer.data(), pass);
        if (got == kPortGone) {
            LoseDevice();
            return false;
        }
        if (got < 0 || static_cast<std::size_t>(got) != pass) {
            return false;
        }
        incoming.append(ReadBuffer.data(), pass);
        left -= pass;
    }
    data = std::move(incoming);
    return true;
}

std::string ListComPorts(std::vector<TComPortRefusal>& refused) {
    constexpr int kFirstListedPort = 1;
    constexpr int kLastListedPort = 9;
    refused.clear();
    const TPortError kept = LastError;
    std::string text;
    for (int n = kFirstListedPort; n <= kLastListedPort; ++n) {
        const auto port = static_cast<std::uint8_t>(n);
        if (OpenComPort(port)) {
            text += std::to_string(n) + ",";
            CloseComPort();
        } else if (!PortIsOpen() && LastError.fault != TPortFault::NotFound) {
            refused.push_back({port, LastError});
        }
    }
    LastError = kept;
    if (!text.empty()) {
        text.pop_back();
    }
    return text;
}

std::string ListComPorts() {
    std::vector<TComPortRefusal> refused;
    return ListComPorts(refused);
}

const TPortError& ComPortError() {
    return LastError;
}

std::string ComPortDevice(std::uint8_t port) {
    if (!PortOverride.empty()) {
        return port == kOverriddenPort ? PortOverride : std::string();
    }
    return detail::PortDevicePath(port);
}

void SetComPortOverride(const std::string& device) {
    PortOverride = device;
}

void SetComWriteObserver(ComWriteObserver observer) {
    WriteObserver = std::move(observer);
}

TSimple232::TSimple232()
    : FTimer(std::make_unique<TPollTimer>(kPollIntervalMs, [this] { TimerTick(); })) {}

TSimple232::~TSimple232() {
    FTimer.reset();
    CloseComPort();
    ComPortHandle = kInvalidHandle;
}

bool TSimple232::Open(std::uint8_t port, std::int32_t baud) {
    FLineSet = false;
    if (!OpenComPort(port)) {
        return false;
    }
    FLineSet = SetComBaudRate(baud);
    return true;
}

bool TSimple232::Close() {
    return CloseComPort();
}

bool TSimple232::IsOpen() const {
    return PortIsOpen();
}

void TSimple232::Send(const std::string& data) {
    if (IsOpen()) {
        WriteComPort(data);
    }
}

void TSimple232::TimerTick() {
    if (!IsOpen()) {
        return;
    }
    std::string data;
    if (ReadComPort(data) && !data.empty() && OnReceive) {
        OnReceive(*this, data);
    }
}

}  // namespace zarn
