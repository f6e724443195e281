// SPDX-License-Identifier: MIT
#include "sim/state_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sim/atomic_file.h"
#include "sim/codec_port.h"
#include "sim/text_util.h"

namespace zarn::sim {

namespace {

// Turns a snapshot of the board and its errors into JSON text and keeps one file on disk up to
// date with it. FormatState() builds the text from the small formatters here; WriteIfDue() asks
// its callback for text just when it is about to write, then hands it to WriteAtomically(). dirty_
// and lastWrite_ decide when a write is due, and written_ tells RemoveStale() whether the path
// holds a state from this object.
std::string JsonString(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (b < 0x20 || b >= 0x7F) {
            out += Printf("\\u%04x", b);
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string Registers(const std::map<int, int>& regs) {
    std::string out = "{";
    bool first = true;
    // JSON keys must be strings, so the register numbers are quoted: {0: 5, 2: 7} gives {"0": 5,
    // "2": 7}, ascending as std::map iterates.
    for (const auto& [reg, value] : regs) {
        out += Printf("%s\"%d\": %d", first ? "" : ", ", reg, value);
        first = false;
    }
    return out + "}";
}

std::string Words(const BoardModel& board, std::uint16_t address, std::size_t count) {
    std::string out = "[";
    for (std::size_t i = 0; i < count; ++i) {
        out += Printf("%s%u", i == 0 ? "" : ", ",
                      board.Word(static_cast<std::uint16_t>(address + i * BoardModel::kWordBytes)));
    }
    return out + "]";
}

unsigned long long U(std::uint64_t v) {
    return static_cast<unsigned long long>(v);
}

}  // namespace

// Both pointers in the snapshot default to null and are dereferenced at once, so the caller must
// set them.
std::string FormatState(const StateSnapshot& s) {
    const BoardModel& b = *s.board;
    const ErrorLog& e = *s.errors;
    std::string out = "{\n";
    out += Printf("  \"running\": %s,\n", s.running ? "true" : "false");
    out += Printf("  \"time_ms\": %.3f,\n", s.timeMs);
    out += Printf("  \"bytes\": %llu,\n", U(s.bytes));
    out += Printf("  \"frames\": %llu,\n", U(s.frames));
    out += Printf("  \"codec_runs\": %llu,\n", U(s.codecRuns));
    out += Printf("  \"error_count\": %llu,\n", U(e.Total()));
    out += Printf("  \"errors_dropped\": %llu,\n", U(e.Dropped()));
    out += "  \"errors\": [";
    for (std::size_t i = 0; i < e.Kept().size(); ++i) {
        const SimError& err = e.Kept()[i];
        out += Printf("%s\n    {\"offset\": %llu, \"kind\": \"%s\", \"message\": %s}",
                      i == 0 ? "" : ",", U(err.offset), ErrorKindName(err.kind),
                      JsonString(err.message).c_str());
    }
    // Each error starts on a new line, so the closing bracket needs one too; with none kept the
    // list stays [].
    out += e.Kept().empty() ? "],\n" : "\n  ],\n";
    out += Printf("  \"mute\": %s,\n", b.Muted() ? "true" : "false");
    out += "  \"program\": " + Words(b, BoardModel::kProgramAddress, BoardModel::kProgramWords) +
           ",\n";
    out +=
        "  \"delay_block1\": " + Words(b, BoardModel::kDelayBlock1, BoardModel::kDelayBlockWords) +
        ",\n";
    out +=
        "  \"delay_block2\": " + Words(b, BoardModel::kDelayBlock2, BoardModel::kDelayBlockWords) +
        ",\n";
    out += Printf("  \"delay1\": %u,\n", b.Delay1());
    out += Printf("  \"delay2\": %u,\n", b.Delay2());
    out += Printf("  \"wet\": %u,\n", b.Wet());
    out += Printf("  \"updates\": %llu,\n", U(b.DelayUpdates()));
    out += "  \"codec0\": " + Registers(b.Codecs().Registers(0)) + ",\n";
    out += "  \"codec1\": " + Registers(b.Codecs().Registers(1)) + ",\n";
    out += Printf("  \"codec_lines\": %u\n", b.Codecs().Lines());
    out += "}\n";
    return out;
}

// A clean file has no due time, and the first write is due at once. After that, a write at 100 ms
// makes a Touch() at 110 ms due at 150 ms.
std::optional<StateFile::Clock::time_point> StateFile::DueAt() const {
    if (!dirty_) {
        return std::nullopt;
    }
    if (!lastWrite_) {
        return Clock::time_point::min();
    }
    return *lastWrite_ + kMinInterval;
}

bool StateFile::WriteIfDue(Clock::time_point now, const std::function<std::string()>& json,
                           bool force, std::string& error) {
    if (!force) {
        auto due = DueAt();
        if (!due || now < *due) {
            return true;
        }
    }
    // Both are set before the attempt, so a failed write is not tried again until the next Touch()
    // or a forced call.
    dirty_ = false;
    lastWrite_ = now;
    if (!WriteAtomically(path_, "the state file", json(), error)) {
        return false;
    }
    written_ = true;
    return true;
}

std::string StateFile::RemoveStale() {
    struct stat st {};
    if (!written_) {
        return "it holds what it held before";
    }
    // lstat() does not follow a symbolic link, so a link put at the path is not taken for the
    // state file.
    if (::lstat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return "something else took its place and is left alone";
    }
    if (::unlink(path_.c_str()) != 0) {
        return std::string(
                   "it still holds an earlier state with \"running\": true (cannot "
                   "remove it: ") +
               std::strerror(errno) + ")";
    }
    written_ = false;
    return "removed it rather than leave an earlier state with \"running\": true";
}

}  // namespace zarn::sim
