// SPDX-License-Identifier: MIT
// The board as the simulator models it: the audio processor's memory (byte
// addresses, 32-bit little-endian words), its parameters, mute, and the two
// codecs behind the line-state port.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/codec_port.h"
#include "sim/error_log.h"

namespace zarn::sim {

// The settings that shape the sound; changes to them make the render's timeline.
enum class Setting { Delay1, Delay2, Wet, Mute };
const char* SettingName(Setting setting);

struct SettingChange {
    Setting setting = Setting::Delay1;
    std::int64_t value = 0;
    bool repeat = false;  // written again with the value it had
};

// One monitor line: a description or an error.
struct BoardNote {
    std::string text;
    std::optional<SimError> error;
};

struct BoardResult {
    std::vector<BoardNote> notes;
    std::vector<SettingChange> changes;
    // What a valid burst write covered, for the monitor and the plot.
    bool burst = false;
    std::size_t address = 0;
    std::size_t bytes = 0;
    // Register writes of a codec run, per codec.
    std::array<int, 2> codecWrites{};
};

class BoardModel {
  public:
    static constexpr std::size_t kMemoryBytes = 0x10000;
    static constexpr std::size_t kWordBytes = 4;
    static constexpr std::uint16_t kProgramAddress = 0x0000;
    static constexpr std::size_t kProgramWords = 21;
    static constexpr std::uint16_t kParameterValue = 0x2000;
    static constexpr std::uint16_t kParameterLoad = 0x2020;
    static constexpr std::uint16_t kDelayBlock1 = 0x6000;
    static constexpr std::uint16_t kDelayBlock2 = 0x6020;
    static constexpr std::size_t kDelayBlockWords = 4;
    static constexpr std::uint16_t kDelayWordOffset = 12;  // the fourth word
    static constexpr std::size_t kParameters = 256;
    static constexpr std::uint8_t kWetParameter = 0;
    static constexpr std::uint32_t kWetFull = 1u << 24;
    static constexpr int kSampleRate = 48000;

    static constexpr std::uint8_t kBurstWrite = 0x00;
    static constexpr std::uint8_t kMute = 0x02;

    BoardModel();

    // Also report writes that leave a setting as it was (repeat = true).
    void SetReportRepeats(bool on) { reportRepeats_ = on; }

    // A frame's command: the payload after the device address; `offset` is the
    // frame's first byte, used for errors.
    BoardResult ApplyFrame(std::uint64_t offset, std::string_view command);
    // A codec run's line states; the run's 0x1B is at `offset`.
    BoardResult PlayCodecRun(std::uint64_t offset, std::string_view states);

    std::uint32_t Word(std::uint16_t address) const;
    std::uint32_t Parameter(std::uint8_t index) const { return parameters_[index]; }
    bool Muted() const { return muted_; }
    std::uint32_t Delay1() const { return Word(kDelayBlock1 + kDelayWordOffset); }
    std::uint32_t Delay2() const { return Word(kDelayBlock2 + kDelayWordOffset); }
    std::uint32_t Wet() const { return parameters_[kWetParameter]; }
    // Writes that reached a delay word, one per word.
    std::uint64_t DelayUpdates() const { return delayUpdates_; }
    const CodecPort& Codecs() const { return codecs_; }

    static std::string DescribeDelay(int line, std::uint32_t samples);
    static std::string DescribeWet(std::uint32_t wet);
    // Whether [address, address + bytes) reaches into [start, start + length).
    static bool Covers(std::size_t address, std::size_t bytes, std::size_t start,
                       std::size_t length) {
        return address < start + length && start < address + bytes;
    }

  private:
    BoardResult BurstWrite(std::uint64_t offset, std::string_view command);
    BoardResult SetMute(std::uint64_t offset, std::string_view command);

    std::vector<std::uint8_t> memory_;
    std::array<std::uint32_t, kParameters> parameters_{};
    bool muted_ = false;
    bool reportRepeats_ = false;
    std::uint64_t delayUpdates_ = 0;
    CodecPort codecs_;
};

}  // namespace zarn::sim
