// SPDX-License-Identifier: MIT
#include "sim/codec_registers.h"

#include <vector>

#include "sim/text_util.h"

namespace zarn::sim {

namespace {

// Line-input volume: 5 bits, 0x17 = 0 dB, 1.5 dB steps.
constexpr int kLineInZeroDb = 0x17;
// Applied to the distance from 0 dB: 0x1F is 8 steps up, +12.0 dB; 0 is 23 steps down, -34.5 dB.
constexpr double kLineInStepDb = 1.5;
// Headphone volume: 7 bits, 0x79 = 0 dB, 1 dB steps, below 0x30 muted.
constexpr int kHeadphoneZeroDb = 0x79;
constexpr int kHeadphoneMuteBelow = 0x30;

// Bits count from 0 at the least significant end.
bool Bit(int value, int n) {
    return ((value >> n) & 1) != 0;
}

std::string Join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) {
            out += ", ";
        }
        out += p;
    }
    return out;
}

// Example: 0x117 has volume 0x17, bit 7 clear and bit 8 set, giving "+0.0 dB, not muted, both
// channels".
std::string LineIn(int value) {
    std::vector<std::string> parts;
    int vol = value & 0x1F;
    parts.push_back(Printf("%+.1f dB", (vol - kLineInZeroDb) * kLineInStepDb));
    parts.push_back(Bit(value, 7) ? "muted" : "not muted");
    if (Bit(value, 8)) {
        parts.push_back("both channels");
    }
    return Join(parts);
}

// One step is 1 dB, so the offset from 0x79 is the level itself: 0x7F gives +6 dB and 0x30, the
// lowest level not muted, gives -73 dB. Bits 7 and 8 are flags and must be masked off before the
// comparison.
std::string Headphone(int value) {
    std::vector<std::string> parts;
    int vol = value & 0x7F;
    if (vol < kHeadphoneMuteBelow) {
        parts.push_back("muted");
    } else {
        parts.push_back(Printf("%+d dB", vol - kHeadphoneZeroDb));
    }
    if (Bit(value, 7)) {
        parts.push_back("zero-cross");
    }
    if (Bit(value, 8)) {
        parts.push_back("both channels");
    }
    return Join(parts);
}

// Example: 0x12 sets bits 1 and 4, giving "input line, mic muted, bypass off, DAC selected".
std::string AnaloguePath(int value) {
    static const char* const kSideAtt[] = {"-6 dB", "-9 dB", "-12 dB", "-15 dB"};
    std::vector<std::string> parts;
    parts.push_back(Bit(value, 2) ? "input mic" : "input line");
    if (Bit(value, 0)) {
        parts.push_back("mic boost");
    }
    parts.push_back(Bit(value, 1) ? "mic muted" : "mic on");
    parts.push_back(Bit(value, 3) ? "bypass on" : "bypass off");
    parts.push_back(Bit(value, 4) ? "DAC selected" : "DAC off");
    // The attenuation in bits 6 and 7 is named only while bit 5 turns the sidetone on; the mask
    // keeps the index within the four entries.
    if (Bit(value, 5)) {
        parts.push_back(std::string("sidetone ") + kSideAtt[(value >> 6) & 3]);
    }
    return Join(parts);
}

std::string DigitalPath(int value) {
    static const char* const kDeemph[] = {"no de-emphasis", "de-emphasis 32 kHz",
                                          "de-emphasis 44.1 kHz", "de-emphasis 48 kHz"};
    std::vector<std::string> parts;
    // This bit disables: set means the filter is off. 0x06 thus reads "ADC high-pass on,
    // de-emphasis 48 kHz, DAC not muted".
    parts.push_back(Bit(value, 0) ? "ADC high-pass off" : "ADC high-pass on");
    parts.push_back(kDeemph[(value >> 1) & 3]);
    parts.push_back(Bit(value, 3) ? "DAC soft-muted" : "DAC not muted");
    if (Bit(value, 4)) {
        parts.push_back("high-pass offset kept");
    }
    return Join(parts);
}

// A set bit switches a block off, and kBlocks is ordered by bit number, from bit 0 to bit 7. 0x62
// sets bits 1, 5 and 6: "mic off, oscillator off, clock out off".
std::string PowerDown(int value) {
    static const char* const kBlocks[] = {"line in", "mic",        "ADC",       "DAC",
                                          "outputs", "oscillator", "clock out", "device"};
    // Without this case a value with no block off would come out as an empty string. Bit 8 names
    // no block and is ignored.
    if ((value & 0xFF) == 0) {
        return "all on";
    }
    std::vector<std::string> parts;
    for (int i = 0; i < 8; ++i) {
        if (Bit(value, i)) {
            parts.push_back(std::string(kBlocks[i]) + " off");
        }
    }
    return Join(parts);
}

// Example: 0x46 has bit 6 set, format 2 and width 1, giving "master, I2S, 20-bit". The inversion
// and swap flags are mentioned only when set.
std::string InterfaceFormat(int value) {
    static const char* const kFormat[] = {"right-justified", "left-justified", "I2S", "DSP"};
    static const char* const kWidth[] = {"16-bit", "20-bit", "24-bit", "32-bit"};
    std::vector<std::string> parts;
    parts.push_back(Bit(value, 6) ? "master" : "slave");
    parts.push_back(kFormat[value & 3]);
    parts.push_back(kWidth[(value >> 2) & 3]);
    if (Bit(value, 4)) {
        parts.push_back("LRC phase inverted");
    }
    if (Bit(value, 5)) {
        parts.push_back("L/R swapped");
    }
    if (Bit(value, 7)) {
        parts.push_back("BCLK inverted");
    }
    return Join(parts);
}

// Bit 1 picks the oversampling rate, but which pair it picks from depends on the mode in bit 0.
std::string SamplingControl(int value) {
    std::vector<std::string> parts;
    const bool usb = Bit(value, 0);
    const bool bosr = Bit(value, 1);
    const int sr = (value >> 2) & 0xF;
    parts.push_back(usb ? "USB mode" : "normal mode");
    if (usb) {
        parts.push_back(bosr ? "272 fs" : "250 fs");
    } else {
        parts.push_back(bosr ? "384 fs" : "256 fs");
    }
    // Only the all-zero combination is spelled out as sample rates. Other settings show the raw
    // field: 0x0C gives "normal mode, 256 fs, SR 3".
    if (!usb && !bosr && sr == 0) {
        parts.push_back("48 kHz ADC and DAC with a 12.288 MHz MCLK");
    } else {
        parts.push_back(Printf("SR %d", sr));
    }
    if (Bit(value, 6)) {
        parts.push_back("core clock MCLK/2");
    }
    if (Bit(value, 7)) {
        parts.push_back("clock out /2");
    }
    return Join(parts);
}

}  // namespace

std::string CodecRegisterName(int reg) {
    switch (reg) {
        case 0:
            return "line-in volume L";
        case 1:
            return "line-in volume R";
        case 2:
            return "headphone volume L";
        case 3:
            return "headphone volume R";
        case 4:
            return "analogue path";
        case 5:
            return "digital path";
        case 6:
            return "power down";
        case 7:
            return "digital interface";
        case 8:
            return "sampling control";
        case 9:
            return "active";
        case kCodecResetRegister:
            return "reset";
        default:
            return Printf("register %d", reg);
    }
}

// Left and right volume registers share a decoder. Register numbers handled here should match
// those in CodecRegisterName, or a register gets a name without a description.
std::string DescribeCodecValue(int reg, int value) {
    switch (reg) {
        case 0:
        case 1:
            return LineIn(value);
        case 2:
        case 3:
            return Headphone(value);
        case 4:
            return AnaloguePath(value);
        case 5:
            return DigitalPath(value);
        case 6:
            return PowerDown(value);
        case 7:
            return InterfaceFormat(value);
        case 8:
            return SamplingControl(value);
        case 9:
            return Bit(value, 0) ? "active" : "inactive";
        case kCodecResetRegister:
            return value == 0 ? "reset to defaults" : "not a reset (value not 0)";
        default:
            return "";
    }
}

}  // namespace zarn::sim
