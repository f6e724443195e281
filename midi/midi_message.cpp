// SPDX-License-Identifier: MIT
#include "midi/midi_message.h"

namespace zarn {

namespace {

// Turns MIDI bytes into channel messages and back. Feed reads a stream byte by byte and keeps the
// status and the data bytes so far in the decoder, so a message cut between two calls is finished
// by the second. The encoders take their status byte from StatusOf and mask the data to 7 bits.
// DataBytes serves both Feed and ShortMessageBytes, so the two agree on how long a channel message
// is.
constexpr std::uint8_t kStatusBit = 0x80;
constexpr std::uint8_t kNoteOffStatus = 0x80;
constexpr std::uint8_t kNoteOnStatus = 0x90;
constexpr std::uint8_t kControlChangeStatus = 0xB0;
constexpr std::uint8_t kProgramChangeStatus = 0xC0;
constexpr std::uint8_t kChannelPressureStatus = 0xD0;
constexpr std::uint8_t kSystemStatus = 0xF0;
constexpr std::uint8_t kFirstRealTime = 0xF8;
constexpr std::uint8_t kDataMask = 0x7F;
constexpr std::uint8_t kChannelMask = 0x0F;

// The data bytes a channel message carries.
int DataBytes(std::uint8_t status) {
    // Holds only for 0x80 to 0xEF; both callers sort out 0xF0 and above first. 0xC5 gives kind
    // 0xC0 and so 1, 0x95 gives 2.
    const std::uint8_t kind = status & 0xF0;
    return kind == kProgramChangeStatus || kind == kChannelPressureStatus ? 1 : 2;
}

}  // namespace

std::vector<TMidiMessage> TMidiDecoder::Feed(std::string_view bytes) {
    std::vector<TMidiMessage> out;
    for (const char c : bytes) {
        // char may be signed: without the cast 0x90 could be negative and fail the comparisons
        // below.
        const auto b = static_cast<std::uint8_t>(c);
        // Tested before the status bit, which these bytes also have set: further down they would
        // end the running status and lose a half-read message.
        if (b >= kFirstRealTime) {
            continue;  // clock, start, stop, active sensing: between any two bytes
        }
        if (b & kStatusBit) {
            // A channel status starts a message; SysEx and the system common
            // messages end the running status, and their data bytes are
            // dropped as strays below.
            FStatus = b < kSystemStatus ? b : 0;
            FHave = 0;
            continue;
        }
        if (FStatus == 0) {
            continue;
        }
        // FHave is 0 or 1 here, as it goes back to 0 once the message is full. The bytes 90 3C 40
        // 3E 00 give a note-on for 60 with velocity 64, then, on the running status, a note-off
        // for 62.
        FData[FHave++] = b;
        if (FHave < DataBytes(FStatus)) {
            continue;
        }
        FHave = 0;  // the running status stays for the next message
        const int channel = FStatus & kChannelMask;
        switch (FStatus & 0xF0) {
            case kNoteOffStatus:
                out.push_back({TMidiKind::NoteOff, channel, FData[0], FData[1]});
                break;
            case kNoteOnStatus:
                out.push_back({FData[1] == 0 ? TMidiKind::NoteOff : TMidiKind::NoteOn, channel,
                               FData[0], FData[1]});
                break;
            case kControlChangeStatus:
                out.push_back({TMidiKind::ControlChange, channel, FData[0], FData[1]});
                break;
            default:
                break;  // aftertouch, program change, pitch bend: not read
        }
    }
    return out;
}

void TMidiDecoder::Reset() {
    FStatus = 0;
    FHave = 0;
}

namespace {

std::uint8_t StatusOf(const TMidiMessage& m) {
    const std::uint8_t kind = m.kind == TMidiKind::NoteOff  ? kNoteOffStatus
                              : m.kind == TMidiKind::NoteOn ? kNoteOnStatus
                                                            : kControlChangeStatus;
    return static_cast<std::uint8_t>(kind | (m.channel & kChannelMask));
}

}  // namespace

std::string EncodeMessage(const TMidiMessage& message) {
    // The mask keeps bit 7 clear, so no data byte reads as a status. It wraps rather than clamps:
    // 128 becomes 0.
    return {static_cast<char>(StatusOf(message)), static_cast<char>(message.number & kDataMask),
            static_cast<char>(message.value & kDataMask)};
}

std::string ShortMessageBytes(std::uint32_t packed) {
    const auto status = static_cast<std::uint8_t>(packed & 0xFF);
    std::size_t length = 0;
    if (status < kStatusBit) {
        length = 0;
    } else if (status < kSystemStatus) {
        length = 1 + static_cast<std::size_t>(DataBytes(status));
    } else if (status == 0xF1 || status == 0xF3) {  // time code quarter frame, song select
        length = 2;
    } else if (status == 0xF2) {  // song position
        length = 3;
    } else {
        length = 1;
    }
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i) {
        // Low byte first: 0x00403C90 gives 90 3C 40.
        bytes += static_cast<char>((packed >> (8 * i)) & 0xFF);
    }
    return bytes;
}

std::uint32_t PackShortMessage(const TMidiMessage& message) {
    return static_cast<std::uint32_t>(StatusOf(message)) |
           static_cast<std::uint32_t>(message.number & kDataMask) << 8 |
           static_cast<std::uint32_t>(message.value & kDataMask) << 16;
}

}  // namespace zarn
