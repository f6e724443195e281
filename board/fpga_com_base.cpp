// SPDX-License-Identifier: MIT
#include "board/fpga_com_base.h"

#include <algorithm>

#include "serial/simple232.h"

namespace zarn {

namespace {

constexpr char kCodecRunEnd = '\x04';
constexpr unsigned kCodecStateFlag = 0x80;
constexpr unsigned kCodecStateMask = 0x0F;

}  // namespace

void AppendDWord(std::string& s, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        s.push_back(static_cast<char>((value >> shift) & 0xFFU));
    }
}

TFPGACOMBase::TFPGACOMBase() : FPort(std::make_unique<TSimple232>()) {
    FPort->OnStuckChange = [this](TSimple232&, bool stuck) {
        if (OnStuckChange) {
            OnStuckChange(stuck);
        }
    };
    FPort->OnOwedTaken = [this](TSimple232&) { SendWaiting(); };
}

TFPGACOMBase::~TFPGACOMBase() = default;

bool TFPGACOMBase::Connect(std::uint8_t port) {
    if (FPort->IsOpen()) {
        FPort->Close();
        FConnected = false;  // closed on purpose: nothing was lost
    }
    // What waited was meant for the old line; whoever connects sets the board up.
    FWaiting.clear();
    FHoldingCommand = false;
    if (!FPort->Open(port, LinkBaudRate)) {
        return false;  // a port lost before stays lost
    }
    FConnected = true;
    FConnectedPort = port;
    return true;
}

bool TFPGACOMBase::Connected() const {
    return FConnected && FPort->IsOpen();
}

bool TFPGACOMBase::PortLost() const {
    return FConnected && !FPort->IsOpen();
}

bool TFPGACOMBase::Stuck() const {
    return FPort->Stuck();
}

const TPortError& TFPGACOMBase::Error() const {
    return FPort->Error();
}

bool TFPGACOMBase::LineSet() const {
    return FPort->LineSet();
}

bool TFPGACOMBase::Drained() const {
    // The queue last: asking it is a call into the system.
    return BytesHeld() == 0 && FPort->OutputQueued() == 0;
}

std::size_t TFPGACOMBase::BytesHeld() const {
    std::size_t held = FPort->Owed();
    for (const TWaitingCommand& c : FWaiting) {
        for (const std::string& w : c.writes) {
            held += w.size();
        }
    }
    return held;
}

bool TFPGACOMBase::MustWait() const {
    return FPort->IsOpen() && (FPort->Owing() || !FWaiting.empty());
}

void TFPGACOMBase::BeginCommand(TCommandKind kind) {
    if (FCommandDepth++ > 0 || !MustWait()) {
        return;  // nested, or it goes out as it is made
    }
    if (kind != TCommandKind::Other) {
        std::erase_if(FWaiting, [kind](const TWaitingCommand& c) { return c.kind == kind; });
    }
    FWaiting.push_back({kind, {}});
    FHoldingCommand = true;
}

void TFPGACOMBase::EndCommand() {
    if (FCommandDepth > 0 && --FCommandDepth == 0) {
        FHoldingCommand = false;
        SendWaiting();
    }
}

void TFPGACOMBase::Send(const std::string& data) {
    if (FHoldingCommand) {
        FWaiting.back().writes.push_back(data);
    } else if (FCommandDepth == 0 && MustWait()) {
        FWaiting.push_back({TCommandKind::Other, {data}});
        SendWaiting();
    } else {
        // Outside a command, or in one that has begun to go out: it finishes.
        HandOver(data);
    }
}

void TFPGACOMBase::HandOver(const std::string& data) {
    if (FPort->IsOpen()) {
        FBytesSent += data.size();
    }
    FPort->Send(data);
}

void TFPGACOMBase::SendWaiting() {
    // Never inside a command being made: that one must not be overtaken.
    while (FCommandDepth == 0 && !FWaiting.empty() && FPort->IsOpen() && !FPort->Owing()) {
        const TWaitingCommand next = std::move(FWaiting.front());
        FWaiting.pop_front();
        for (const std::string& w : next.writes) {
            HandOver(w);
        }
    }
}

TFPGADevice::TFPGADevice(TFPGACOMBase& link) : FLink(link) {}

TFPGADevice::~TFPGADevice() = default;

void TFPGADevice::SetAddress(std::uint8_t a) {
    if (FAddress == 0) {
        FAddress = a;
    }
}

void TFPGADevice::SendPayload(const std::string& data) {
    std::string out;
    out.reserve(data.size() * 2);
    for (char c : data) {
        out.push_back(c);
        if (c == kEscapeByte) {
            out.push_back(kEscapeByte);
        }
    }
    // An empty payload still goes out as an empty write.
    FLink.Send(out);
}

void TFPGADevice::StartFrame() {
    FLink.Send(FrameStartSeq);
}

void TFPGADevice::EndFrame() {
    FLink.Send(FrameEndSeq);
}

void TFPGADevice::SendCodecSequence(const std::string& states) {
    if (states.empty()) {
        return;
    }
    std::string run;
    run.reserve(states.size() + 2);
    run.push_back(kEscapeByte);
    for (char state : states) {
        run.push_back(static_cast<char>(kCodecStateFlag |
                                        (static_cast<unsigned char>(state) & kCodecStateMask)));
    }
    run.push_back(kCodecRunEnd);
    FLink.Send(run);
}

}  // namespace zarn
