// SPDX-License-Identifier: MIT
// Faults found in the byte stream or in the commands it carries, and the capped
// list of them that the simulator keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zarn::sim {

enum class ErrorKind {
    // Stream grammar.
    StrayBytes,       // bytes between frames and codec runs
    BadEscape,        // 0x1B followed by a byte that starts nothing here
    EndWithoutStart,  // 1B 01 outside a frame
    EmptyRun,         // 1B 04: a codec run without line states
    TruncatedMarker,  // the stream ends after a lone 0x1B
    EmptyFrame,       // a frame without even a device address
    UnknownAddress,   // a frame for a device the board does not have
    FrameNotClosed,   // a frame still open at the next marker or at the end
    FrameTooLong,     // payload above the decoder's cap
    RunNotEnded,      // a codec run without its closing 0x04
    BadLineState,     // a byte in a codec run that is not 0x80-0x8F
    RunTooLong,       // a codec run above the decoder's cap
    // Processor commands.
    TruncatedCommand,
    UnknownCommand,
    BadBurstLength,
    AddressOverflow,
    BadMuteValue,
    TrailingBytes,
    // Codec control port.
    CodecBitCount,
};

const char* ErrorKindName(ErrorKind kind);

struct SimError {
    std::uint64_t offset = 0;  // first byte of the offending sequence, from the stream start
    ErrorKind kind = ErrorKind::StrayBytes;
    std::string message;
};

// Keeps the first errors and counts the rest, so a garbage stream cannot grow it.
class ErrorLog {
  public:
    static constexpr std::size_t kDefaultKeep = 1000;

    explicit ErrorLog(std::size_t keep = kDefaultKeep) : keep_(keep) {}

    void Add(const SimError& error);
    const std::vector<SimError>& Kept() const { return kept_; }
    std::uint64_t Total() const { return total_; }
    std::uint64_t Dropped() const { return total_ - kept_.size(); }
    std::size_t Capacity() const { return keep_; }

  private:
    std::size_t keep_;
    std::vector<SimError> kept_;
    std::uint64_t total_ = 0;
};

}  // namespace zarn::sim
