#include "stream_builder.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace zarn::sim::test {

std::string Hex(const std::string& text) {
    std::istringstream in(text);
    std::string out;
    std::string tok;
    while (in >> tok) {
        out += static_cast<char>(std::stoi(tok, nullptr, 16));
    }
    return out;
}

std::string Bytes(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes) {
        out += static_cast<char>(b);
    }
    return out;
}

std::string Escape(const std::string& payload) {
    std::string out;
    for (char c : payload) {
        out += c;
        if (static_cast<std::uint8_t>(c) == 0x1B) {
            out += c;
        }
    }
    return out;
}

std::string Frame(const std::vector<std::string>& pieces) {
    std::string out = Hex("1B 00");
    for (const auto& p : pieces) {
        out += Escape(p);
    }
    return out + Hex("1B 01");
}

std::string Word(std::uint32_t v) {
    std::string out;
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    return out;
}

std::string Burst(std::uint16_t address, const std::vector<std::uint32_t>& words) {
    std::vector<std::string> pieces{Bytes({kAddress, 0x00, address >> 8, address & 0xFF})};
    for (auto w : words) {
        pieces.push_back(Word(w));
    }
    return Frame(pieces);
}

std::string Parameter(std::uint8_t index, std::uint32_t value) {
    return Burst(0x2000, {value}) +
           Frame({Bytes({kAddress, 0x00, 0x20, 0x20, index, 0x01, 0x00, 0x00})});
}

std::string Mute(bool on) {
    return Frame({Bytes({kAddress, 0x02, 0x00, on ? 1 : 0})});
}

std::string Update(std::uint32_t delay1, std::uint32_t delay2, std::uint32_t wet) {
    return Burst(0x600C, {delay1}) + Burst(0x602C, {delay2}) + Parameter(0, wet);
}

std::vector<std::uint8_t> RegisterWriteStates(int codec, int reg, int value) {
    int sel1 = 1;
    int sel0 = 1;
    int data = 0;
    int clock = 0;
    std::vector<std::uint8_t> out;
    auto state = [&] {
        out.push_back(static_cast<std::uint8_t>(sel1 * 8 + sel0 * 4 + data * 2 + clock));
    };
    (codec == 0 ? sel0 : sel1) = 0;
    state();
    state();
    const int word = ((reg & 0x7F) << 9) | (value & 0x1FF);
    for (int bit = 15; bit >= 0; --bit) {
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
    std::string out = Hex("1B");
    for (auto s : states) {
        out += static_cast<char>(0x80 | (s & 0x0F));
    }
    return out + Hex("04");
}

}  // namespace zarn::sim::test
