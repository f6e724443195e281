// SPDX-License-Identifier: MIT
#include "board/fpga_zarn.h"

#include "codec/codec_interface.h"

namespace zarn {

namespace {

// Builds the board's command frames and sends them through the base class's framing and escaping.
// A frame holds the device address, a command byte, a 16-bit operand and any data words, between
// StartFrame and EndFrame. InitCodecs sends bare codec runs instead. InitCodecs and SetMute open
// their own command scope; the burst calls and WriteParameter do not, so a caller that needs their
// writes kept together opens one around them.
constexpr char kCmdWrite = '\x00';
constexpr char kCmdMute = '\x02';
constexpr std::uint16_t kParameterValueAddress = 0x2000;
constexpr std::uint16_t kParameterLoadAddress = 0x2020;
constexpr std::uint32_t kParameterLoadFlag = 0x00000100;

// Device address, command, then a 16-bit operand high byte first.
std::string CommandHeader(std::uint8_t address, char command, std::uint16_t operand) {
    std::string s;
    s.push_back(static_cast<char>(address));
    s.push_back(command);
    s.push_back(static_cast<char>(operand >> 8));
    s.push_back(static_cast<char>(operand & 0xFFU));
    return s;
}

}  // namespace

void TFPGAZarn::InitCodecs() {
    // One scope over both runs, so a waiting set-up is replaced as a whole and never by halves.
    const TCommandScope command(FLink, TCommandKind::Codecs);
    std::string states;
    BuildCodec0Setup(states);
    SendCodecSequence(states);
    BuildCodec1Setup(states);
    SendCodecSequence(states);
}

void TFPGAZarn::SetMute(bool muted) {
    const TCommandScope command(FLink, TCommandKind::Mute);
    StartFrame();
    SendPayload(CommandHeader(FAddress, kCmdMute, muted ? 0x0001 : 0x0000));
    EndFrame();
}

void TFPGAZarn::BeginWrite(std::uint16_t address) {
    StartFrame();
    SendPayload(CommandHeader(FAddress, kCmdWrite, address));
}

void TFPGAZarn::WriteWord(std::uint32_t value) {
    std::string s;
    // Low byte first, unlike the header's operand.
    AppendDWord(s, value);
    SendPayload(s);
}

void TFPGAZarn::EndWrite() {
    EndFrame();
}

void TFPGAZarn::WriteParameter(std::uint8_t index, std::uint32_t value) {
    // Each frame's header and word travel as one payload: three writes a frame.
    std::string value_frame = CommandHeader(FAddress, kCmdWrite, kParameterValueAddress);
    AppendDWord(value_frame, value);
    StartFrame();
    SendPayload(value_frame);
    EndFrame();

    std::string load_frame = CommandHeader(FAddress, kCmdWrite, kParameterLoadAddress);
    // Index 5 gives 0x105, sent as 05 01 00 00.
    AppendDWord(load_frame, kParameterLoadFlag | index);
    StartFrame();
    SendPayload(load_frame);
    EndFrame();
}

}  // namespace zarn
