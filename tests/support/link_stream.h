// SPDX-License-Identifier: MIT
// The link's byte stream as the board takes it apart, for tests on any
// platform: the split into frames and codec runs, and the board
// settings a stream leaves behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/wire_format.h"

namespace zarn::test {

// "1B 00 F1" -> the three bytes; spaces are ignored.
inline std::string Bytes(std::string_view hex) {
    return FromHex(hex);
}

// One element of the link's byte stream, as the board would take it apart.
struct StreamItem {
    enum class Kind { Frame, CodecRun };
    Kind kind;
    std::string body;  // the payload without escapes, or the line states (0..15)
};

// Splits a byte stream into frames and codec runs. Returns an error text for the
// first byte the stream grammar does not allow, or an empty text.
inline std::string ParseStream(const std::string& wire, std::vector<StreamItem>& items) {
    items.clear();
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(wire[k]); };
    while (i < wire.size()) {
        if (at(i) != 0x1B || i + 1 >= wire.size()) {
            return "stray byte at " + std::to_string(i);
        }
        if (at(i + 1) == 0x00) {
            StreamItem frame{StreamItem::Kind::Frame, {}};
            i += 2;
            for (;;) {
                if (i >= wire.size()) {
                    return "frame not closed";
                }
                if (at(i) != 0x1B) {
                    frame.body.push_back(wire[i++]);
                    continue;
                }
                if (i + 1 >= wire.size()) {
                    return "lone escape at " + std::to_string(i);
                }
                if (at(i + 1) == 0x1B) {
                    frame.body.push_back('\x1B');
                    i += 2;
                } else if (at(i + 1) == 0x01) {
                    i += 2;
                    break;
                } else {
                    return "escape followed by " + ToHex(wire.substr(i + 1, 1)) + " at " +
                           std::to_string(i);
                }
            }
            if (frame.body.empty()) {
                return "frame without address";
            }
            items.push_back(std::move(frame));
        } else if (at(i + 1) >= 0x80 && at(i + 1) <= 0x8F) {
            StreamItem run{StreamItem::Kind::CodecRun, {}};
            ++i;
            while (i < wire.size() && at(i) >= 0x80 && at(i) <= 0x8F) {
                run.body.push_back(static_cast<char>(at(i) & 0x0F));
                ++i;
            }
            if (i >= wire.size() || at(i) != 0x04) {
                return "codec run not closed by 04";
            }
            ++i;
            items.push_back(std::move(run));
        } else {
            return "unknown sequence 1B " + ToHex(wire.substr(i + 1, 1)) + " at " +
                   std::to_string(i);
        }
    }
    return {};
}

// What a stream leaves on the board: the last value of each setting it wrote.
struct StreamState {
    std::vector<std::uint32_t> program;  // the words of the last write to address 0
    std::int64_t delay1 = -1;
    std::int64_t delay2 = -1;
    std::int64_t wet = -1;
    int mute = -1;  // 0 or 1
    std::size_t codecRuns = 0;
};

// The settings of the frames and runs, as the delay program's addresses carry them.
inline StreamState StateOf(const std::vector<StreamItem>& items) {
    constexpr std::uint16_t kDelay1Block = 0x6000;
    constexpr std::uint16_t kDelay2Block = 0x6020;
    constexpr std::uint16_t kDelayWord = 0x000C;
    constexpr std::uint16_t kValue = 0x2000;
    constexpr std::uint16_t kLoad = 0x2020;
    constexpr std::uint32_t kLoadWet = 0x100;
    StreamState st;
    std::int64_t pendingValue = -1;
    for (const StreamItem& item : items) {
        if (item.kind == StreamItem::Kind::CodecRun) {
            ++st.codecRuns;
            continue;
        }
        const std::string& b = item.body;
        if (b.size() < 4) {
            continue;
        }
        const auto at = [&b](std::size_t k) { return static_cast<unsigned char>(b[k]); };
        const auto address = static_cast<std::uint16_t>(at(2) << 8 | at(3));
        if (at(1) == 0x02) {
            st.mute = address & 1;
            continue;
        }
        std::vector<std::uint32_t> words;
        for (std::size_t k = 4; k + 4 <= b.size(); k += 4) {
            words.push_back(
                static_cast<std::uint32_t>(at(k) | at(k + 1) << 8 | at(k + 2) << 16 |
                                           static_cast<std::uint32_t>(at(k + 3)) << 24));
        }
        if (at(1) != 0x00 || words.empty()) {
            continue;
        }
        if (address == 0x0000) {
            st.program = words;
        } else if (address == kDelay1Block && words.size() >= 4) {
            st.delay1 = words[3];
        } else if (address == kDelay2Block && words.size() >= 4) {
            st.delay2 = words[3];
        } else if (address == kDelay1Block + kDelayWord) {
            st.delay1 = words[0];
        } else if (address == kDelay2Block + kDelayWord) {
            st.delay2 = words[0];
        } else if (address == kValue) {
            pendingValue = words[0];
        } else if (address == kLoad && words[0] == kLoadWet) {
            st.wet = pendingValue;
        }
    }
    return st;
}

}  // namespace zarn::test
