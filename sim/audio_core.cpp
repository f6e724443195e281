#include "audio_core.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zarn::sim {

namespace {

// Weight of the join difference, k samples after the join: 1 down to near 0.
const std::array<float, kJoinFadeSamples>& JoinFade() {
    static const auto table = [] {
        std::array<float, kJoinFadeSamples> t{};
        for (std::size_t k = 0; k < t.size(); ++k) {
            t[k] = static_cast<float>(
                0.5 * (1.0 + std::cos(std::numbers::pi * static_cast<double>(k) / t.size())));
        }
        return t;
    }();
    return table;
}

std::uint32_t LimitDelay(std::int64_t v) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, kMaxDelaySamples));
}

float LimitWet(std::int64_t v) {
    return std::clamp(static_cast<float>(static_cast<double>(v) / BoardModel::kWetFull), 0.0f,
                      1.0f);
}

}  // namespace

float DelayLine::Push(float x, std::uint32_t delay) {
    ring_[pos_] = x;
    const float out = ring_[(pos_ - delay) & (kSize - 1)];
    pos_ = (pos_ + 1) & (kSize - 1);
    return out;
}

float DelayLine::Back(std::uint32_t steps) const {
    return ring_[(pos_ - 1 - steps) & (kSize - 1)];
}

void AudioCore::Schedule(const TimedChange& change) {
    if (next_ == pending_.size()) {
        pending_.clear();
        next_ = 0;
    }
    pending_.push_back(change);
}

std::uint32_t AudioCore::LongestDelay() const {
    return std::max(lines_[0].delay, lines_[1].delay);
}

void AudioCore::ApplyDue() {
    if (next_ == pending_.size() || pending_[next_].sample > position_) {
        return;
    }
    const float oldWet = wet_;
    const std::array<std::uint32_t, 2> oldDelay{lines_[0].delay, lines_[1].delay};
    for (; next_ < pending_.size() && pending_[next_].sample <= position_; ++next_) {
        const SettingChange& c = pending_[next_].change;
        switch (c.setting) {
            case Setting::Delay1:
                lines_[0].delay = LimitDelay(c.value);
                break;
            case Setting::Delay2:
                lines_[1].delay = LimitDelay(c.value);
                break;
            case Setting::Wet:
                wet_ = LimitWet(c.value);
                break;
            case Setting::Mute:
                muted_ = c.value != 0;
                break;
        }
    }
    for (std::size_t k = 0; k < lines_.size(); ++k) {
        Line& line = lines_[k];
        if (line.delay == oldDelay[k] && wet_ == oldWet) {
            continue;
        }
        // What the new settings would have given for the last sample; the
        // output goes on from where it was, and the difference fades.
        const float x = line.memory.Back(0);
        const float before = (1.0f - wet_) * x + wet_ * line.memory.Back(line.delay);
        line.join = line.lastOut - before;
        line.joinAge = line.join == 0.0f ? kJoinFadeSamples : 0;
    }
}

float AudioCore::Step(Line& line, float x) {
    const float delayed = line.memory.Push(x, line.delay);
    float y = (1.0f - wet_) * x + wet_ * delayed;
    if (line.joinAge < kJoinFadeSamples) {
        y += line.join * JoinFade()[line.joinAge++];
    }
    line.lastOut = y;
    return muted_ ? 0.0f : y;
}

void AudioCore::Process(const float* in, int in_channels, float* out, std::size_t frames) {
    const auto channels = static_cast<std::size_t>(in_channels);
    for (std::size_t i = 0; i < frames; ++i, ++position_) {
        ApplyDue();
        for (std::size_t k = 0; k < lines_.size(); ++k) {
            const float x = in[i * channels + (channels == 2 ? k : 0)];
            out[i * kOutChannels + k] = Step(lines_[k], x);
        }
    }
}

}  // namespace zarn::sim
