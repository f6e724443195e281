// SPDX-License-Identifier: MIT
// libFuzzer target: the board simulator's stream decoder on any bytes, its
// frames and codec runs fed on into the board model.
//
// Input: one control byte, then the stream. The control byte picks the piece
// size of the second, chunked decoding and, when its top bit is set, small
// caps on payload and run length so that the "too long" paths are reached.
//
// Besides crashes, leaks and undefined behaviour (the sanitizers), it stops on
// any broken promise of the decoder: chunks of any size give the same events;
// an event's raw bytes are exactly the stream between its offsets, and its
// payload or line states follow from them; every offset lies inside the
// stream; buffered memory stays within BufferBound().
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "sim/board_model.h"
#include "sim/error_log.h"
#include "sim/stream_decoder.h"

namespace {

using zarn::sim::BoardModel;
using zarn::sim::DecodedFrame;
using zarn::sim::DecodedRun;
using zarn::sim::DecoderSink;
using zarn::sim::ErrorLog;
using zarn::sim::SimError;
using zarn::sim::StreamDecoder;

constexpr std::uint8_t kSmallCapsFlag = 0x80;
constexpr std::uint8_t kCapMask = 0x1F;
constexpr std::size_t kSmallestCap = 1;
constexpr std::uint8_t kPieceMask = 0x3F;
constexpr std::uint8_t kEscape = 0x1B;

[[noreturn]] void Broken(const char* what) {
    std::fprintf(stderr, "stream decoder: %s\n", what);
    std::abort();
}

void Require(bool ok, const char* what) {
    if (!ok) {
        Broken(what);
    }
}

// 1B 00 ... 1B 01 with the doubled escapes undone, markers left off.
std::string Unescape(std::string_view body) {
    std::string out;
    for (std::size_t i = 0; i < body.size(); ++i) {
        out.push_back(body[i]);
        if (static_cast<std::uint8_t>(body[i]) == kEscape) {
            ++i;  // the second byte of a doubled escape
        }
    }
    return out;
}

class CheckingSink : public DecoderSink {
  public:
    CheckingSink(std::string_view stream, BoardModel* model) : stream_(stream), model_(model) {}

    void OnFrame(const DecodedFrame& frame) override {
        CheckSpan(frame.offset, frame.end, frame.raw);
        Require(frame.raw.size() >= 5, "a frame shorter than its markers and address");
        const std::string payload = Unescape(frame.raw.substr(2, frame.raw.size() - 4));
        Require(!payload.empty() && static_cast<std::uint8_t>(payload[0]) == frame.address,
                "frame address differs from its first payload byte");
        Require(frame.command == std::string_view(payload).substr(1),
                "frame command differs from its unescaped raw bytes");
        events_ += "F" + std::to_string(frame.offset) + ":" + std::to_string(frame.end) + ":" +
                   std::string(frame.command) + "|";
        if (model_ != nullptr) {
            model_->ApplyFrame(frame.offset, frame.command);
        }
    }

    void OnCodecRun(const DecodedRun& run) override {
        CheckSpan(run.offset, run.end, run.raw);
        Require(run.raw.size() == run.states.size() + 2, "run raw bytes do not match its states");
        for (std::size_t i = 0; i < run.states.size(); ++i) {
            const auto raw = static_cast<std::uint8_t>(run.raw[i + 1]);
            Require(
                (raw & 0xF0) == 0x80 && (raw & 0x0F) == static_cast<std::uint8_t>(run.states[i]),
                "run state differs from its raw byte");
        }
        events_ += "R" + std::to_string(run.offset) + ":" + std::to_string(run.end) + ":" +
                   std::string(run.states) + "|";
        if (model_ != nullptr) {
            model_->PlayCodecRun(run.offset, run.states);
        }
    }

    void OnError(const SimError& error, std::uint64_t at) override {
        Require(error.offset < stream_.size(), "error offset outside the stream");
        Require(at <= stream_.size() && error.offset < at, "error position out of order");
        Require(!error.message.empty(), "error without a message");
        log_.Add(error);
        events_ += "E" + std::to_string(error.offset) + ":" + std::to_string(at) + ":" +
                   std::to_string(static_cast<int>(error.kind)) + ":" + error.message + "|";
    }

    const std::string& Events() const { return events_; }
    const ErrorLog& Log() const { return log_; }

  private:
    void CheckSpan(std::uint64_t offset, std::uint64_t end, std::string_view raw) {
        Require(offset < end && end <= stream_.size(), "event outside the stream");
        Require(stream_.substr(offset, end - offset) == raw, "raw bytes differ from the stream");
    }

    std::string_view stream_;
    BoardModel* model_;
    ErrorLog log_;
    std::string events_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::uint8_t control = data[0];
    const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
    std::size_t maxPayload = StreamDecoder::kMaxPayload;
    std::size_t maxStates = StreamDecoder::kMaxStates;
    if ((control & kSmallCapsFlag) != 0) {
        maxPayload = kSmallestCap + (control & kCapMask);
        maxStates = kSmallestCap + ((control >> 1) & kCapMask);
    }
    const std::size_t piece = 1 + (control & kPieceMask);

    BoardModel model;
    CheckingSink whole(stream, &model);
    {
        StreamDecoder decoder(whole, StreamDecoder::kDeviceAddress, maxPayload, maxStates);
        decoder.Feed(stream);
        Require(decoder.Position() == stream.size(), "position differs from the bytes fed");
        Require(decoder.BufferedBytes() <= decoder.BufferBound(), "buffers above their bound");
        decoder.Finish();
    }
    Require(whole.Log().Kept().size() <= whole.Log().Capacity(), "error log above its capacity");

    CheckingSink chunked(stream, nullptr);
    {
        StreamDecoder decoder(chunked, StreamDecoder::kDeviceAddress, maxPayload, maxStates);
        for (std::size_t i = 0; i < stream.size(); i += piece) {
            decoder.Feed(stream.substr(i, piece));
            Require(decoder.BufferedBytes() <= decoder.BufferBound(), "buffers above their bound");
        }
        decoder.Finish();
    }
    Require(chunked.Events() == whole.Events(), "events depend on how the stream is cut");
    return 0;
}
