// SPDX-License-Identifier: MIT
// MIDI on the wire: a controller's bytes as they came (running status,
// real-time bytes between a message's bytes, SysEx) to the channel messages the
// program acts on, and the messages it sends back as bytes. Pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

// The channel messages the program reads; every other one is skipped.
enum class TMidiKind { NoteOff, NoteOn, ControlChange };

struct TMidiMessage {
    TMidiKind kind = TMidiKind::ControlChange;
    int channel = 0;  // 0-15: channel 1 is 0
    int number = 0;   // the note or the controller, 0-127
    int value = 0;    // the velocity or the controller's value, 0-127
    bool operator==(const TMidiMessage&) const = default;
};

// Keeps the running status and a message cut between two reads. A note-on
// with velocity 0 comes out as a note-off, as MIDI means it.
class TMidiDecoder {
  public:
    std::vector<TMidiMessage> Feed(std::string_view bytes);
    // A new connection: no running status, no half message.
    void Reset();

  private:
    std::uint8_t FStatus = 0;  // the running status; 0 for none (or skipping)
    std::uint8_t FData[2] = {};
    int FHave = 0;  // data bytes of the current message so far
};

// Three bytes, status first (no running status: each write stands alone).
std::string EncodeMessage(const TMidiMessage& message);

// WinMM's packed short message (status in the low byte, then the two data
// bytes) as bytes for the decoder: as many as its status has; none for a
// packed word that holds no status.
std::string ShortMessageBytes(std::uint32_t packed);
std::uint32_t PackShortMessage(const TMidiMessage& message);

}  // namespace zarn
