// SPDX-License-Identifier: MIT
// Decodes the byte stream of the board link: escaped, addressed frames and runs
// of codec line states. Incremental: chunks of any size give the same events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sim/error_log.h"

namespace zarn::sim {

struct DecodedFrame {
    std::uint64_t offset = 0;  // of its 1B 00
    std::uint64_t end = 0;     // one past its 1B 01
    std::uint8_t address = 0;
    std::string_view command;  // unescaped payload after the address byte
    std::string_view raw;      // the bytes as they came, markers included
};

struct DecodedRun {
    std::uint64_t offset = 0;  // of its 0x1B
    std::uint64_t end = 0;     // one past its 0x04
    std::string_view states;   // line states 0-15, one per byte
    std::string_view raw;
};

class DecoderSink {
  public:
    virtual ~DecoderSink() = default;
    virtual void OnFrame(const DecodedFrame& frame) = 0;
    virtual void OnCodecRun(const DecodedRun& run) = 0;
    // `at` is the stream position just past the byte that revealed the fault.
    virtual void OnError(const SimError& error, std::uint64_t at) = 0;
};

class StreamDecoder {
  public:
    static constexpr std::uint8_t kEscape = 0x1B;
    static constexpr std::uint8_t kFrameStart = 0x00;
    static constexpr std::uint8_t kFrameEnd = 0x01;
    static constexpr std::uint8_t kRunEnd = 0x04;
    static constexpr std::uint8_t kDeviceAddress = 0xF1;
    static constexpr std::size_t kMaxPayload = 64 * 1024;
    static constexpr std::size_t kMaxStates = 64 * 1024;

    explicit StreamDecoder(DecoderSink& sink, std::uint8_t address = kDeviceAddress,
                           std::size_t max_payload = kMaxPayload,
                           std::size_t max_states = kMaxStates);

    void Feed(std::string_view bytes);
    // End of input: reports whatever is left open.
    void Finish();

    std::uint64_t Position() const { return pos_; }
    // Memory held for the frame or run being decoded; bounded by the caps.
    std::size_t BufferedBytes() const;
    std::size_t BufferBound() const;

  private:
    enum class State {
        Idle,     // between frames and runs
        IdleEsc,  // after a 0x1B there
        Skip,     // after a fault: waiting for the next 1B 00 or 1B 8x
        SkipEsc,
        FrameBody,
        FrameEsc,
        Run,
    };

    void Step(std::uint8_t b);
    void AfterEscape(std::uint8_t b);
    void BeginFrame(std::uint64_t at);
    void AppendPayload(std::uint8_t b);
    void EndFrame();
    void BeginRun(std::uint64_t at, std::uint8_t first);
    void AppendState(std::uint8_t b);
    void EndRun();
    void Fault(std::uint64_t offset, ErrorKind kind, std::string message);
    void Drop();

    DecoderSink& sink_;
    std::uint8_t address_;
    std::size_t maxPayload_;
    std::size_t maxStates_;
    State state_ = State::Idle;
    std::uint64_t pos_ = 0;  // offset of the byte being decoded
    bool finishing_ = false;
    std::uint64_t start_ = 0;  // offset of the open frame or run
    std::string payload_;      // unescaped frame payload, or line states of a run
    std::string raw_;
};

}  // namespace zarn::sim
