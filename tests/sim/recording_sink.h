// SPDX-License-Identifier: MIT
// A decoder sink that writes every event down as one line of text, so tests can
// compare whole event sequences.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/stream_decoder.h"

namespace zarn::sim::test {

class RecordingSink : public DecoderSink {
  public:
    void OnFrame(const DecodedFrame& frame) override;
    void OnCodecRun(const DecodedRun& run) override;
    void OnError(const SimError& error, std::uint64_t at) override;

    // "frame@0 02 00 01", "run@0 8 9", "error@4 bad-escape"
    std::vector<std::string> events;
    // The same with messages, raw bytes and end positions: for the chunking test.
    std::vector<std::string> detailed;
    std::vector<SimError> errors;
};

}  // namespace zarn::sim::test
