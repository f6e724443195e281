// SPDX-License-Identifier: MIT
// The live sound on the system's default audio device, through SDL2: opened
// at 48 kHz stereo in 32-bit float (SDL converts if the device wants
// otherwise), fed by SDL's audio thread from a LiveStream.
// SDL's PulseAudio driver asks the server for a buffer of one block, which
// leaves the server 1 to 4 ms to wait for the next: under load it runs dry.
// The server's buffer is set apart from the block (PULSE_LATENCY_MSEC, unless
// the user has set it), so the blocks stay short and the sound unbroken.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "sim/live_stream.h"
#include "sim/sim_options.h"
#include "sim/underrun_counter.h"

namespace zarn::sim {

// Frames per block the audio thread asks for: 5.3 ms, each change's wait.
inline constexpr int kLiveBlockFrames = 256;
// What the sound server holds ahead of the device: enough to ride out a busy
// machine's scheduling delays; with the block, a change leaves the server
// about 21 ms (25 at most) after it arrives.
inline constexpr int kServerBufferMs = 25;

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
    // played, their latency and the device's underruns.
    void Stop(std::FILE* report = nullptr);

  private:
    static void Callback(void* self, std::uint8_t* stream, int len);

    LiveStream stream_;
    UnderrunCounter underruns_{kRenderRate};
    bool sdlUp_ = false;
    std::uint32_t device_ = 0;
    int blockFrames_ = 0;
    std::string driver_;
    std::string serverBuffer_;  // PULSE_LATENCY_MSEC as the device was opened
};

// --play: opens the source, then the device. False with `error` when the
// session must not start; without a device under --pty it warns on stderr
// and leaves `live` empty.
bool StartLiveAudio(const SimOptions& options, std::unique_ptr<LiveAudio>& live,
                    std::string& error);

}  // namespace zarn::sim
