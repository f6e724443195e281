#include "render.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "board_model.h"
#include "text_util.h"

namespace zarn::sim {

namespace {

constexpr sf_count_t kBlockFrames = 4096;
constexpr int kOutChannels = 2;

struct SndFileCloser {
    void operator()(SNDFILE* f) const { sf_close(f); }
};
using SndFilePtr = std::unique_ptr<SNDFILE, SndFileCloser>;

SndFilePtr OpenInput(const std::string& path, SF_INFO& info, std::string& error) {
    info = SF_INFO{};
    SndFilePtr f(sf_open(path.c_str(), SFM_READ, &info));
    if (!f) {
        error = "cannot read the recording " + path + ": " + sf_strerror(nullptr);
        return nullptr;
    }
    if (info.samplerate != kRenderRate) {
        error = Printf(
            "%s is at %d Hz; the board runs at %d Hz and the render does not "
            "resample (convert it first, e.g. sox IN -r 48000 OUT)",
            path.c_str(), info.samplerate, kRenderRate);
        return nullptr;
    }
    if (info.channels < 1 || info.channels > 2) {
        error = Printf("%s has %d channels; the render takes mono or stereo", path.c_str(),
                       info.channels);
        return nullptr;
    }
    return f;
}

// Keeps the input's sample format when a WAV can hold it.
int OutputFormat(int input_format) {
    const int sub = input_format & SF_FORMAT_SUBMASK;
    switch (sub) {
        case SF_FORMAT_PCM_16:
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
            return SF_FORMAT_WAV | sub;
        default:
            return SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    }
}

// The settings as they stand at each sample.
class BoardState {
  public:
    explicit BoardState(const std::vector<TimelineEntry>& timeline) : timeline_(timeline) {}

    void AdvanceTo(std::int64_t sample) {
        while (next_ < timeline_.size() && StartSample(timeline_[next_].timeUs) <= sample) {
            const SettingChange& c = timeline_[next_].change;
            switch (c.setting) {
                case Setting::Delay1:
                    delay_[0] = Delay(c.value);
                    break;
                case Setting::Delay2:
                    delay_[1] = Delay(c.value);
                    break;
                case Setting::Wet:
                    wet_ = std::clamp(
                        static_cast<float>(static_cast<double>(c.value) / BoardModel::kWetFull),
                        0.0f, 1.0f);
                    break;
                case Setting::Mute:
                    muted_ = c.value != 0;
                    break;
            }
            ++next_;
        }
    }

    std::uint32_t DelayOf(int line) const { return delay_[line]; }
    float Wet() const { return wet_; }
    bool Muted() const { return muted_; }

  private:
    static std::int64_t StartSample(double time_us) {
        // A hair below the exact product so that rounding never moves a change
        // that falls on a sample to the next one.
        return static_cast<std::int64_t>(std::ceil(time_us * kRenderRate / 1e6 - 1e-6));
    }
    static std::uint32_t Delay(std::int64_t v) {
        return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, kMaxDelaySamples));
    }

    const std::vector<TimelineEntry>& timeline_;
    std::size_t next_ = 0;
    std::uint32_t delay_[2] = {0, 0};
    float wet_ = 0.0f;
    bool muted_ = false;
};

}  // namespace

float DelayLine::Push(float x, std::uint32_t delay) {
    ring_[pos_] = x;
    const float out = ring_[(pos_ - delay) & (kSize - 1)];
    pos_ = (pos_ + 1) & (kSize - 1);
    return out;
}

bool CheckRenderInput(const std::string& path, std::string& error) {
    SF_INFO info;
    return OpenInput(path, info, error) != nullptr;
}

bool Render(const std::string& in_path, const std::string& out_path,
            const std::vector<TimelineEntry>& timeline, std::string& error) {
    if (in_path == out_path) {
        error = "the rendered file would overwrite the recording " + in_path;
        return false;
    }
    SF_INFO inInfo;
    SndFilePtr in = OpenInput(in_path, inInfo, error);
    if (!in) {
        return false;
    }
    SF_INFO outInfo{};
    outInfo.samplerate = kRenderRate;
    outInfo.channels = kOutChannels;
    outInfo.format = OutputFormat(inInfo.format);
    SndFilePtr out(sf_open(out_path.c_str(), SFM_WRITE, &outInfo));
    if (!out) {
        error = "cannot write " + out_path + ": " + sf_strerror(nullptr);
        return false;
    }
    sf_command(out.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);

    BoardState state(timeline);
    DelayLine lines[2];
    const int inChannels = inInfo.channels;
    std::vector<float> inBlock(static_cast<std::size_t>(kBlockFrames * inChannels));
    std::vector<float> outBlock(static_cast<std::size_t>(kBlockFrames * kOutChannels));
    std::int64_t n = 0;
    bool inputDone = false;
    std::int64_t end = std::numeric_limits<std::int64_t>::max();
    while (n < end) {
        sf_count_t frames = 0;
        if (!inputDone) {
            frames = sf_readf_float(in.get(), inBlock.data(), kBlockFrames);
            inputDone = frames < kBlockFrames;
        } else {
            std::fill(inBlock.begin(), inBlock.end(), 0.0f);
            frames = static_cast<sf_count_t>(std::min<std::int64_t>(kBlockFrames, end - n));
        }
        for (sf_count_t i = 0; i < frames; ++i, ++n) {
            state.AdvanceTo(n);
            const float wet = state.Wet();
            for (int line = 0; line < 2; ++line) {
                const std::size_t at =
                    static_cast<std::size_t>(i * inChannels + (inChannels == 2 ? line : 0));
                const float x = inBlock[at];
                const float delayed = lines[line].Push(x, state.DelayOf(line));
                const float y = state.Muted() ? 0.0f : (1.0f - wet) * x + wet * delayed;
                outBlock[static_cast<std::size_t>(i * kOutChannels + line)] = y;
            }
        }
        if (frames > 0 && sf_writef_float(out.get(), outBlock.data(), frames) != frames) {
            error = "cannot write " + out_path + ": " + sf_strerror(out.get());
            return false;
        }
        if (inputDone && end == std::numeric_limits<std::int64_t>::max()) {
            // The echoes of the last input samples, at the delays then in force.
            end = n + std::max(state.DelayOf(0), state.DelayOf(1));
        }
    }
    if (sf_error(in.get()) != SF_ERR_NO_ERROR) {
        error = "cannot read the recording " + in_path + ": " + sf_strerror(in.get());
        return false;
    }
    return true;
}

}  // namespace zarn::sim
