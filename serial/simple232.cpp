// SPDX-License-Identifier: MIT
// The process-wide port and TSimple232. Everything platform-specific sits
// behind serial_port.h; this file keeps the one handle and the rules around
// it, among them the one write policy of both backends: what the line did not
// take, how long it may take nothing, and what is owed to it meanwhile.
#include "serial/simple232.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <thread>
#include <utility>

#include "event_loop/poll_timer.h"
#include "serial/serial_port.h"

namespace zarn {
namespace {

using detail::kInvalidHandle;
using detail::NativeHandle;
using Clock = std::chrono::steady_clock;

// A drain that got bytes onto the line, or that the queue bound held back,
// tries again this soon; one that got none waits for the next receive poll.
constexpr int kDrainRetryMs = 5;
// Taken bytes are cut off the front of the owed ones once this many pile up.
constexpr std::size_t kOwedCompactAt = 4096;
// A close allows the line this many times the longest pause it has made: a
// slow line's steps vary with how its reader and the kernel meet.
constexpr int kClosePaceMargin = 2;

// The one port of the process; invalid while none is open.
NativeHandle ComPortHandle = kInvalidHandle;

std::chrono::milliseconds WriteStallTimeoutValue = kWriteStallTimeout;
std::chrono::milliseconds CloseStallBoundValue = detail::kCloseStallBound;
std::chrono::milliseconds CloseFinishBoundValue = detail::kCloseFinishBound;

// How the port's line moves, for both write paths: the bytes owed to it, when
// it last took a byte, and whether it counts as stuck. The one place that
// judges a stall.
struct TLineState {
    std::string owed;  // handed over and not taken yet, from `head` on
    std::size_t head = 0;
    // What the system's queue holds at most: its count at the last look plus
    // what was handed over since (it only shrinks on its own).
    std::size_t queued = 0;
    Clock::time_point lastTaken{};
    // The longest owed bytes waited before the line took some: its pace.
    Clock::duration slowest{};
    bool stuck = false;

    std::size_t Owed() const { return owed.size() - head; }
    void Took(std::size_t n) {
        if (n > 0) {
            lastTaken = Clock::now();
            stuck = false;
            queued += n;
        }
    }
    // Bytes start to wait for the line: the bound counts from here, unless the
    // line is stuck already.
    void StartWaiting() {
        if (!stuck) {
            lastTaken = Clock::now();
        }
    }
    // True once the wait has outlasted the bound.
    bool JudgeStuck() {
        if (!stuck && Clock::now() - lastTaken >= WriteStallTimeoutValue) {
            stuck = true;
        }
        return stuck;
    }
    void Owe(const char* data, std::size_t n) {
        if (Owed() == 0) {
            owed.clear();
            head = 0;
            StartWaiting();
        }
        owed.append(data, n);
    }
    void Drop(std::size_t n) {
        head += n;
        if (Owed() == 0) {
            owed.clear();
            head = 0;
        } else if (head >= kOwedCompactAt) {
            owed.erase(0, head);
            head = 0;
        }
    }
    // How long the close lets the line take nothing before it gives up.
    Clock::duration ClosePause() const {
        return std::max<Clock::duration>(
            CloseStallBoundValue,
            std::min<Clock::duration>(kClosePaceMargin * slowest, WriteStallTimeoutValue));
    }
    void Reset() { *this = TLineState{}; }
};

TLineState Line;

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

bool ClosePort() {
    Line.Reset();  // what was owed to this line is not owed to the next
    const NativeHandle h = std::exchange(ComPortHandle, kInvalidHandle);
    return detail::PortClose(h).Ok();
}

// A device that went away (adapter pulled, far end hung up) will never work
// again through this handle, so it is closed like CloseComPort does: later
// commands are dropped as on a closed port, the poll stops touching a dead
// descriptor, and the port can be listed and opened again once it is back.
// `why` is the backend's, with the system's code.
void LoseDevice(const TPortError& why) {
    ClosePort();
    LastError = why;
}

void SettleLine();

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
    if (error.fault == TPortFault::None) {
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
    SettleLine();
    // A device that went away meanwhile is closed already.
    return !PortIsOpen() || ClosePort();
}

bool SetComBaudRate(std::int32_t baud) {
    return PortIsOpen() && detail::PortSetLine(ComPortHandle, baud).Ok();
}

namespace {

void ObserveWrite(const std::string& data) {
    if (WriteObserver) {
        WriteObserver(data);
    }
}

// Hands the system what it takes of n bytes now, in pieces of at most
// kTransferBufferSize, stopping at the first piece it does not take whole.
// Returns the count taken, or -1 when the port failed before taking a byte
// (a device that went away is closed). Never waits longer than a PortWrite.
std::int64_t TakeNow(const char* data, std::size_t n) {
    std::size_t done = 0;
    // An empty string still makes one write of 0 bytes.
    do {
        const std::size_t piece = std::min(n - done, kTransferBufferSize);
        const detail::TPortResult written = detail::PortWrite(ComPortHandle, data + done, piece);
        if (written.Gone()) {
            LoseDevice(written.error);
            return -1;
        }
        if (!written.Ok()) {
            return done > 0 ? static_cast<std::int64_t>(done) : -1;
        }
        const auto took = static_cast<std::size_t>(written.count);
        Line.Took(took);
        done += took;
        if (took < piece) {
            break;
        }
    } while (done < n);
    return static_cast<std::int64_t>(done);
}

// Waits until the system has taken all n bytes, or gives up once the line took
// none for the stall bound. On a line already stuck it tries once and does not
// wait: a caller that keeps writing is held up once, not once per write.
bool TakeAll(const char* data, std::size_t n) {
    std::size_t done = 0;
    if (Line.stuck) {
        const std::int64_t took = TakeNow(data, n);
        if (took < 0 || !PortIsOpen() || (took == 0 && n > 0)) {
            return false;
        }
        done = static_cast<std::size_t>(took);  // it moves again: wait as usual
        if (done == n) {
            return true;
        }
    }
    Line.StartWaiting();
    for (;;) {
        const std::int64_t took = TakeNow(data + done, n - done);
        if (took < 0 || !PortIsOpen()) {
            return false;
        }
        done += static_cast<std::size_t>(took);
        if (done == n) {
            return true;
        }
        if (Line.JudgeStuck()) {
            return false;
        }
    }
}

// How many bytes may go to the system now, so that its queue holds no more
// than kSystemQueueBound; any number while it is empty, so a write that finds
// it empty is never cut for the bound. Looks at the queue only when what was
// handed over since the last look leaves less room than `wanted`.
std::size_t QueueRoom(std::size_t wanted) {
    const auto room = [] {
        return Line.queued == 0 ? SIZE_MAX
                                : kSystemQueueBound - std::min(Line.queued, kSystemQueueBound);
    };
    if (room() >= wanted) {
        return room();
    }
    // A queue that cannot be read counts as empty (a failure's count is 0).
    Line.queued = static_cast<std::size_t>(detail::PortOutputQueued(ComPortHandle).count);
    return room();
}

// One pass at the owed bytes, as far as the line (and with `bounded` the
// queue bound) lets them; returns how many the line took. `held`: the bound
// kept bytes back.
std::size_t DrainOnce(bool bounded, bool& held) {
    held = false;
    if (Line.Owed() == 0 || !PortIsOpen()) {
        return 0;
    }
    std::size_t n = Line.Owed();
    if (bounded) {
        const std::size_t room = QueueRoom(n);
        held = room < n;
        n = std::min(n, room);
    }
    const Clock::duration waited = Clock::now() - Line.lastTaken;
    const std::int64_t took = n > 0 ? TakeNow(Line.owed.data() + Line.head, n) : 0;
    if (!PortIsOpen()) {
        return 0;  // gone: closing dropped what was owed
    }
    const std::size_t taken = took > 0 ? static_cast<std::size_t>(took) : 0;
    if (taken > 0) {
        Line.slowest = std::max(Line.slowest, waited);
    }
    Line.Drop(taken);
    if (Line.Owed() > 0) {
        Line.JudgeStuck();
    }
    return taken;
}

// Waits, as TakeAll does, until the line took every owed byte.
bool DrainAll() {
    bool held = false;
    if (Line.Owed() > 0 && Line.stuck) {
        DrainOnce(false, held);
    }
    while (Line.Owed() > 0 && PortIsOpen() && !Line.stuck) {
        DrainOnce(false, held);
    }
    return Line.Owed() == 0 && PortIsOpen();
}

// Send's write: one write when nothing is owed and the system's queue has room
// for all of it (or is empty); otherwise, and for what the system does not
// take, owed. Behind owed bytes data is only queued, so the order holds.
void SendOrOwe(const std::string& data) {
    ObserveWrite(data);
    if (!PortIsOpen()) {
        return;
    }
    if (Line.Owed() > 0 || QueueRoom(data.size()) < data.size()) {
        Line.Owe(data.data(), data.size());
        return;
    }
    const std::int64_t took = TakeNow(data.data(), data.size());
    if (!PortIsOpen()) {
        return;
    }
    // A plain failure that took nothing is retried with the rest.
    const std::size_t n = took > 0 ? static_cast<std::size_t>(took) : 0;
    if (n < data.size()) {
        Line.Owe(data.data() + n, data.size() - n);
    }
}

// Before a close, on a line not judged stuck: hands over the owed bytes as
// the line takes them and waits for the system's queue to run out, as long as
// the line keeps its pace (see kCloseStallBound). The owed bytes are the rest
// of the command in progress, so a line that moves, however slowly, finishes
// it instead of leaving the board a cut frame.
void FinishLine() {
    const auto start = Clock::now();
    const Clock::duration pause = Line.ClosePause();
    auto lastMove = start;
    std::size_t left = SIZE_MAX;
    while (!Line.stuck) {
        bool held = false;
        DrainOnce(true, held);
        if (!PortIsOpen()) {
            return;
        }
        Line.queued = static_cast<std::size_t>(detail::PortOutputQueued(ComPortHandle).count);
        const std::size_t now_left = Line.Owed() + Line.queued;
        if (now_left == 0) {
            return;
        }
        const auto now = Clock::now();
        if (now_left < left) {
            left = now_left;
            lastMove = now;
        }
        if (now - lastMove >= pause || now - start >= CloseFinishBoundValue) {
            return;
        }
        std::this_thread::sleep_for(detail::kCloseLookInterval);
    }
}

// Before a close. What the line did not take by then is dropped: the owed
// bytes here, and a queue the system still reports, so that the close never
// waits for a driver's own closing wait (30 s on a UART). A pseudo-terminal
// reports no queue and keeps all it took: its close never waits, and a flush
// would cut at any byte what its reader gets.
void SettleLine() {
    if (!Line.stuck) {
        FinishLine();
    }
    if (!PortIsOpen()) {
        return;
    }
    const detail::TPortResult queued = detail::PortOutputQueued(ComPortHandle);
    if (!queued.Ok() || queued.count > 0) {
        detail::PortDiscardOutput(ComPortHandle);
    }
}

}  // namespace

bool WriteComPort(const std::string& data) {
    if (!PortIsOpen()) {
        return false;
    }
    ObserveWrite(data);
    if (!PortIsOpen()) {
        return false;
    }
    // Bytes handed over before this write go first; a line that cannot take
    // them gets nothing of this one either.
    return DrainAll() && TakeAll(data.data(), data.size());
}

std::size_t ComBytesOwed() {
    return Line.Owed();
}

std::size_t ComOutputQueued() {
    if (!PortIsOpen()) {
        return 0;
    }
    // A queue that cannot be read counts as empty, as for the queue bound.
    const detail::TPortResult queued = detail::PortOutputQueued(ComPortHandle);
    return queued.Ok() ? static_cast<std::size_t>(queued.count) : 0;
}

bool ComPortStuck() {
    return Line.stuck;
}

bool ComBytesWaiting(std::int32_t& count) {
    count = 0;
    if (!PortIsOpen()) {
        return false;
    }
    const detail::TPortResult waiting = detail::PortBytesWaiting(ComPortHandle);
    if (!waiting.Ok()) {
        if (waiting.Gone()) {
            LoseDevice(waiting.error);
        }
        return false;
    }
    count = static_cast<std::int32_t>(std::max<std::int64_t>(waiting.count, 0));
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
        const detail::TPortResult got = detail::PortRead(ComPortHandle, ReadBuffer.data(), pass);
        if (got.Gone()) {
            LoseDevice(got.error);
            return false;
        }
        if (!got.Ok() || static_cast<std::size_t>(got.count) != pass) {
            return false;
        }
        incoming.append(ReadBuffer.data(), pass);
        left -= pass;
    }
    data = std::move(incoming);
    return true;
}

std::string ListComPorts(std::vector<TComPortRefusal>& refused) {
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

bool ComPortOverridden() {
    return !PortOverride.empty();
}

void SetComWriteObserver(ComWriteObserver observer) {
    WriteObserver = std::move(observer);
}

TSimple232::TSimple232()
    : FTimer(std::make_unique<TPollTimer>(kPollIntervalMs, [this] { TimerTick(); })),
      FDrainTimer(std::make_unique<TOneShotTimer>([this] { DrainOwed(); })) {}

TSimple232::~TSimple232() {
    FTimer.reset();
    FDrainTimer.reset();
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
    const bool closed = CloseComPort();
    Review();
    return closed;
}

bool TSimple232::IsOpen() const {
    return PortIsOpen();
}

bool TSimple232::Owing() const {
    return ComBytesOwed() > 0;
}

std::size_t TSimple232::Owed() const {
    return ComBytesOwed();
}

std::size_t TSimple232::OutputQueued() const {
    return ComOutputQueued();
}

const TPortError& TSimple232::Error() const {
    return ComPortError();
}

bool TSimple232::Stuck() const {
    return ComPortStuck();
}

void TSimple232::Send(const std::string& data) {
    if (!IsOpen()) {
        return;
    }
    const bool owed = Owing();
    SendOrOwe(data);
    if (!owed && Owing()) {
        FDrainTimer->Start(kDrainRetryMs);
    }
    Review();
}

void TSimple232::DrainOwed() {
    bool held = false;
    if (Owing() && (DrainOnce(true, held) > 0 || held) && Owing()) {
        FDrainTimer->Start(kDrainRetryMs);
    }
    Review();
}

void TSimple232::Review() {
    // Each handler may send again; every look is fresh.
    if (ComPortStuck() != FStuckShown) {
        FStuckShown = !FStuckShown;
        if (OnStuckChange) {
            OnStuckChange(*this, FStuckShown);
        }
    }
    // Whichever write took the last owed byte, this object tells it.
    const bool taken = FOwingShown && !Owing() && IsOpen();
    FOwingShown = Owing();
    if (taken && OnOwedTaken) {
        OnOwedTaken(*this);
    }
}

void TSimple232::TimerTick() {
    if (IsOpen()) {
        DrainOwed();
        std::string data;
        if (ReadComPort(data) && !data.empty() && OnReceive) {
            OnReceive(*this, data);
        }
    }
    Review();  // also a port the poll found gone is no longer stuck
}

namespace detail {

void SetWriteStallTimeout(std::chrono::milliseconds timeout) {
    WriteStallTimeoutValue = timeout;
}

std::chrono::milliseconds WriteStallTimeout() {
    return WriteStallTimeoutValue;
}

void SetCloseBounds(std::chrono::milliseconds stall, std::chrono::milliseconds finish) {
    CloseStallBoundValue = stall;
    CloseFinishBoundValue = finish;
}

}  // namespace detail
}  // namespace zarn
