// SPDX-License-Identifier: MIT
#include "sim/audio_core.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zarn::sim {

namespace {

// Weight of the new settings, k samples into the join: above 0 on the first
// sample, so the change is heard from its own sample, below 1 on the last.
const std::array<float, kJoinFadeSamples>& JoinFade() {
    // The table is built on the first call and shared by every line afterwards. The divisor is
    // 241, one more than the table size, which keeps both ends off 0 and 1: k = 0 gives about
    // 0.00004 and k = 239 about 0.99996.
    static const auto table = [] {
        std::array<float, kJoinFadeSamples> t{};
        for (std::size_t k = 0; k < t.size(); ++k) {
            t[k] = static_cast<float>(
                0.5 * (1.0 - std::cos(std::numbers::pi * static_cast<double>(k + 1) /
                                      static_cast<double>(t.size() + 1))));
        }
        return t;
    }();
    return table;
}

// The clamp works on 64 bits before the cast, so -1 becomes 0 and 70000 becomes 65535 instead of
// wrapping.
std::uint32_t LimitDelay(std::int64_t v) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, kMaxDelaySamples));
}

// 2^23 gives 0.5, and values above 2^24 are held at 1.
float LimitWet(std::int64_t v) {
    return std::clamp(static_cast<float>(static_cast<double>(v) / BoardModel::kWetFull), 0.0f,
                      1.0f);
}

}  // namespace

// x is stored before the read, so delay 0 returns x itself. The unsigned subtraction may wrap; the
// mask brings it back into the ring, so pos_ 2 with delay 5 reads slot 65533. A delay must stay
// below kSize.
float DelayLine::Push(float x, std::uint32_t delay) {
    ring_[pos_] = x;
    const float out = ring_[(pos_ - delay) & (kSize - 1)];
    pos_ = (pos_ + 1) & (kSize - 1);
    return out;
}

// pos_ already points past the newest sample, hence the extra 1. Right after a Push, Back(d)
// returns what that Push would have returned for delay d.
float DelayLine::Back(std::uint32_t steps) const {
    return ring_[(pos_ - 1 - steps) & (kSize - 1)];
}

// The queue is emptied only when all of it has been applied, so next_ never points at a shifted
// entry.
void AudioCore::Schedule(const TimedChange& change) {
    if (next_ == pending_.size()) {
        pending_.clear();
        next_ = 0;
    }
    pending_.push_back(change);
}

std::uint32_t AudioCore::LongestDelay() const {
    std::uint32_t longest = 0;
    for (std::size_t k = 0; k < lines_.size(); ++k) {
        longest = std::max({longest, delay_[k], lines_[k].now.delay, lines_[k].from.delay});
    }
    return longest;
}

void AudioCore::ApplyDue() {
    // The scan stops at the first change not yet due, which is why Schedule needs them in order.
    // Of several changes to one setting due on the same sample, the last wins.
    for (; next_ < pending_.size() && pending_[next_].sample <= position_; ++next_) {
        const SettingChange& c = pending_[next_].change;
        switch (c.setting) {
            case Setting::Delay1:
                delay_[0] = LimitDelay(c.value);
                break;
            case Setting::Delay2:
                delay_[1] = LimitDelay(c.value);
                break;
            case Setting::Wet:
                wet_ = LimitWet(c.value);
                break;
            case Setting::Mute:
                muted_ = c.value != 0;
                break;
        }
    }
}

float AudioCore::Step(Line& line, const Mix& wanted, float x) {
    if (line.fadeAge == kJoinFadeSamples && wanted != line.now) {
        // Before any sound there is no waveform to step: the start-up
        // settings hold at once.
        line.from = line.now;
        line.now = wanted;
        line.fadeAge = line.silent ? kJoinFadeSamples : 0;
    }
    // Updated after the join decision, so a change due on the very first non-zero sample still
    // holds at once.
    line.silent = line.silent && x == 0.0f;
    const float delayed = line.memory.Push(x, line.now.delay);
    float y = (1.0f - line.now.wet) * x + line.now.wet * delayed;
    // Back must come after this sample's Push, so that the old and new delays count from the same
    // sample.
    if (line.fadeAge < kJoinFadeSamples) {
        const float old =
            (1.0f - line.from.wet) * x + line.from.wet * line.memory.Back(line.from.delay);
        const float g = JoinFade()[line.fadeAge++];
        y = old + g * (y - old);
    }
    // Mute acts on the result only: the delay memory and any fade run on beneath it, and unmuting
    // picks up the line where it has got to.
    return muted_ ? 0.0f : y;
}

void AudioCore::Process(const float* in, int in_channels, float* out, std::size_t frames) {
    const auto channels = static_cast<std::size_t>(in_channels);
    for (std::size_t i = 0; i < frames; ++i, ++position_) {
        // Due changes are applied before either line steps, so both lines see the same settings
        // within a frame.
        ApplyDue();
        for (std::size_t k = 0; k < lines_.size(); ++k) {
            const float x = in[i * channels + (channels == 2 ? k : 0)];
            out[i * kOutChannels + k] = Step(lines_[k], {delay_[k], wet_}, x);
        }
    }
}

}  // namespace zarn::sim
