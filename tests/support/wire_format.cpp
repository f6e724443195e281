// SPDX-License-Identifier: MIT
#include "tests/support/wire_format.h"

namespace zarn::test {

// Builds the byte strings and write lists that tests compare with the program's output. Small
// helpers turn integers and hex text into bytes, and the wire functions stack on them: payloads
// are laid out, escaped, then put between start and end markers as separate list entries. Joined
// flattens such a list when only the stream matters. Codec runs take another path, from register
// to line states to one string. Nothing here keeps state between calls.
std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) {
        s.push_back(static_cast<char>(v));
    }
    return s;
}

std::string ToHex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that a byte such as 0xF1 gives digit indexes 15 and 1; a signed char could
    // shift to a negative index.
    for (unsigned char c : bytes) {
        if (!out.empty()) {
            out.push_back(' ');
        }
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 0x0F]);
    }
    return out;
}

std::vector<std::string> ToHex(const Writes& writes) {
    std::vector<std::string> out;
    for (const std::string& w : writes) {
        out.push_back(ToHex(w));
    }
    return out;
}

std::string FromHex(std::string_view text) {
    std::string out;
    int nibbles = 0;
    int value = 0;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'A' && c <= 'F') {
            v = c - 'A' + 10;
        } else if (c >= 'a' && c <= 'f') {
            v = c - 'a' + 10;
        } else {
            // Skipped even between the two digits of a byte, so "1 B" still gives 1B; a lone digit
            // left at the end is dropped.
            continue;
        }
        value = value * 16 + v;
        if (++nibbles == 2) {
            out.push_back(static_cast<char>(value));
            nibbles = 0;
            value = 0;
        }
    }
    return out;
}

std::string Joined(const Writes& writes) {
    std::string all;
    for (const auto& w : writes) {
        all += w;
    }
    return all;
}

Writes Append(Writes a, const Writes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

namespace wire {

std::string Escaped(const std::string& payload) {
    std::string out;
    for (char c : payload) {
        out.push_back(c);
        if (c == '\x1B') {
            out.push_back(c);
        }
    }
    return out;
}

std::string Le32(std::uint32_t v) {
    return Bytes({static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF),
                  static_cast<int>((v >> 16) & 0xFF), static_cast<int>((v >> 24) & 0xFF)});
}

void Burst(Writes& w, std::uint16_t address, const std::vector<std::uint32_t>& words) {
    w.push_back(kStart);
    // The address goes out high byte first, unlike the words: 0x600C becomes F1 00 60 0C, while
    // the word 18000 (0x4650) becomes 50 46 00 00.
    w.push_back(Escaped(Bytes({kAddress, 0x00, address >> 8, address & 0xFF})));
    for (auto word : words) {
        w.push_back(Escaped(Le32(word)));
    }
    w.push_back(kEnd);
}

void Parameter(Writes& w, std::uint8_t index, std::uint32_t value) {
    w.push_back(kStart);
    w.push_back(Escaped(Bytes({kAddress, 0x00, 0x20, 0x00}) + Le32(value)));
    w.push_back(kEnd);
    w.push_back(kStart);
    w.push_back(Escaped(Bytes({kAddress, 0x00, 0x20, 0x20}) + Le32(0x00000100u | index)));
    w.push_back(kEnd);
}

// Each one-word burst is four writes and the parameter six, which makes the 14 of
// kUpdateDelaysWrites.
Writes UpdateDelays(std::uint32_t d1, std::uint32_t d2, std::uint32_t wet) {
    Writes w;
    Burst(w, 0x600C, {d1});
    Burst(w, 0x602C, {d2});
    Parameter(w, 0, wet);
    return w;
}

Writes ProgramLoad(const std::vector<std::uint32_t>& program, std::uint32_t d1, std::uint32_t d2,
                   std::uint32_t wet) {
    Writes w;
    Burst(w, 0x0000, program);
    Burst(w, 0x6000, {0x00000000, 0x00000000, 0x0000FFFF, d1});
    Burst(w, 0x6020, {0x00020000, 0x00000000, 0x0000FFFF, d2});
    Parameter(w, 0, wet);
    return w;
}

std::string MuteFrame(bool muted) {
    return Joined(MuteWrites(muted));
}

Writes MuteWrites(bool muted) {
    return {kStart, Escaped(Bytes({kAddress, 0x02, 0x00, muted ? 0x01 : 0x00})), kEnd};
}

std::string CodecRun(const std::string& states) {
    std::string run(1, '\x1B');
    for (char s : states) {
        // State bytes stay within 80 to 8F, so none can equal the 1B marker and the run needs no
        // escaping.
        run.push_back(static_cast<char>(0x80 | (static_cast<unsigned char>(s) & 0x0F)));
    }
    run.push_back('\x04');
    return run;
}

std::string CodecRegisterWrite(int chip, int reg, int value) {
    constexpr int kClock = 1;
    constexpr int kData = 2;
    const int select = chip == 0 ? 4 : 8;
    // Register 7 with value 0x046 gives 0x0E46; the mask keeps a larger value out of the register
    // bits.
    const unsigned word = ((static_cast<unsigned>(reg) << 9) | (value & 0x1FF)) & 0xFFFF;
    int lines = 0x0C & ~select;  // from rest (both deselected), the chip's select low
    std::string states(2, static_cast<char>(lines));
    for (int bit = 15; bit >= 0; --bit) {
        lines &= ~kClock;
        states.push_back(static_cast<char>(lines));
        lines = (word >> bit & 1U) != 0 ? lines | kData : lines & ~kData;
        states.push_back(static_cast<char>(lines));
        lines |= kClock;
        states.push_back(static_cast<char>(lines));
    }
    states.push_back(static_cast<char>(lines));
    lines |= select;
    states.append(2, static_cast<char>(lines));
    return states;
}

}  // namespace wire
}  // namespace zarn::test
