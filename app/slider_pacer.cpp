// SPDX-License-Identifier: MIT
#include "app/slider_pacer.h"

#include <utility>

#include "app/wire_clock.h"
#include "event_loop/poll_timer.h"

namespace zarn {

TSliderPacer::TSliderPacer(std::int32_t baud, std::function<std::uint64_t()> bytesSent,
                           std::function<void()> send)
    : FBytesSent(std::move(bytesSent)),
      FSend(std::move(send)),
      FTimer(std::make_unique<TOneShotTimer>([this] { Flush(); })),
      FWire(std::make_unique<TWireClock>(baud)) {}

TSliderPacer::~TSliderPacer() = default;

// At most one send is held back. While it waits, further moves return at once, because the flush
// reads the sliders afresh.
void TSliderPacer::Change() {
    if (FOwed) {
        return;  // the flush sends whatever the sliders say then
    }
    const WireTime now = std::chrono::steady_clock::now();
    if (now < FLastAt) {
        FOwed = true;
        // Rounded up so the timer does not fire before the line is due: 2.3 ms left becomes a wait
        // of 3.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(FLastAt - now);
        FTimer->Start(static_cast<int>(wait.count()));
        return;
    }
    SendNow();
}

void TSliderPacer::SendNow() {
    // Charges bytes others wrote since the last count to the wire clock first, so the second Note
    // times this send alone.
    Note();
    FSend();
    FLastAt = Note();
}

void TSliderPacer::Flush() {
    if (FOwed) {
        FOwed = false;
        SendNow();
    }
}

void TSliderPacer::Sent() {
    FOwed = false;
    FTimer->Stop();
}

TSliderPacer::WireTime TSliderPacer::Note() {
    const std::uint64_t sent = FBytesSent();
    // The count is a running total: 480 noted and 500 now leaves 20 bytes to queue.
    const std::uint64_t fresh = sent - FBytesNoted;
    FBytesNoted = sent;
    return FWire->Queue(static_cast<std::size_t>(fresh), std::chrono::steady_clock::now());
}

}  // namespace zarn
