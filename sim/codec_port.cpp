// SPDX-License-Identifier: MIT
#include "sim/codec_port.h"

#include <utility>

#include "sim/codec_registers.h"
#include "sim/text_util.h"

namespace zarn::sim {

namespace {

// Turns sampled line states into codec register writes. Play compares each state with the previous
// one in lines_ and keeps a shift register and bit count per codec; a deselect turns these into a
// register write or an error event. All of this lasts between calls, so a word may be split over
// several calls as long as they come in stream order.
constexpr std::uint8_t kClock = 0x1;
constexpr std::uint8_t kData = 0x2;
constexpr std::uint8_t kSelect[CodecPort::kCodecs] = {0x4, 0x8};
constexpr int kValueBits = 9;
constexpr std::uint32_t kValueMask = 0x1FF;
constexpr std::uint32_t kWordMask = 0xFFFF;

}  // namespace

std::vector<CodecEvent> CodecPort::Play(std::string_view states, std::uint64_t first_offset) {
    std::vector<CodecEvent> events;
    for (std::size_t i = 0; i < states.size(); ++i) {
        const std::uint8_t now = static_cast<std::uint8_t>(states[i]) & 0x0F;
        const std::uint8_t before = lines_;
        const bool rising = !(before & kClock) && (now & kClock);
        for (int c = 0; c < kCodecs; ++c) {
            Codec& codec = codecs_[static_cast<std::size_t>(c)];
            const bool wasSelected = !(before & kSelect[c]);
            const bool selected = !(now & kSelect[c]);
            // A new selection drops whatever an earlier one shifted in, so each word starts from
            // zero bits.
            if (selected && !wasSelected) {
                codec.shift = 0;
                codec.bits = 0;
            }
            // Selection is judged on the new state: a clock edge arriving together with the select
            // counts as the first bit, one arriving together with the deselect does not.
            if (selected && rising) {
                codec.shift = ((codec.shift << 1) | ((now & kData) ? 1u : 0u)) & kWordMask;
                if (codec.bits < kCountLimit) {
                    ++codec.bits;
                }
            }
            if (wasSelected && !selected) {
                CodecEvent event;
                event.codec = c;
                // The top 7 bits are the register, the low 9 the value: 0x0579 gives register 2,
                // value 0x179.
                if (codec.bits == kWordBits) {
                    event.reg = static_cast<int>(codec.shift >> kValueBits);
                    event.value = static_cast<int>(codec.shift & kValueMask);
                    Write(c, event.reg, event.value);
                } else {
                    event.isError = true;
                    event.error.offset = first_offset + i;
                    event.error.kind = ErrorKind::CodecBitCount;
                    event.error.message =
                        Printf("codec %d deselected after %d%s clock edges, not %d; no write", c,
                               codec.bits, codec.bits >= kCountLimit ? "+" : "", kWordBits);
                }
                events.push_back(std::move(event));
            }
        }
        lines_ = now;
    }
    return events;
}

// After a reset the map holds just the reset register itself, with value 0.
void CodecPort::Write(int codec, int reg, int value) {
    auto& regs = codecs_[static_cast<std::size_t>(codec)].registers;
    if (reg == kCodecResetRegister && value == 0) {
        // A reset returns every register to its default; only what is written
        // after it is known.
        regs.clear();
    }
    regs[reg] = value;
}

}  // namespace zarn::sim
