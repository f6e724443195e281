// SPDX-License-Identifier: MIT
#include "tests/sim/stream_builder.h"

#include "tests/support/wire_format.h"

namespace zarn::sim::test {

namespace wire = zarn::test::wire;

// The stream forms of the shared write lists: the simulator sees only bytes.

std::string Hex(const std::string& text) {
    return zarn::test::FromHex(text);
}

std::string Bytes(std::initializer_list<int> bytes) {
    return zarn::test::Bytes(bytes);
}

std::string Escape(const std::string& payload) {
    return wire::Escaped(payload);
}

// The markers go in as they are and only the pieces are escaped. No address is added, so the first
// piece must begin with it; an empty list gives 1B 00 1B 01.
std::string Frame(const std::vector<std::string>& pieces) {
    std::string out = wire::kStart;
    for (const auto& p : pieces) {
        out += Escape(p);
    }
    return out + wire::kEnd;
}

std::string Word(std::uint32_t v) {
    return wire::Le32(v);
}

std::string Burst(std::uint16_t address, const std::vector<std::uint32_t>& words) {
    zarn::test::Writes w;
    wire::Burst(w, address, words);
    return zarn::test::Joined(w);
}

std::string Parameter(std::uint8_t index, std::uint32_t value) {
    zarn::test::Writes w;
    wire::Parameter(w, index, value);
    return zarn::test::Joined(w);
}

std::string Mute(bool on) {
    return wire::MuteFrame(on);
}

std::string Update(std::uint32_t delay1, std::uint32_t delay2, std::uint32_t wet) {
    return zarn::test::Joined(wire::UpdateDelays(delay1, delay2, wet));
}

// Lines change silently until state() records all four at once. Codec 0 pulls sel0 low, any other
// number sel1.
std::vector<std::uint8_t> RegisterWriteStates(int codec, int reg, int value) {
    int sel1 = 1;
    int sel0 = 1;
    int data = 0;
    int clock = 0;
    std::vector<std::uint8_t> out;
    auto state = [&] {
        // With data and clock low, selecting codec 0 gives 8 and selecting codec 1 gives 4.
        out.push_back(static_cast<std::uint8_t>(sel1 * 8 + sel0 * 4 + data * 2 + clock));
    };
    (codec == 0 ? sel0 : sel1) = 0;
    state();
    state();
    // Seven register bits sit above nine value bits, and anything wider is cut off: register 4
    // with value 0x15 gives 0x0815.
    const int word = ((reg & 0x7F) << 9) | (value & 0x1FF);
    for (int bit = 15; bit >= 0; --bit) {
        // The clock falls before data changes, so data is already settled when the clock rises.
        // Each bit takes three states, 48 for the word.
        clock = 0;
        state();
        data = (word >> bit) & 1;
        state();
        clock = 1;
        state();
    }
    state();
    (codec == 0 ? sel0 : sel1) = 1;
    state();
    state();
    return out;
}

std::string CodecRun(const std::vector<std::uint8_t>& states) {
    return wire::CodecRun(std::string(states.begin(), states.end()));
}

std::string Recording(std::int64_t wall_us,
                      const std::vector<std::pair<std::uint64_t, std::string>>& chunks,
                      std::uint32_t version) {
    auto le = [](std::uint64_t v, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) {
            out += static_cast<char>((v >> (8 * i)) & 0xFF);
        }
        return out;
    };
    // The header takes 8 + 4 + 8 = 20 bytes and each chunk adds 12 before its data, so one chunk
    // of 3 bytes makes 35.
    std::string out = "ZARNREC\n" + le(version, 4) + le(static_cast<std::uint64_t>(wall_us), 8);
    for (const auto& [us, bytes] : chunks) {
        out += le(us, 8) + le(bytes.size(), 4) + bytes;
    }
    return out;
}

}  // namespace zarn::sim::test
