// SPDX-License-Identifier: MIT
#include "sim/error_log.h"

namespace zarn::sim {

// Gives each error kind a fixed hyphenated name and keeps a capped record of errors. The names are
// string literals, so callers may hold the pointer and must not free it. Add counts an error
// before it looks at the cap, so the total stays exact once storing has stopped.
const char* ErrorKindName(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::StrayBytes:
            return "stray-bytes";
        case ErrorKind::BadEscape:
            return "bad-escape";
        case ErrorKind::EndWithoutStart:
            return "end-without-start";
        case ErrorKind::EmptyRun:
            return "empty-run";
        case ErrorKind::TruncatedMarker:
            return "truncated-marker";
        case ErrorKind::EmptyFrame:
            return "empty-frame";
        case ErrorKind::UnknownAddress:
            return "unknown-address";
        case ErrorKind::FrameNotClosed:
            return "frame-not-closed";
        case ErrorKind::FrameTooLong:
            return "frame-too-long";
        case ErrorKind::RunNotEnded:
            return "run-not-ended";
        case ErrorKind::BadLineState:
            return "bad-line-state";
        case ErrorKind::RunTooLong:
            return "run-too-long";
        case ErrorKind::TruncatedCommand:
            return "truncated-command";
        case ErrorKind::UnknownCommand:
            return "unknown-command";
        case ErrorKind::BadBurstLength:
            return "bad-burst-length";
        case ErrorKind::AddressOverflow:
            return "address-overflow";
        case ErrorKind::BadMuteValue:
            return "bad-mute-value";
        case ErrorKind::TrailingBytes:
            return "trailing-bytes";
        case ErrorKind::CodecBitCount:
            return "codec-bit-count";
    }
    // Reached only by a value outside the enumerators; with no default case, compilers can warn
    // when a new kind lacks a name.
    return "unknown";
}

void ErrorLog::Add(const SimError& error) {
    ++total_;
    // With a cap of 2, three errors leave two kept, a total of 3 and one dropped.
    if (kept_.size() < keep_) {
        kept_.push_back(error);
    }
}

}  // namespace zarn::sim
