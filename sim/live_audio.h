// The live sound on the system's default audio device, through SDL2: opened
// at 48 kHz stereo in 32-bit float (SDL converts if the device wants
// otherwise), fed by SDL's audio thread from a LiveStream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "live_stream.h"
#include "sim_options.h"

namespace zarn::sim {

// Frames per block the audio thread asks for: 5.3 ms.
inline constexpr int kLiveBlockFrames = 256;

class LiveAudio {
  public:
    explicit LiveAudio(std::unique_ptr<SignalSource> source);
    ~LiveAudio();  // stops the sound
    LiveAudio(const LiveAudio&) = delete;
    LiveAudio& operator=(const LiveAudio&) = delete;

    // Opens the default device and starts playing; false with one line in
    // `error` when there is none or it is busy.
    bool Start(std::string& error);
    // Any thread: the change takes effect as it arrives now.
    void Push(const SettingChange& change);
    // Stops the sound and, with `report`, writes one line to it: the changes
    // played and their latency.
    void Stop(std::FILE* report = nullptr);

  private:
    static void Callback(void* self, std::uint8_t* stream, int len);

    LiveStream stream_;
    bool sdlUp_ = false;
    std::uint32_t device_ = 0;
    int blockFrames_ = 0;
    std::string driver_;
};

// --play: opens the source, then the device. False with `error` when the
// session must not start; without a device under --pty it warns on stderr
// and leaves `live` empty.
bool StartLiveAudio(const SimOptions& options, std::unique_ptr<LiveAudio>& live,
                    std::string& error);

}  // namespace zarn::sim
