// SPDX-License-Identifier: MIT
#include "sim/live_audio.h"

#include <SDL.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "sim/text_util.h"

namespace zarn::sim {

namespace {

// The audio libraries under SDL print their own lines about missing cards;
// while a device is looked for, stderr goes nowhere and our one line tells.
class QuietStderr {
  public:
    QuietStderr() : saved_(::dup(STDERR_FILENO)) {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        // Redirected only when the old stderr was saved, since otherwise it could not be restored.
        if (saved_ >= 0 && null >= 0) {
            ::dup2(null, STDERR_FILENO);
        }
        // Descriptor 2 now refers to /dev/null by itself, so this one is no longer needed.
        if (null >= 0) {
            ::close(null);
        }
    }
    ~QuietStderr() {
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
        }
    }
    // A copy would restore and close the same saved descriptor a second time.
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

  private:
    // Owned duplicate of the original stderr; negative when dup failed, and then the destructor
    // does nothing.
    int saved_;
};

}  // namespace

LiveAudio::LiveAudio(std::unique_ptr<SignalSource> source) : stream_(std::move(source)) {}

// The audio thread calls back into this object, so the device must be closed before the members
// go.
LiveAudio::~LiveAudio() {
    Stop();
}

bool LiveAudio::Start(std::string& error) {
    // The simulator has its own stop signals, and says itself what failed.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_LogSetOutputFunction([](void*, int, SDL_LogPriority, const char*) {}, nullptr);
    // Read by the PulseAudio client library when SDL opens its stream.
    ::setenv("PULSE_LATENCY_MSEC", std::to_string(kServerBufferMs).c_str(), 0);
    // Lives until Start returns, covering both the driver search and the opening of the device.
    // Descriptor 2 belongs to the whole process, so other threads are silenced meanwhile too.
    QuietStderr quiet;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        error = std::string("no sound: no audio driver works (") + SDL_GetError() + ")";
        return false;
    }
    // Set before the device is opened, so that Stop shuts the subsystem down if opening fails.
    sdlUp_ = true;
    driver_ = SDL_GetCurrentAudioDriver();
    SDL_AudioSpec want{};
    want.freq = kRenderRate;
    want.format = AUDIO_F32SYS;
    want.channels = kOutChannels;
    want.samples = kLiveBlockFrames;
    want.callback = [](void* self, Uint8* stream, int len) { Callback(self, stream, len); };
    want.userdata = this;
    SDL_AudioSpec have{};
    // Only the block size may differ from the request; SDL converts rate, format and channels, so
    // Callback can count on float samples in kOutChannels.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
    if (device_ == 0) {
        error = Printf("no sound: cannot open the default audio device of %s (%s)", driver_.c_str(),
                       SDL_GetError());
        Stop();
        return false;
    }
    blockFrames_ = have.samples;
    // Read back from the environment because setenv above does not overwrite: a value the user had
    // set wins over kServerBufferMs.
    if (driver_ == "pulseaudio") {
        const char* ms = ::getenv("PULSE_LATENCY_MSEC");
        serverBuffer_ = ms != nullptr ? ms : "";
    }
    // SDL opens devices paused; callbacks begin here, once the fields above are filled in.
    SDL_PauseAudioDevice(device_, 0);
    return true;
}

// Runs on SDL's audio thread. len is in bytes: with two channels, 4096 bytes are 512 frames.
void LiveAudio::Callback(void* self, std::uint8_t* stream, int len) {
    auto* live = static_cast<LiveAudio*>(self);
    const auto frames = static_cast<std::size_t>(len) / (sizeof(float) * kOutChannels);
    const auto now = LiveStream::Clock::now();
    live->underruns_.Block(frames, now);
    live->stream_.Render(reinterpret_cast<float*>(stream), frames, now);
}

// Stamped with the clock Callback uses, so arrival and playing times can be compared.
void LiveAudio::Push(const SettingChange& change) {
    stream_.Push(change, LiveStream::Clock::now());
}

// May be called repeatedly: device_ and sdlUp_ are cleared on the way, so a later call closes
// nothing and prints no second report. The statistics are read only after the device is closed,
// when no callback can still change them.
void LiveAudio::Stop(std::FILE* report) {
    const bool played = device_ != 0;
    if (played) {
        SDL_CloseAudioDevice(device_);  // waits for the audio thread
        device_ = 0;
    }
    if (sdlUp_) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        sdlUp_ = false;
    }
    if (!played || report == nullptr) {
        return;
    }
    const LatencyStats& l = stream_.Latency();
    const std::string buffer =
        serverBuffer_.empty() ? "" : ", a " + serverBuffer_ + " ms server buffer";
    // A file or nothing plays on no clock of its own.
    std::string underruns = "none counted (no device clock)";
    if (driver_ != "disk" && driver_ != "dummy") {
        underruns = std::to_string(underruns_.Count());
        if (underruns_.Count() > 0) {
            underruns += Printf(" (%.1f ms of silence)", underruns_.SilenceMs());
        }
    }
    std::fprintf(report,
                 "zarn-board-sim: live sound (%s, %d-frame blocks%s): changes played: %llu; from "
                 "arrival to the device %.1f ms on average, %.1f ms at most, plus the device's "
                 "own buffer; underruns: %s\n",
                 driver_.c_str(), blockFrames_, buffer.c_str(),
                 static_cast<unsigned long long>(l.changes), l.MeanMs(), l.maxMs,
                 underruns.c_str());
}

// True with live left empty means running without sound: either no source was asked for, or the
// device failed while a pty is served. A source that cannot be opened is an error even with a pty.
bool StartLiveAudio(const SimOptions& options, std::unique_ptr<LiveAudio>& live,
                    std::string& error) {
    if (options.playSource.empty()) {
        return true;
    }
    auto source = OpenSignalSource(options.playSource, error);
    if (!source) {
        return false;
    }
    live = std::make_unique<LiveAudio>(std::move(source));
    if (live->Start(error)) {
        return true;
    }
    live.reset();
    if (!options.pty) {
        return false;
    }
    // Serving the program matters more than the sound.
    Say(stderr, "warning: " + error + "; serving without it");
    return true;
}

}  // namespace zarn::sim
