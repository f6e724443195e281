// SPDX-License-Identifier: MIT
// The pace of the sliders' sends. A drag makes more delay updates than the
// line carries once the sweep shares it (a fast one even without): written at
// once, they would pile up in the system's buffer, the board would trail the
// thumb by more than a second, and a full buffer would block the GUI thread in
// the write. So at most one of them waits for the line at a time; positions
// passed over meanwhile are never sent, and the last one always is.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace zarn {

class TOneShotTimer;
class TWireClock;

class TSliderPacer {
  public:
    using WireTime = std::chrono::steady_clock::time_point;

    // `bytesSent`: the link's count of bytes handed to the port so far.
    // `send`: sends the delays and wet level as they are then.
    TSliderPacer(std::int32_t baud, std::function<std::uint64_t()> bytesSent,
                 std::function<void()> send);
    ~TSliderPacer();  // the held-back send is dropped
    TSliderPacer(const TSliderPacer&) = delete;
    TSliderPacer& operator=(const TSliderPacer&) = delete;

    // A slider moved: sends at once, unless the send before it is still
    // waiting for the line; then the latest positions follow when that one
    // goes onto the line.
    void Change();
    // The held-back send's timer fired: the latest positions go out.
    void Flush();
    // Something else just sent the current delays and wet level: nothing is owed.
    void Sent();
    // Accounts the bytes handed to the port since the last call; returns when
    // the first of them goes onto the line.
    WireTime Note();
    bool Waiting() const { return FOwed; }

  private:
    void SendNow();

    std::function<std::uint64_t()> FBytesSent;
    std::function<void()> FSend;
    std::unique_ptr<TOneShotTimer> FTimer;
    std::unique_ptr<TWireClock> FWire;
    std::uint64_t FBytesNoted = 0;
    WireTime FLastAt{};  // when the last paced send reaches the line
    bool FOwed = false;
};

}  // namespace zarn
