// SPDX-License-Identifier: MIT
#include "delay_controller.h"

#include <chrono>
#include <cstdint>
#include <string>

#include "delay_engine.h"
#include "fpga_com_base.h"
#include "fpga_zarn.h"
#include "poll_timer.h"
#include "simple232.h"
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
    FLink->OnStuckChange = [this](bool /*stuck*/) { UpdateStatus(); };
    FSelectPort = selectPort;
    AskAndConnect();
    FDevice = std::make_unique<TFPGAZarn>(*FLink);
    FDevice->SetAddress(kZarnAddress);
    {
        // The start-up stream is one command: a line that lags behind the
        // codec runs (a USB adapter counts its own FIFO as queued) must not
        // make its four delay updates replace one another.
        const TCommandScope startUp(*FLink, TCommandKind::Other);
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
    }
    FEngine->FSweepPos = kSweepStartPosition;
    FEngine->FSweepStep = kSweepStartStep;
    FEngine->FMoving = FMoving;
    NoteSent();
    FStarted = true;
    UpdateStatus();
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
    if (FStarted) {
        UpdateStatus();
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
        NoteLoss();
        if (!FLink->Port().IsOpen()) {
            Reconnect();
        }
        FEngine->LoadProgram();
        NoteSent();
        DelaysSent();
        UpdateStatus();
    }
}

bool TDelayController::AskAndConnect() {
    int port = 1;
    int baud = LinkBaudRate;
    const bool chosen = FSelectPort ? FSelectPort(port, baud) : FView.SelectComPort(port, baud);
    if (!chosen) {
        if (FLinkState != TLinkState::Lost) {
            FLinkState = TLinkState::NoPort;
        }
        return false;
    }
    // The baud the dialog returns is not used: the link runs at LinkBaudRate,
    // which the dialog shows locked.
    const auto number = static_cast<std::uint8_t>(port & 0xFF);
    if (FLink->Connect(number)) {
        FLinkState = TLinkState::Connected;
        FLinkPort = number;
        FLinkError = {};
        FRetried = false;
        return true;
    }
    FLinkError = ComPortError();
    if (FLinkState == TLinkState::Lost) {
        FRetried = true;  // still lost: the status line names the lost port
        FRetryPort = number;
    } else {
        FLinkState = TLinkState::Refused;
        FLinkPort = number;
    }
    return false;
}

void TDelayController::Reconnect() {
    if (!AskAndConnect()) {
        return;
    }
    // The board may have lost power with the adapter, never been set up, or
    // kept a mute the window has since undone while the port was away: set it
    // up as at start and tell it the window's mute, whichever it is.
    FDevice->InitCodecs();
    FDevice->SetMute(FMuted);
}

void TDelayController::NoteLoss() {
    if (FLinkState == TLinkState::Connected && !FLink->Port().IsOpen()) {
        FLinkState = TLinkState::Lost;
        FLinkError = ComPortError();
        FRetried = false;
    }
}

TStatusFacts TDelayController::StatusFacts() const {
    TStatusFacts f;
    f.link = FLinkState;
    f.port = FLinkPort;
    f.device = FLinkPort > 0 ? ComPortDevice(static_cast<std::uint8_t>(FLinkPort)) : "";
    f.lineSet = FLink && FLink->Port().LineSet();
    f.baud = LinkBaudRate;
    f.error = FLinkError;
    f.retried = FRetried;
    f.retryPort = FRetryPort;
    f.stuck = FLink && FLink->Stuck();
    if (FEngine) {
        f.boardDelay1 = FEngine->FDelay1;
        f.boardDelay2 = FEngine->FDelay2;
    }
    f.shownDelay1 = DelaySamples(DelaySliderSeconds(Position(TSlider::Delay1)));
    f.shownDelay2 = DelaySamples(DelaySliderSeconds(Position(TSlider::Delay2)));
    return f;
}

void TDelayController::UpdateStatus(bool paced) {
    const TLinkState before = FLinkState;
    NoteLoss();
    const auto now = std::chrono::steady_clock::now();
    // A live line that is not due yet stays as it is while it stays live:
    // composing it at every tick, only to drop it nine times in ten, is work
    // for nothing.
    if (paced && FStatusShown && FStatus.live && now - FStatusShownAt < kLiveStatusInterval &&
        FLinkState == before && FEngine &&
        StatusIsLive(FLinkState, FLink && FLink->Stuck(), FEngine->FDelay1, FEngine->FDelay2,
                     DelaySamples(DelaySliderSeconds(Position(TSlider::Delay1))),
                     DelaySamples(DelaySliderSeconds(Position(TSlider::Delay2))))) {
        return;
    }
    TStatusLine line = ComposeStatus(StatusFacts());
    // The sweep changes the board's delays every tick; redrawing the line that
    // often costs more than the sweep itself and nobody reads it. What the user
    // just did shows at once.
    const bool tooSoon = paced && FStatusShown && FStatus.live && line.live &&
                         now - FStatusShownAt < kLiveStatusInterval;
    if ((!FStatusShown || line != FStatus) && !tooSoon) {
        // A live line that follows a live line is the board's figures moving
        // on, ten times a second during the sweep: drawn, never announced.
        const bool announce = !FStatusShown || !FStatus.live || !line.live;
        FStatus = std::move(line);
        FStatusShown = true;
        FStatusShownAt = now;
        FView.ShowStatus(FStatus.text, FStatus.detail);
        if (announce) {
            FView.AnnounceStatus();
        }
    }
    // The tooltips follow the handlers, which all update unpaced; of their
    // inputs only a lost port can change between two ticks.
    if (!paced || FLinkState != before) {
        ShowHints();
    }
}

void TDelayController::ShowHint(TControl control, const std::string& text) {
    std::string& shown = FHints[static_cast<int>(control)];
    if (shown != text) {
        shown = text;
        FView.ShowHint(control, text);
    }
}

namespace {

// "Reset (Alt+R): what it does".
std::string ButtonHint(const char* caption, const char* key, const char* what) {
    return std::string(caption) + " (" + key + "): " + what;
}

std::string DelayHint(const char* name, int line, int position) {
    return std::string(name) + ": delay of line " + std::to_string(line) + ", " +
           DelayText(position) + ", sent as " +
           std::to_string(DelaySamples(DelaySliderSeconds(position))) +
           " samples (48,000 a second). Up for more delay.";
}

}  // namespace

void TDelayController::ShowHints() {
    ShowHint(TControl::Reset,
             ButtonHint(kResetCaption, kResetKey,
                        FLinkState == TLinkState::Connected
                            ? "loads the program, both delay lines and the wet level again"
                            : "asks for the board's port, then sets the board up as at start"));
    ShowHint(TControl::Mute,
             FMuted ? ButtonHint(kUnmuteCaption, kMuteKey, "the board's output plays again")
                    : ButtonHint(kMuteCaption, kMuteKey, "silences the board's output"));
    ShowHint(TControl::Move,
             FMoving ? ButtonHint(kStopCaption, kMoveKey,
                                  "ends the sweep; the board keeps its last delays until a "
                                  "delay slider moves")
                     : ButtonHint(kMoveCaption, kMoveKey,
                                  "both delays sweep against each other, a sample every 10 ms"));
    ShowHint(TControl::Delay1, DelayHint(kDelay1Name, 1, Position(TSlider::Delay1)));
    ShowHint(TControl::Delay2, DelayHint(kDelay2Name, 2, Position(TSlider::Delay2)));
    const int wet = Position(TSlider::Wet);
    ShowHint(TControl::Wet, std::string(kWetName) + ": share of the delayed signal, " +
                                WetText(wet) + ", sent as " +
                                std::to_string(WetLevel(WetSliderFraction(wet))) +
                                " / 16777216 (2^24). Up for more.");
}

void TDelayController::btMuteClick() {
    FMuted = !FMuted;
    FView.ShowMuteCaption(FMuted ? kUnmuteCaption : kMuteCaption);
    if (FDevice) {
        FDevice->SetMute(FMuted);
        NoteSent();
    }
    UpdateStatus();
}

void TDelayController::btMoveClick() {
    FMoving = !FMoving;
    FView.ShowMoveCaption(FMoving ? kStopCaption : kMoveCaption);
    if (FEngine) {
        FEngine->FMoving = FMoving;
    }
    // The wet slider and its labels stay usable during the sweep.
    FView.EnableDelayControls(!FMoving);
    UpdateStatus();
}

void TDelayController::tmMainTimer() {
    // Also ticks during the port dialog inside FormCreate, before the engine exists.
    if (FEngine && FEngine->FMoving) {
        FEngine->SweepStep();
        NoteSent();
        DelaysSent();  // the tick carried the sliders' latest values too
    }
    if (FStarted) {
        UpdateStatus(true);  // also notices a port that went away
    }
}

}  // namespace zarn
