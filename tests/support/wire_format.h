// The board's byte stream written out by hand from its frame format, for the
// tests of every face and platform: frames, escaping, codec runs and the
// writes of the program's commands, one entry per write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace zarn::test {

using Writes = std::vector<std::string>;

inline std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) {
        s.push_back(static_cast<char>(v));
    }
    return s;
}

inline std::string Hex(const std::string& s) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (!out.empty()) {
            out.push_back(' ');
        }
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0x0F]);
    }
    return out;
}

// The board's wire format written out independently of the code under test.
namespace wire {

inline constexpr int kAddress = 0xF1;

inline std::string Escaped(const std::string& payload) {
    std::string out;
    for (char c : payload) {
        out.push_back(c);
        if (c == '\x1B') {
            out.push_back(c);
        }
    }
    return out;
}

inline std::string Le32(std::uint32_t v) {
    return Bytes({static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF),
                  static_cast<int>((v >> 16) & 0xFF), static_cast<int>((v >> 24) & 0xFF)});
}

inline const std::string kStart = Bytes({0x1B, 0x00});
inline const std::string kEnd = Bytes({0x1B, 0x01});

// BeginWrite(address), one WriteWord per word, EndWrite: one write per call.
inline void Burst(Writes& w, std::uint16_t address, std::initializer_list<std::uint32_t> words) {
    w.push_back(kStart);
    w.push_back(Escaped(Bytes({kAddress, 0x00, address >> 8, address & 0xFF})));
    for (auto word : words) {
        w.push_back(Escaped(Le32(word)));
    }
    w.push_back(kEnd);
}

// Two one-word bursts: the value to 0x2000, then the load word to 0x2020.
inline void Parameter(Writes& w, std::uint8_t index, std::uint32_t value) {
    // Each frame carries header and word as one payload: a single write.
    w.push_back(kStart);
    w.push_back(Escaped(Bytes({kAddress, 0x00, 0x20, 0x00}) + Le32(value)));
    w.push_back(kEnd);
    w.push_back(kStart);
    w.push_back(Escaped(Bytes({kAddress, 0x00, 0x20, 0x20}) + Le32(0x00000100u | index)));
    w.push_back(kEnd);
}

inline Writes UpdateDelays(std::uint32_t d1, std::uint32_t d2, std::uint32_t wet) {
    Writes w;
    Burst(w, 0x600C, {d1});
    Burst(w, 0x602C, {d2});
    Parameter(w, 0, wet);
    return w;
}
inline const std::size_t kUpdateDelaysWrites = UpdateDelays(0, 0, 0).size();

inline Writes ProgramLoad(const std::vector<std::uint32_t>& program, std::uint32_t d1,
                          std::uint32_t d2, std::uint32_t wet) {
    Writes w;
    w.push_back(kStart);
    w.push_back(Escaped(Bytes({kAddress, 0x00, 0x00, 0x00})));
    for (auto word : program) {
        w.push_back(Escaped(Le32(word)));
    }
    w.push_back(kEnd);
    Burst(w, 0x6000, {0x00000000, 0x00000000, 0x0000FFFF, d1});
    Burst(w, 0x6020, {0x00020000, 0x00000000, 0x0000FFFF, d2});
    Parameter(w, 0, wet);
    return w;
}

inline std::string MuteFrame(bool muted) {
    return kStart + Bytes({kAddress, 0x02, 0x00, muted ? 0x01 : 0x00}) + kEnd;
}

inline std::string CodecRun(const std::string& states) {
    std::string run(1, '\x1B');
    for (char s : states) {
        run.push_back(static_cast<char>(0x80 | (static_cast<unsigned char>(s) & 0x0F)));
    }
    run.push_back('\x04');
    return run;
}

inline Writes Append(Writes a, const Writes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The values the board holds after start-up: 375 ms, 500 ms, 25 %.
inline constexpr std::uint32_t kStartDelay1 = 18000;
inline constexpr std::uint32_t kStartDelay2 = 24000;
inline constexpr std::uint32_t kStartWet = 4194304;

// What start-up sends when the port dialog is answered with OK, write for
// write: both codec runs, the program load with zero delays, then one
// UpdateDelays per slider placed and one more. The codec runs and the
// program words are given, not the subject here.
inline Writes StartupWrites(const std::string& codec0Setup, const std::string& codec1Setup,
                            const std::vector<std::uint32_t>& program) {
    Writes w{CodecRun(codec0Setup), CodecRun(codec1Setup)};
    w = Append(w, ProgramLoad(program, 0, 0, 0));
    w = Append(w, UpdateDelays(kStartDelay1, 0, 0));                     // tbDelay1 -> 625
    w = Append(w, UpdateDelays(kStartDelay1, kStartDelay2, 0));          // tbDelay2 -> 500
    w = Append(w, UpdateDelays(kStartDelay1, kStartDelay2, kStartWet));  // tbWet -> 75
    w = Append(w, UpdateDelays(kStartDelay1, kStartDelay2, kStartWet));  // once more
    return w;
}

inline std::string Joined(const Writes& writes) {
    std::string all;
    for (const auto& w : writes) {
        all += w;
    }
    return all;
}

}  // namespace wire
}  // namespace zarn::test
