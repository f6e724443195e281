// SPDX-License-Identifier: MIT
#include "app/delay_controller.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "app/delay_engine.h"
#include "app/slider_pacer.h"
#include "board/fpga_com_base.h"
#include "board/fpga_zarn.h"
#include "board/link_ports.h"
#include "event_loop/poll_timer.h"

namespace zarn {

class TDelayController::TSourceScope {
  public:
    TSourceScope(TDelayController& c, TChangeSource source) : FC(c), FWas(c.FSource) {
        c.FSource = source;
    }
    ~TSourceScope() { FC.FSource = FWas; }
    TSourceScope(const TSourceScope&) = delete;
    TSourceScope& operator=(const TSourceScope&) = delete;

  private:
    TDelayController& FC;
    TChangeSource FWas;
};

TDelayController::TDelayController(TDelayView& view)
    : FView(view),
      tmMain(std::make_unique<TPollTimer>(kMainTimerMs, [this] { tmMainTimer(); })),
      FPacer(std::make_unique<TSliderPacer>(
          LinkBaudRate, [this] { return FLink->BytesSent(); },
          [this] { FEngine->UpdateDelays(); })) {}

TDelayController::~TDelayController() {
    // Closing sends nothing: the timers go before the engine.
    tmMain.reset();
    FPacer.reset();
}

bool TDelayController::SliderSendWaiting() const {
    return FPacer->Waiting();
}

bool TDelayController::Moving() const {
    return Begun() && FEngine->Moving();
}

void TDelayController::FormCreate(const PortSelector& selectPort) {
    if (Begun()) {
        return;  // start-up runs once; a second run would not move the sliders again
    }
    // Nothing is sent before the set-up below, so all three are made at once:
    // from here on every handler finds them.
    FLink = std::make_unique<TFPGACOMBase>();
    FLink->OnStuckChange = [this](bool /*stuck*/) { UpdateStatus(); };
    FDevice = std::make_unique<TFPGAZarn>(*FLink);
    FDevice->SetAddress(kZarnAddress);
    FEngine = std::make_unique<TDelayEngine>(*FDevice);
    FStartUp = TStartUp::Running;
    FSelectPort = selectPort;
    AskAndConnect();
    {
        // The start-up stream is one command: a line that lags behind the
        // codec runs (a USB adapter counts its own FIFO as queued) must not
        // make its four delay updates replace one another.
        const TCommandScope startUp(*FLink, TCommandKind::Other);
        FDevice->InitCodecs();
        FEngine->LoadProgram();  // all zero yet: the sliders below bring the real values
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
    // After the stream above, so that nothing in it moves; a command of its
    // own, as a Mute press is.
    SendMuteState();
    FPacer->Note();
    FStartUp = FLink->Connected() ? TStartUp::Done : TStartUp::NoBoard;
    UpdateStatus();
}

void TDelayController::tbDelay1Change(TSlider sender, int position) {
    FPositions[static_cast<std::size_t>(sender)] = position;
    if (Begun()) {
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
    if (Begun()) {
        SendSliderDelays();
    }
    if (Started()) {
        Changed(static_cast<TChangeName>(static_cast<int>(sender)));
        UpdateStatus();
    }
}

void TDelayController::CommandSlider(TSlider slider, int position, TChangeSource source) {
    // A slider never reports a move to where it is; yet after the sweep the
    // board holds the sweep's delays, not the thumb's, and then it is sent.
    if (Position(slider) == position && SentFor(slider, position)) {
        return;
    }
    const TSourceScope scope(*this, source);
    FView.PlaceSlider(slider, position);
    tbDelay1Change(slider, position);
}

bool TDelayController::SentFor(TSlider slider, int position) const {
    switch (slider) {
        case TSlider::Delay1:
            return FEngine->Delay1() == DelaySamples(DelaySliderSeconds(position));
        case TSlider::Delay2:
            return FEngine->Delay2() == DelaySamples(DelaySliderSeconds(position));
        case TSlider::Wet:
            return FEngine->Wet() == WetLevel(WetSliderFraction(position));
    }
    return false;
}

void TDelayController::CommandMute(bool muted, TChangeSource source) {
    if (FMuted != muted) {
        const TSourceScope scope(*this, source);
        btMuteClick();
    }
}

void TDelayController::CommandSweep(bool moving, TChangeSource source) {
    if (Moving() != moving) {
        const TSourceScope scope(*this, source);
        btMoveClick();
    }
}

bool TDelayController::CommandReset(TChangeSource source) {
    if (!PortOpen()) {
        return false;
    }
    const TSourceScope scope(*this, source);
    btResetClick();
    return true;
}

bool TDelayController::PortOpen() const {
    return Begun() && FLink->Connected();
}

bool TDelayController::LineDrained() const {
    return Begun() && !SliderSendWaiting() && FLink->Drained();
}

bool TDelayController::LineStuck() const {
    return Begun() && FLink->Stuck();
}

void TDelayController::Changed(TChangeName name) {
    if (!Started()) {
        return;
    }
    for (const auto& [token, observer] : FObservers) {
        observer(name, FSource);
    }
}

int TDelayController::AddChangeObserver(ChangeObserver observer) {
    FObservers.emplace_back(FNextObserver, std::move(observer));
    return FNextObserver++;
}

void TDelayController::RemoveChangeObserver(int token) {
    std::erase_if(FObservers, [token](const auto& entry) { return entry.first == token; });
}

void TDelayController::SetStatusNote(std::string note) {
    FStatusNote = std::move(note);
    UpdateStatus();
}

void TDelayController::SetHintNote(TControl control, std::string note) {
    FHintNotes[static_cast<std::size_t>(control)] = std::move(note);
    ShowHint(control);
}

void TDelayController::ShowValues() {
    FView.ShowValues(DelayText(Position(TSlider::Delay1)), DelayText(Position(TSlider::Delay2)),
                     WetText(Position(TSlider::Wet)));
}

void TDelayController::SendSliderDelays() {
    if (!Started()) {
        FEngine->UpdateDelays();  // start-up's placements: each sends at once
        return;
    }
    FPacer->Change();
}

void TDelayController::FlushSliderDelays() {
    FPacer->Flush();
}

void TDelayController::btResetClick() {
    if (!Begun()) {
        return;
    }
    if (!FLink->Connected()) {
        Reconnect();
    }
    FEngine->LoadProgram();
    if (FStartUp == TStartUp::NoBoard && FLink->Connected()) {
        FStartUp = TStartUp::Done;  // Reconnect set it up, the program is loaded
    }
    FPacer->Note();
    FPacer->Sent();
    UpdateStatus();
}

bool TDelayController::AskAndConnect() {
    int port = 1;
    int baud = LinkBaudRate;
    std::optional<TPortListing> listed;
    FCancelled = !(FSelectPort ? FSelectPort(port, baud) : FView.SelectComPort(port, baud, listed));
    FEmptyList.reset();
    if (FCancelled) {
        return false;
    }
    // OK on an empty list gives the dialog's fallback port, which the user
    // never saw: the list's reason stands, and nothing is opened.
    if (listed &&
        std::find(listed->ports.begin(), listed->ports.end(), port) == listed->ports.end()) {
        FEmptyList = std::move(listed);
        return false;
    }
    // The baud the dialog returns is not used: the link runs at LinkBaudRate,
    // which the dialog shows locked.
    const auto number = static_cast<std::uint8_t>(port & 0xFF);
    if (FLink->Connect(number)) {
        FRetryPort.reset();
        return true;
    }
    FRetryPort = number;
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
    SendMuteState();
}

void TDelayController::SendMuteState() {
    FDevice->SetMute(FMuted);
}

TStatusFacts TDelayController::StatusFacts() const {
    return StatusFacts(TickFacts());
}

TStatusFacts TDelayController::StatusFacts(const TTickFacts& tick) const {
    TStatusFacts f;
    if (tick.connected) {
        f.link = TLinkState::Connected;
        f.port = FLink->ConnectedPort();
    } else if (tick.lost) {
        f.link = TLinkState::Lost;
        f.port = FLink->ConnectedPort();
        f.retryPort = FRetryPort;
    } else if (!FCancelled && FEmptyList) {
        f.link = TLinkState::Unlisted;
    } else if (!FCancelled && FRetryPort) {
        f.link = TLinkState::Refused;
        f.port = *FRetryPort;
    }
    f.device = f.port > 0 ? LinkPortDevice(static_cast<std::uint8_t>(f.port)) : "";
    f.lineSet = Begun() && FLink->LineSet();
    f.baud = LinkBaudRate;
    f.error = Begun() ? FLink->Error() : TPortError{};
    f.emptyList = FEmptyList;
    f.stuck = tick.stuck;
    f.boardDelay1 = tick.boardDelay1;
    f.boardDelay2 = tick.boardDelay2;
    f.shownDelay1 = tick.shownDelay1;
    f.shownDelay2 = tick.shownDelay2;
    return f;
}

TDelayController::TTickFacts TDelayController::TickFacts() const {
    TTickFacts t;
    if (Begun()) {
        t.connected = FLink->Connected();
        t.lost = FLink->PortLost();
        t.stuck = FLink->Stuck();
        t.boardDelay1 = FEngine->Delay1();
        t.boardDelay2 = FEngine->Delay2();
    }
    t.shownDelay1 = DelaySamples(DelaySliderSeconds(Position(TSlider::Delay1)));
    t.shownDelay2 = DelaySamples(DelaySliderSeconds(Position(TSlider::Delay2)));
    return t;
}

void TDelayController::UpdateStatus(bool paced) {
    const TTickFacts tick = TickFacts();
    // Every other fact changes in a handler, which updates unpaced: a tick that
    // finds these as they were has nothing new to show, a hundred times a
    // second while the window is idle.
    if (paced && FShownTickFacts == tick) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // A live line that is not due yet stays as it is while it stays live:
    // composing it at every tick, only to drop it nine times in ten, is work
    // for nothing.
    // A live line was shown connected, so a connection that holds is unchanged.
    if (paced && FStatusShown && FStatus.live && now - FStatusShownAt < kLiveStatusInterval &&
        tick.connected &&
        StatusIsLive(TLinkState::Connected, tick.stuck, tick.boardDelay1, tick.boardDelay2,
                     tick.shownDelay1, tick.shownDelay2)) {
        FShownTickFacts.reset();
        return;
    }
    TStatusLine line = ComposeStatus(StatusFacts(tick));
    if (!FStatusNote.empty()) {
        line.detail += line.detail.empty() ? FStatusNote : ' ' + FStatusNote;
    }
    // The sweep changes the board's delays every tick; redrawing the line that
    // often costs more than the sweep itself and nobody reads it. What the user
    // just did shows at once.
    const bool tooSoon = paced && FStatusShown && FStatus.live && line.live &&
                         now - FStatusShownAt < kLiveStatusInterval;
    const bool changed = !FStatusShown || line != FStatus;
    FShownTickFacts = changed && tooSoon ? std::nullopt : std::optional<TTickFacts>(tick);
    if (changed && !tooSoon) {
        // A live line that follows a live line is the board's figures moving
        // on, four times a second during the sweep: drawn, never announced.
        const bool announce = !FStatusShown || !FStatus.live || !line.live;
        FStatus = std::move(line);
        FStatusShown = true;
        FStatusShownAt = now;
        FView.ShowStatus(FStatus.text, FStatus.detail);
        if (announce) {
            FView.AnnounceStatus();
        }
        Changed(TChangeName::Status);
    }
    // The tooltips follow the handlers, which all update unpaced; of their
    // inputs only a lost port can change between two ticks, and only Reset's
    // tooltip tells it.
    if (paced) {
        ShowHint(TControl::Reset);
        return;
    }
    for (int c = 0; c < kControlCount; ++c) {
        ShowHint(static_cast<TControl>(c));
    }
}

THintFacts TDelayController::HintFacts() const {
    return {Begun() && FLink->Connected(), FMuted, Moving(), FPositions, FHintNotes};
}

void TDelayController::ShowHint(TControl control) {
    std::string text = HintText(control, HintFacts());
    std::string& shown = FHints[static_cast<std::size_t>(control)];
    if (shown != text) {
        shown = std::move(text);
        FView.ShowHint(control, shown);
    }
}

void TDelayController::btMuteClick() {
    FMuted = !FMuted;
    FView.ShowMuteCaption(FMuted ? kUnmuteCaption : kMuteCaption);
    if (Begun()) {
        FDevice->SetMute(FMuted);
        FPacer->Note();
    }
    Changed(TChangeName::Mute);
    UpdateStatus();
}

void TDelayController::btMoveClick() {
    // The window shows only once start-up has begun, so there is no sweep to
    // start or stop before it.
    if (!Begun()) {
        return;
    }
    if (FEngine->Moving()) {
        FEngine->StopSweep();
    } else {
        FEngine->StartSweep();
    }
    FView.ShowMoveCaption(FEngine->Moving() ? kStopCaption : kMoveCaption);
    // The wet slider and its labels stay usable during the sweep.
    FView.EnableDelayControls(!FEngine->Moving());
    Changed(TChangeName::Sweep);
    UpdateStatus();
}

void TDelayController::tmMainTimer() {
    // Also ticks during the port dialog inside FormCreate.
    const TSourceScope scope(*this, TChangeSource::Sweep);
    if (Moving()) {
        FEngine->SweepStep();
        FPacer->Note();
        FPacer->Sent();  // the tick carried the sliders' latest values too
        Changed(TChangeName::Delay1);
        Changed(TChangeName::Delay2);
    }
    if (Started()) {
        UpdateStatus(true);  // also notices a port that went away
    }
}

}  // namespace zarn
