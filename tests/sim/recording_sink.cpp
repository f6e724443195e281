// SPDX-License-Identifier: MIT
#include "tests/sim/recording_sink.h"

#include "sim/text_util.h"

namespace zarn::sim::test {

namespace {

// Turns each decoder callback into one line of text. The short line goes to events first and the
// detailed line is then built from events.back(), so that order matters and the two vectors stay
// in step, index for index. OnError also keeps the error itself.
std::string States(std::string_view states) {
    std::string out;
    for (char c : states) {
        // The inner cast stops a char of 0x80 or more from sign-extending into a long hex number.
        out += Printf(" %X", static_cast<unsigned>(static_cast<unsigned char>(c)));
    }
    return out;
}

unsigned long long U(std::uint64_t v) {
    return static_cast<unsigned long long>(v);
}

}  // namespace

void RecordingSink::OnFrame(const DecodedFrame& frame) {
    std::string cmd = HexBytes(frame.command);
    events.push_back(
        Printf("frame@%llu%s%s", U(frame.offset), cmd.empty() ? "" : " ", cmd.c_str()));
    detailed.push_back(events.back() + Printf(" end=%llu raw=", U(frame.end)) +
                       HexBytes(frame.raw));
}

void RecordingSink::OnCodecRun(const DecodedRun& run) {
    events.push_back(Printf("run@%llu", U(run.offset)) + States(run.states));
    detailed.push_back(events.back() + Printf(" end=%llu raw=", U(run.end)) + HexBytes(run.raw));
}

void RecordingSink::OnError(const SimError& error, std::uint64_t at) {
    errors.push_back(error);
    events.push_back(Printf("error@%llu %s", U(error.offset), ErrorKindName(error.kind)));
    detailed.push_back(events.back() + Printf(" at=%llu ", U(at)) + error.message);
}

}  // namespace zarn::sim::test
