#include "delay_controller.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include "delay_engine.h"
#include "fpga_com_base.h"
#include "fpga_zarn.h"
#include "poll_timer.h"
#include "wire_clock.h"

namespace zarn {

std::string DelayText(int position) {
    return std::to_string(kDelaySliderMax - position) + " ms";
}

std::string WetText(int position) {
    return std::to_string(kWetSliderMax - position) + " %";
}

TDelayController::TDelayController(TDelayView& view)
    : FView(view),
      tmMain(std::make_unique<TPollTimer>(kMainTimerMs, [this] { tmMainTimer(); })),
      FSendTimer(std::make_unique<TOneShotTimer>([this] { FlushSliderDelays(); })),
      FWire(std::make_unique<TWireClock>(LinkBaudRate)) {}

TDelayController::~TDelayController() {
    // Closing sends nothing: the timers go before the engine.
    tmMain.reset();
    FSendTimer.reset();
}

bool TDelayController::SliderSendWaiting() const {
    return FSliderDelaysOwed;
}

void TDelayController::FormCreate(const PortSelector& selectPort) {
    if (FLink) {
        return;  // start-up runs once; a second run would not move the sliders again
    }
    FLink = std::make_unique<TFPGACOMBase>();
    FLink->OnStuckChange = [this](bool stuck) { LinkStuckChanged(stuck); };
    FSelectPort = selectPort;
    AskAndConnect();
    FDevice = std::make_unique<TFPGAZarn>(*FLink);
    FDevice->SetAddress(kZarnAddress);
    FDevice->InitCodecs();
    FEngine = std::make_unique<TDelayEngine>(*FDevice);
    FEngine->LoadProgram();  // all zero yet: the sliders below bring the real values
    FEngine->FDelay1 = 0;
    FEngine->FDelay2 = 0;
    // Each placement runs tbDelay1Change once, as if the user had moved the slider.
    const std::pair<TSlider, int> placements[] = {{TSlider::Delay1, kStartDelay1Position},
                                                  {TSlider::Delay2, kStartDelay2Position},
                                                  {TSlider::Wet, kStartWetPosition}};
    for (const auto& [slider, position] : placements) {
        FView.PlaceSlider(slider, position);
        tbDelay1Change(slider, position);
    }
    FEngine->UpdateDelays();
    FEngine->FSweepPos = kSweepStartPosition;
    FEngine->FSweepStep = kSweepStartStep;
    FEngine->FMoving = FMoving;
    NoteSent();
    FStarted = true;
}

void TDelayController::tbDelay1Change(TSlider sender, int position) {
    FPositions[static_cast<int>(sender)] = position;
    if (FEngine) {
        switch (sender) {
            case TSlider::Delay1:
                FEngine->SetDelay(1, DelaySliderSeconds(position));
                break;
            case TSlider::Delay2:
                FEngine->SetDelay(2, DelaySliderSeconds(position));
                break;
            case TSlider::Wet:
                FEngine->SetWet(WetSliderFraction(position));
                break;
        }
    }
    ShowValues();
    if (FEngine) {
        SendSliderDelays();
    }
}

void TDelayController::ShowValues() {
    FView.ShowValues(DelayText(Position(TSlider::Delay1)), DelayText(Position(TSlider::Delay2)),
                     WetText(Position(TSlider::Wet)));
}

// A drag makes more UpdateDelays than the line carries once the sweep shares it
// (a fast one even without): written at once, they would pile up in the
// system's buffer, the board would trail the thumb by more than a second, and a
// full buffer would block the GUI thread in the write. So at most one of them
// waits for the line at a time; positions passed over meanwhile are never sent,
// and the last one always is.
void TDelayController::SendSliderDelays() {
    if (!FStarted) {
        FEngine->UpdateDelays();  // start-up's placements: each sends at once
        return;
    }
    if (FSliderDelaysOwed) {
        return;  // the flush sends whatever the sliders say then
    }
    const WireTime now = std::chrono::steady_clock::now();
    if (now < FSliderDelaysAt) {
        FSliderDelaysOwed = true;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(FSliderDelaysAt - now);
        FSendTimer->Start(static_cast<int>(wait.count()));
        return;
    }
    SendDelaysNow();
}

void TDelayController::SendDelaysNow() {
    NoteSent();
    FEngine->UpdateDelays();
    FSliderDelaysAt = NoteSent();
}

void TDelayController::FlushSliderDelays() {
    if (FSliderDelaysOwed && FEngine) {
        FSliderDelaysOwed = false;
        SendDelaysNow();
    }
}

void TDelayController::DelaysSent() {
    FSliderDelaysOwed = false;
    FSendTimer->Stop();
}

TDelayController::WireTime TDelayController::NoteSent() {
    const std::uint64_t sent = FLink ? FLink->BytesSent() : 0;
    const std::uint64_t fresh = sent - FBytesNoted;
    FBytesNoted = sent;
    return FWire->Queue(static_cast<std::size_t>(fresh), std::chrono::steady_clock::now());
}

void TDelayController::btResetClick() {
    if (FEngine) {
        if (FLink->PortLost()) {
            Reconnect();
        }
        FEngine->LoadProgram();
        NoteSent();
        DelaysSent();
    }
}

bool TDelayController::AskAndConnect() {
    int port = 1;
    int baud = LinkBaudRate;
    const bool chosen = FSelectPort ? FSelectPort(port, baud) : FView.SelectComPort(port, baud);
    // The baud the dialog returns is not used: the link runs at LinkBaudRate,
    // which the dialog shows locked.
    return chosen && FLink->Connect(static_cast<std::uint8_t>(port & 0xFF));
}

void TDelayController::Reconnect() {
    if (!AskAndConnect()) {
        return;
    }
    // The board may have lost power with the adapter: set it up as at start,
    // and keep it muted if the window says so.
    FDevice->InitCodecs();
    if (FMuted) {
        FDevice->SetMute(true);
    }
}

void TDelayController::LinkStuckChanged(bool stuck) {
    if (!stuck) {
        FView.ShowStatus("", "");
        return;
    }
    const std::string port = "COM" + std::to_string(FLink->PortNumber());
    FView.ShowStatus(std::string(kNotRespondingText) + " (" + port + ")",
                     "The board on " + port +
                         " has taken nothing for a while. The window's settings reach it "
                         "as soon as it reads again.");
}

void TDelayController::btMuteClick() {
    FMuted = !FMuted;
    FView.ShowMuteCaption(FMuted ? kUnmuteCaption : kMuteCaption);
    if (FDevice) {
        FDevice->SetMute(FMuted);
        NoteSent();
    }
}

void TDelayController::btMoveClick() {
    FMoving = !FMoving;
    FView.ShowMoveCaption(FMoving ? kStopCaption : kMoveCaption);
    if (FEngine) {
        FEngine->FMoving = FMoving;
    }
    // The wet slider and its labels stay usable during the sweep.
    FView.EnableDelayControls(!FMoving);
}

void TDelayController::tmMainTimer() {
    // Also ticks during the port dialog inside FormCreate, before the engine exists.
    if (FEngine && FEngine->FMoving) {
        FEngine->SweepStep();
        NoteSent();
        DelaysSent();  // the tick carried the sliders' latest values too
    }
}

}  // namespace zarn
