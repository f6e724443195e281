// SPDX-License-Identifier: MIT
#include "sim/stream_decoder.h"

#include <algorithm>
#include <utility>

#include "sim/text_util.h"

namespace zarn::sim {

namespace {

// Splits a byte stream into addressed frames and codec runs with a state machine that takes one
// byte at a time. Feed() passes each byte to Step(), which collects decoded content in payload_
// and the bytes as received in raw_; EndFrame() and EndRun() hand both to the sink. Broken input
// is reported to the sink through Fault(), and decoding carries on. The progress lives in the
// members, so a frame may span several Feed() calls, and Finish() reports what the last one left
// open.
bool IsLineState(std::uint8_t b) {
    return (b & 0xF0) == 0x80;
}

unsigned long long U(std::uint64_t v) {
    return static_cast<unsigned long long>(v);
}

}  // namespace

StreamDecoder::StreamDecoder(DecoderSink& sink, std::uint8_t address, std::size_t max_payload,
                             std::size_t max_states)
    : sink_(sink), address_(address), maxPayload_(max_payload), maxStates_(max_states) {}

void StreamDecoder::Feed(std::string_view bytes) {
    for (char c : bytes) {
        // Step() sees pos_ as the offset of the current byte, so in the states after an escape
        // pos_ - 1 is the offset of that 0x1B.
        Step(static_cast<std::uint8_t>(c));
        ++pos_;
    }
}

void StreamDecoder::Finish() {
    finishing_ = true;
    switch (state_) {
        case State::IdleEsc:
            Fault(pos_ - 1, ErrorKind::TruncatedMarker, "stream ends after a lone 0x1B");
            break;
        case State::FrameBody:
        case State::FrameEsc:
            Fault(start_, ErrorKind::FrameNotClosed, "frame not closed at the end of the stream");
            break;
        case State::Run:
            Fault(start_, ErrorKind::RunNotEnded,
                  "codec run not ended by 0x04 at the end of the stream");
            break;
        case State::Idle:
        // Skipping needs no report here: the fault that started it has already gone to the sink.
        case State::Skip:
        case State::SkipEsc:
            break;
    }
    Drop();
    state_ = State::Idle;
    finishing_ = false;
}

std::size_t StreamDecoder::BufferedBytes() const {
    return payload_.capacity() + raw_.capacity();
}

std::size_t StreamDecoder::BufferBound() const {
    // Geometric growth may double a buffer once past its largest content; raw
    // holds at most two bytes per payload byte plus the markers.
    // An empty string may already hold a small inline buffer of its own.
    static const std::size_t kEmptyCapacity = std::string().capacity();
    // With both caps at 65536, payload is 65537 and the bound is 131074 + 262164 = 393238 bytes
    // plus the two inline buffers.
    std::size_t payload = std::max(maxPayload_, maxStates_) + 1;
    return 2 * payload + 2 * (2 * payload + 8) + 2 * kEmptyCapacity;
}

void StreamDecoder::Step(std::uint8_t b) {
    switch (state_) {
        case State::Idle:
            if (b == kEscape) {
                state_ = State::IdleEsc;
            } else {
                Fault(pos_, ErrorKind::StrayBytes,
                      Printf("byte 0x%02X outside any frame or codec run; skipping to the next "
                             "marker",
                             b));
                state_ = State::Skip;
            }
            break;
        case State::IdleEsc:
            AfterEscape(b);
            break;
        case State::Skip:
            if (b == kEscape) {
                state_ = State::SkipEsc;
            }
            break;
        case State::SkipEsc:
            // Pairs are kept together so that an escaped 0x1B in a dropped frame
            // is not read as a marker; only a new start ends the skipping.
            if (b == kFrameStart) {
                BeginFrame(pos_ - 1);
            } else if (IsLineState(b)) {
                BeginRun(pos_ - 1, b);
            } else if (b == kFrameEnd) {
                // An end marker also stops the skipping. It raises no EndWithoutStart as
                // AfterEscape() would, because the fault that began the skip is already reported.
                state_ = State::Idle;
            } else {
                state_ = State::Skip;
            }
            break;
        case State::FrameBody:
            if (b == kEscape) {
                raw_ += static_cast<char>(b);
                state_ = State::FrameEsc;
            } else {
                AppendPayload(b);
            }
            break;
        case State::FrameEsc:
            if (b == kEscape) {
                // Set before AppendPayload(), which may switch to Skip at the cap. The first 0x1B
                // is already in raw_, so 1B 1B adds two bytes there and one to payload_.
                state_ = State::FrameBody;
                AppendPayload(b);
            } else if (b == kFrameEnd) {
                raw_ += static_cast<char>(b);
                EndFrame();
            } else if (b == kFrameStart) {
                // Reported before BeginFrame() overwrites start_, which still names the unclosed
                // frame. The new marker is honoured, so a lost end marker does not cost the next
                // frame as well.
                Fault(start_, ErrorKind::FrameNotClosed,
                      Printf("frame not closed before the frame start at byte %llu", U(pos_ - 1)));
                BeginFrame(pos_ - 1);
            } else if (IsLineState(b)) {
                Fault(start_, ErrorKind::FrameNotClosed,
                      Printf("frame not closed before the codec run at byte %llu", U(pos_ - 1)));
                BeginRun(pos_ - 1, b);
            } else {
                Fault(pos_ - 1, ErrorKind::BadEscape,
                      Printf("sequence 1B %02X inside the frame from byte %llu; frame dropped", b,
                             U(start_)));
                Drop();
                state_ = State::Skip;
            }
            break;
        case State::Run:
            if (IsLineState(b)) {
                AppendState(b);
            } else if (b == kRunEnd) {
                raw_ += static_cast<char>(b);
                EndRun();
            } else if (b == kEscape) {
                Fault(start_, ErrorKind::RunNotEnded,
                      Printf("codec run not ended by 0x04 before byte %llu; run dropped", U(pos_)));
                Drop();
                // This 0x1B may open the next marker, so the state is IdleEsc rather than Skip: 1B
                // 83 1B 00 drops the run and begins a frame at the second 1B.
                state_ = State::IdleEsc;
            } else {
                Fault(pos_, ErrorKind::BadLineState,
                      Printf("byte 0x%02X in the codec run from byte %llu is not a line state; "
                             "run dropped",
                             b, U(start_)));
                Drop();
                state_ = State::Skip;
            }
            break;
    }
}

void StreamDecoder::AfterEscape(std::uint8_t b) {
    const std::uint64_t at = pos_ - 1;
    if (b == kFrameStart) {
        BeginFrame(at);
    } else if (IsLineState(b)) {
        BeginRun(at, b);
    } else if (b == kFrameEnd) {
        Fault(at, ErrorKind::EndWithoutStart, "frame end 1B 01 without a frame start");
        state_ = State::Idle;
    } else if (b == kRunEnd) {
        Fault(at, ErrorKind::EmptyRun, "codec run without line states (1B 04)");
        state_ = State::Idle;
    } else {
        Fault(at, ErrorKind::BadEscape,
              Printf("sequence 1B %02X outside a frame; skipping to the next marker", b));
        state_ = State::Skip;
    }
}

void StreamDecoder::BeginFrame(std::uint64_t at) {
    Drop();
    start_ = at;
    raw_.push_back(static_cast<char>(kEscape));
    raw_.push_back(static_cast<char>(kFrameStart));
    state_ = State::FrameBody;
}

void StreamDecoder::AppendPayload(std::uint8_t b) {
    // The address byte counts towards the cap, so a cap of 4 allows 3 command bytes. The check
    // comes before the append, so payload_ never exceeds the cap.
    if (payload_.size() >= maxPayload_) {
        Fault(start_, ErrorKind::FrameTooLong,
              Printf("frame payload longer than %zu bytes; frame dropped", maxPayload_));
        Drop();
        state_ = State::Skip;
        return;
    }
    payload_ += static_cast<char>(b);
    raw_ += static_cast<char>(b);
}

void StreamDecoder::EndFrame() {
    state_ = State::Idle;
    // The empty case must come first, because the address check reads payload_[0].
    if (payload_.empty()) {
        Fault(start_, ErrorKind::EmptyFrame, "empty frame (no device address)");
    } else if (static_cast<std::uint8_t>(payload_[0]) != address_) {
        Fault(start_, ErrorKind::UnknownAddress,
              Printf("frame for unknown device address 0x%02X; ignored",
                     static_cast<std::uint8_t>(payload_[0])));
    } else {
        DecodedFrame frame;
        frame.offset = start_;
        frame.end = pos_ + 1;
        frame.address = address_;
        // The views point into payload_ and raw_, which Drop() clears below, so a sink must copy
        // what it keeps beyond OnFrame().
        frame.command = std::string_view(payload_).substr(1);
        frame.raw = raw_;
        sink_.OnFrame(frame);
    }
    Drop();
}

void StreamDecoder::BeginRun(std::uint64_t at, std::uint8_t first) {
    Drop();
    start_ = at;
    raw_.push_back(static_cast<char>(kEscape));
    // The state is set first because AppendState() replaces it with Skip when the cap is 0.
    state_ = State::Run;
    AppendState(first);
}

void StreamDecoder::AppendState(std::uint8_t b) {
    if (payload_.size() >= maxStates_) {
        Fault(start_, ErrorKind::RunTooLong,
              Printf("codec run longer than %zu line states; run dropped", maxStates_));
        Drop();
        state_ = State::Skip;
        return;
    }
    // The low four bits are the line state: 0x8A is stored as 10, while raw_ keeps 0x8A.
    payload_ += static_cast<char>(b & 0x0F);
    raw_ += static_cast<char>(b);
}

void StreamDecoder::EndRun() {
    state_ = State::Idle;
    DecodedRun run;
    run.offset = start_;
    run.end = pos_ + 1;
    run.states = payload_;
    run.raw = raw_;
    sink_.OnCodecRun(run);
    Drop();
}

// Reports without changing the state or the buffers; callers do that themselves. A fault on the
// byte at offset 9 gives at = 10, and one from Finish() after ten bytes also gives 10.
void StreamDecoder::Fault(std::uint64_t offset, ErrorKind kind, std::string message) {
    // During Finish() pos_ is already one past the last byte.
    const std::uint64_t at = finishing_ ? pos_ : pos_ + 1;
    SimError error;
    error.offset = offset;
    error.kind = kind;
    error.message = std::move(message);
    sink_.OnError(error, at);
}

// clear() in practice keeps the capacity for the next frame or run, which is why BufferedBytes()
// counts capacity and not size.
void StreamDecoder::Drop() {
    payload_.clear();
    raw_.clear();
}

}  // namespace zarn::sim
