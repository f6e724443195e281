// SPDX-License-Identifier: MIT
#include "sim/board_model.h"

#include <utility>

#include "sim/codec_registers.h"
#include "sim/text_util.h"

namespace zarn::sim {

namespace {

// Applies command frames and codec runs to the modelled board and reports what they did as notes
// and setting changes. ApplyFrame picks BurstWrite or SetMute by the first byte, and each checks
// its whole frame before touching any state, so a refused frame changes nothing and yields a
// single error note. A valid burst is copied into memory_ first; its effects are then read back
// through Word, so bursts that touch only part of a word are handled too. Loading a parameter
// takes its value from a staging word in that same memory. Codec runs go to codecs_ and leave
// memory, parameters and mute alone.
BoardResult Failure(std::uint64_t offset, ErrorKind kind, std::string message) {
    BoardResult result;
    BoardNote note;
    note.error = SimError{offset, kind, std::move(message)};
    result.notes.push_back(std::move(note));
    return result;
}

// True on a partial overlap as well, since burst addresses need not be aligned: 4 bytes at 0x600A
// reach the word at 0x600C, while 4 bytes at 0x6008 end just before it.
bool Overlaps(std::size_t start, std::size_t length, std::size_t word) {
    return BoardModel::Covers(start, length, word, BoardModel::kWordBytes);
}

std::string Join(const std::vector<std::string>& parts, const char* separator) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) {
            out += separator;
        }
        out += p;
    }
    return out;
}

}  // namespace

// The switch has no default, so a compiler can warn when a new Setting lacks a name.
const char* SettingName(Setting setting) {
    switch (setting) {
        case Setting::Delay1:
            return "delay1";
        case Setting::Delay2:
            return "delay2";
        case Setting::Wet:
            return "wet";
        case Setting::Mute:
            return "mute";
    }
    return "unknown";
}

BoardModel::BoardModel() : memory_(kMemoryBytes, 0) {}

// Builds the value from the lowest byte up, so bytes 01 02 00 00 read as 0x201. The index is wider
// than the address: a word at 0xFFFE takes two bytes and reads the rest as zero instead of
// wrapping to address 0.
std::uint32_t BoardModel::Word(std::uint16_t address) const {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < kWordBytes; ++i) {
        std::size_t a = address + i;
        if (a < kMemoryBytes) {
            v |= static_cast<std::uint32_t>(memory_[a]) << (8 * i);
        }
    }
    return v;
}

// 4800 samples print as 100.0 ms; the 1000.0 keeps the sum in floating point.
std::string BoardModel::DescribeDelay(int line, std::uint32_t samples) {
    return Printf("delay %d = %u samples (%.1f ms)", line, samples, samples * 1000.0 / kSampleRate);
}

// The raw parameter is shown without a limit, so a value above kWetFull prints as more than 100 %.
std::string BoardModel::DescribeWet(std::uint32_t wet) {
    return Printf("wet = %.1f %% (%u)", wet * 100.0 / kWetFull, wet);
}

// Bytes are cast to unsigned before use because char may be signed, and a value from 0x80 up would
// otherwise turn negative.
BoardResult BoardModel::ApplyFrame(std::uint64_t offset, std::string_view command) {
    if (command.empty()) {
        return Failure(offset, ErrorKind::TruncatedCommand,
                       "frame holds a device address but no command");
    }
    switch (static_cast<std::uint8_t>(command[0])) {
        case kBurstWrite:
            return BurstWrite(offset, command);
        case kMute:
            return SetMute(offset, command);
        default:
            return Failure(offset, ErrorKind::UnknownCommand,
                           Printf("unknown command 0x%02X; frame ignored",
                                  static_cast<std::uint8_t>(command[0])));
    }
}

BoardResult BoardModel::SetMute(std::uint64_t offset, std::string_view command) {
    constexpr std::size_t kLength = 3;  // 02 00 M
    if (command.size() < kLength) {
        // The command byte itself is not counted: a frame of 02 00 reports 1 of its 2 bytes.
        return Failure(offset, ErrorKind::TruncatedCommand,
                       Printf("mute command with %zu of its 2 bytes", command.size() - 1));
    }
    if (command.size() > kLength) {
        return Failure(offset, ErrorKind::TrailingBytes,
                       Printf("mute command followed by %zu more bytes; frame ignored",
                              command.size() - kLength));
    }
    auto b1 = static_cast<std::uint8_t>(command[1]);
    auto b2 = static_cast<std::uint8_t>(command[2]);
    if (b1 != 0x00 || b2 > 0x01) {
        return Failure(offset, ErrorKind::BadMuteValue,
                       Printf("mute command 02 %02X %02X: expected 00 00 or 00 01", b1, b2));
    }
    BoardResult result;
    bool muted = b2 == 0x01;
    // The comparison must come before muted_ is overwritten. A repeat enters the changes only when
    // repeats are asked for, but the note below is added either way.
    if (muted != muted_ || reportRepeats_) {
        result.changes.push_back({Setting::Mute, muted ? 1 : 0, muted == muted_});
    }
    muted_ = muted;
    result.notes.push_back({muted ? "mute on" : "mute off", std::nullopt});
    return result;
}

// The checks run in order of what each needs: the header, then whole words, then the end of
// memory. Only after the last one is memory written.
BoardResult BoardModel::BurstWrite(std::uint64_t offset, std::string_view command) {
    constexpr std::size_t kHeader = 3;  // 00 hi lo
    if (command.size() < kHeader) {
        return Failure(offset, ErrorKind::TruncatedCommand,
                       "burst write without its 16-bit address");
    }
    // The high byte comes first, unlike the little-endian words in memory: 60 0C gives 0x600C.
    const std::size_t address =
        (static_cast<std::size_t>(static_cast<std::uint8_t>(command[1])) << 8) |
        static_cast<std::uint8_t>(command[2]);
    const std::string_view data = command.substr(kHeader);
    if (data.size() % kWordBytes != 0) {
        return Failure(offset, ErrorKind::BadBurstLength,
                       Printf("burst write at 0x%04zX with %zu data bytes, not whole 32-bit "
                              "words; frame ignored",
                              address, data.size()));
    }
    const std::size_t words = data.size() / kWordBytes;
    // Ending exactly at the top is allowed: 4 bytes at 0xFFFC sum to 0x10000 and pass, 8 bytes do
    // not. The sum is taken in size_t, so it cannot wrap at 16 bits.
    if (address + data.size() > kMemoryBytes) {
        return Failure(offset, ErrorKind::AddressOverflow,
                       Printf("burst write of %zu words at 0x%04zX runs past 0xFFFF; frame "
                              "ignored",
                              words, address));
    }

    // Taken before the copy, since the old delays exist only in memory_ and are needed to tell a
    // change from a repeat.
    const std::uint32_t oldDelay[2] = {Delay1(), Delay2()};
    for (std::size_t i = 0; i < data.size(); ++i) {
        memory_[address + i] = static_cast<std::uint8_t>(data[i]);
    }

    BoardResult result;
    result.burst = true;
    result.address = address;
    result.bytes = data.size();
    std::vector<std::string> effects;
    const std::size_t delayWords[2] = {kDelayBlock1 + kDelayWordOffset,
                                       kDelayBlock2 + kDelayWordOffset};
    for (int line = 0; line < 2; ++line) {
        if (!Overlaps(address, data.size(), delayWords[line])) {
            continue;
        }
        // Counts the write even when the delay keeps its value.
        ++delayUpdates_;
        std::uint32_t now = line == 0 ? Delay1() : Delay2();
        effects.push_back(DescribeDelay(line + 1, now));
        if (now != oldDelay[line] || reportRepeats_) {
            result.changes.push_back(
                {line == 0 ? Setting::Delay1 : Setting::Delay2, now, now == oldDelay[line]});
        }
    }
    if (Overlaps(address, data.size(), kParameterValue)) {
        std::uint32_t v = Word(kParameterValue);
        effects.push_back(
            Printf("parameter staging word = %u (0x%08X), for the next parameter load", v, v));
    }
    // Any write that reaches the load word triggers a load, even with the index it already held.
    // Because the burst is already in memory, one burst can both stage and load: nine words from
    // 0x2000 cover the staging word and end with the load word at 0x2020.
    if (Overlaps(address, data.size(), kParameterLoad)) {
        // The mask keeps the index within the 256 entries of parameters_.
        const auto index = static_cast<std::uint8_t>(Word(kParameterLoad) & 0xFF);
        const std::uint32_t value = Word(kParameterValue);
        const std::uint32_t old = parameters_[index];
        parameters_[index] = value;
        if (index == kWetParameter) {
            effects.push_back(DescribeWet(value));
            if (value != old || reportRepeats_) {
                // The value is passed on unlimited; the audio core limits it to 0..1.
                result.changes.push_back({Setting::Wet, value, value == old});
            }
        } else {
            // Other parameters get a note but no change entry, as no Setting stands for them.
            effects.push_back(Printf("parameter %u = %u (0x%08X)", index, value, value));
        }
    }

    std::string text;
    const std::size_t programEnd = kProgramAddress + kProgramWords * kWordBytes;
    // Tested first, or an empty write at a low address would be described as a program. The
    // program area is 21 words, so it ends at 0x54 and a burst starting there is no longer called
    // one.
    if (words == 0) {
        text = Printf("write of 0 words at 0x%04zX (nothing written)", address);
    } else if (address < programEnd) {
        text = Printf("program: %zu words at 0x%04zX", words, address);
    } else if ((address == kDelayBlock1 || address == kDelayBlock2) && words == kDelayBlockWords) {
        text = Printf("delay block %d: %08X %08X %08X %08X", address == kDelayBlock1 ? 1 : 2,
                      Word(static_cast<std::uint16_t>(address)),
                      Word(static_cast<std::uint16_t>(address + 4)),
                      Word(static_cast<std::uint16_t>(address + 8)),
                      Word(static_cast<std::uint16_t>(address + 12)));
    } else if (words == 1 && effects.size() == 1) {
        // The single effect says all there is to say, so it becomes the text; clearing the list
        // keeps it from being appended again below.
        text = effects.front();
        effects.clear();
    } else {
        text = Printf("write %zu word%s at 0x%04zX", words, words == 1 ? "" : "s", address);
    }
    if (!effects.empty()) {
        text += "; " + Join(effects, "; ");
    }
    result.notes.push_back({std::move(text), std::nullopt});
    return result;
}

BoardResult BoardModel::PlayCodecRun(std::uint64_t offset, std::string_view states) {
    BoardResult result;
    // The run's first line state follows its 0x1B.
    for (auto& event : codecs_.Play(states, offset + 1)) {
        BoardNote note;
        if (event.isError) {
            note.error = std::move(event.error);
        } else {
            // Errors are not counted as writes. The at() throws if a codec number does not fit the
            // array, rather than writing beside it.
            ++result.codecWrites.at(static_cast<std::size_t>(event.codec));
            note.text = Printf("codec %d R%d %s := 0x%03X", event.codec, event.reg,
                               CodecRegisterName(event.reg).c_str(), event.value);
            std::string words = DescribeCodecValue(event.reg, event.value);
            if (!words.empty()) {
                note.text += " (" + words + ")";
            }
        }
        result.notes.push_back(std::move(note));
    }
    // Gives a run that produced no events a note of its own, so a result always has at least one.
    if (result.notes.empty()) {
        result.notes.push_back(
            {Printf("codec run: %zu line states, no register write", states.size()), std::nullopt});
    }
    return result;
}

}  // namespace zarn::sim
