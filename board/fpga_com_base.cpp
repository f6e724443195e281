#include "fpga_com_base.h"

#include "simple232.h"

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

TFPGACOMBase::TFPGACOMBase() : FPort(std::make_unique<TSimple232>()) {}

TFPGACOMBase::~TFPGACOMBase() = default;

bool TFPGACOMBase::Connect(std::uint8_t port) {
    if (FPort->IsOpen()) {
        FPort->Close();
        FConnected = false;  // closed on purpose: nothing was lost
    }
    if (!FPort->Open(port, LinkBaudRate)) {
        return false;  // a port lost before stays lost
    }
    FConnected = true;
    FConnectedPort = port;
    return true;
}

bool TFPGACOMBase::PortLost() const {
    return FConnected && !FPort->IsOpen();
}

void TFPGACOMBase::Send(const std::string& data) {
    if (FPort->IsOpen()) {
        FBytesSent += data.size();
    }
    FPort->Send(data);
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
