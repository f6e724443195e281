// SPDX-License-Identifier: MIT
// The program's logic behind its main window, free of any GUI toolkit: the
// start-up, the handlers of the three sliders and three buttons, the sweep tick,
// the paced slider sends and the way back after a lost port. Each window (Qt on
// Linux, Win32 on Windows) maps its widgets onto TDelayView and forwards its
// events here; it decides nothing itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "status_line.h"

namespace zarn {

class TDelayEngine;
class TFPGACOMBase;
class TFPGAZarn;
class TOneShotTimer;
class TPollTimer;
class TWireClock;

// The sweep's tick.
inline constexpr int kMainTimerMs = 10;
// How often a status line that changes all the time is redrawn.
inline constexpr std::chrono::milliseconds kLiveStatusInterval{100};
// Where FormCreate puts the sliders: 375 ms, 500 ms and 25 %.
inline constexpr int kStartDelay1Position = 625;
inline constexpr int kStartDelay2Position = 500;
inline constexpr int kStartWetPosition = 75;
inline constexpr std::int32_t kSweepStartPosition = 100;
inline constexpr std::int32_t kSweepStartStep = 1;

inline constexpr const char* kResetCaption = "Reset";
inline constexpr const char* kMuteCaption = "Mute";
inline constexpr const char* kUnmuteCaption = "Unmute";
inline constexpr const char* kMoveCaption = "Move It !";
inline constexpr const char* kStopCaption = "Stop";
// The status line while the board takes nothing: "Board not responding (COM1)".

// The three sliders, in tab order.
enum class TSlider { Delay1, Delay2, Wet };

// The controls that carry a tooltip.
enum class TControl { Reset, Mute, Move, Delay1, Delay2, Wet };
inline constexpr int kControlCount = 6;

// The buttons' keyboard shortcuts, in the form QKeySequence reads and the
// tooltips show; the captions themselves stay as they are.
inline constexpr const char* kResetKey = "Alt+R";
inline constexpr const char* kMuteKey = "Alt+M";
inline constexpr const char* kMoveKey = "Alt+I";

// What a screen reader calls each slider.
inline constexpr const char* kDelay1Name = "Delay 1";
inline constexpr const char* kDelay2Name = "Delay 2";
inline constexpr const char* kWetName = "Wet";

// A value label's text for a slider position: "375 ms", "25 %".
std::string DelayText(int position);
std::string WetText(int position);

// What the controller needs of its window. Texts are UTF-8.
class TDelayView {
  public:
    virtual ~TDelayView() = default;

    // The value labels lbDel1, lbDel2 and lbWet.
    virtual void ShowValues(const std::string& delay1, const std::string& delay2,
                            const std::string& wet) = 0;
    virtual void ShowMuteCaption(const std::string& caption) = 0;
    virtual void ShowMoveCaption(const std::string& caption) = 0;
    // Both delay sliders with their headings and value labels; the wet slider
    // and its labels stay as they are.
    virtual void EnableDelayControls(bool enabled) = 0;
    // Moves a slider's thumb without raising its change event.
    virtual void PlaceSlider(TSlider slider, int position) = 0;
    // The port dialog, modal: in and out the port number and baud rate; true on OK.
    virtual bool SelectComPort(int& port, int& baud) = 0;
    // The status line: a short text, and the whole story for its tooltip.
    virtual void ShowStatus(const std::string& text, const std::string& detail) = 0;
    // Right after a ShowStatus whose change came from the user or the
    // connection, not from the sweep's figures moving on: worth telling a
    // screen reader at once.
    virtual void AnnounceStatus() {}
    // A control's tooltip: what it does, its key, the exact value a slider sends.
    // Called again whenever the text changes.
    virtual void ShowHint(TControl /*control*/, const std::string& /*text*/) {}
};

class TDelayController {
  public:
    // Asks for the port: in and out the port number and baud rate; true on OK.
    using PortSelector = std::function<bool(int& port, int& baud)>;

    // The 10 ms tick runs from here on, doing nothing until start-up is done.
    explicit TDelayController(TDelayView& view);
    // Sends nothing: the tick and a held-back slider change stop first.
    ~TDelayController();
    TDelayController(const TDelayController&) = delete;
    TDelayController& operator=(const TDelayController&) = delete;

    // The start-up: asks for the port (through the view, or `selectPort` when
    // given), connects, sets up the codecs, loads the program and places the
    // sliders. Runs once; later calls do nothing.
    void FormCreate(const PortSelector& selectPort = {});

    // A slider moved to `position`, by the user or the keyboard.
    void tbDelay1Change(TSlider sender, int position);
    // Reloads the program. With no port open (dialog cancelled, open failed,
    // port lost) it first asks for the port again and, once one opens, sets
    // the board up as at start.
    void btResetClick();
    void btMuteClick();
    void btMoveClick();
    // The 10 ms tick: one sweep step while the sweep runs.
    void tmMainTimer();
    // The paced slider send's timer fired: the latest positions go out.
    void FlushSliderDelays();

    bool Muted() const { return FMuted; }
    bool Moving() const { return FMoving; }
    int Position(TSlider slider) const { return FPositions[static_cast<int>(slider)]; }

    // Made by FormCreate; null before it.
    std::unique_ptr<TFPGACOMBase> FLink;
    std::unique_ptr<TFPGAZarn> FDevice;
    std::unique_ptr<TDelayEngine> FEngine;

    TPollTimer& MainTimer() { return *tmMain; }
    bool SliderSendWaiting() const;

    // The facts the status line is made of, and the line they make.
    TStatusFacts StatusFacts() const;
    const TStatusLine& Status() const { return FStatus; }

  private:
    using WireTime = std::chrono::steady_clock::time_point;

    void ShowValues();
    // A slider's UpdateDelays: at once, unless the one before it is still
    // waiting for the line; then the latest position follows when that one
    // goes onto the line.
    void SendSliderDelays();
    void SendDelaysNow();
    // Something just sent the current delays and wet level: nothing is owed.
    void DelaysSent();
    // Accounts the bytes handed to the port since the last call; returns when
    // the first of them goes onto the line.
    WireTime NoteSent();

    // Asks for the port and connects on OK; true when a port opened.
    bool AskAndConnect();
    // With no port open: the port dialog again, connect, set up the codecs.
    void Reconnect();
    // A connected port that is no longer open was lost.
    void NoteLoss();
    // Shows the status line and the tooltips where they changed; `paced` (the
    // tick) redraws a live line at most every kLiveStatusInterval.
    void UpdateStatus(bool paced = false);
    void ShowHints();
    void ShowHint(TControl control, const std::string& text);

    TDelayView& FView;
    PortSelector FSelectPort;  // the one FormCreate asked with
    std::unique_ptr<TPollTimer> tmMain;
    std::unique_ptr<TOneShotTimer> FSendTimer;
    std::unique_ptr<TWireClock> FWire;
    int FPositions[3] = {0, 0, 0};
    bool FMuted = false;
    bool FMoving = false;
    std::uint64_t FBytesNoted = 0;
    WireTime FSliderDelaysAt{};  // when the last slider UpdateDelays reaches the line
    bool FSliderDelaysOwed = false;
    bool FStarted = false;  // FormCreate done
    // The connection as the status line tells it.
    TLinkState FLinkState = TLinkState::NoPort;
    int FLinkPort = 0;  // the port chosen, open or lost
    TPortError FLinkError;
    int FRetryPort = 0;  // Lost: the port a failed try to connect again chose
    bool FRetried = false;
    TStatusLine FStatus;
    bool FStatusShown = false;
    std::chrono::steady_clock::time_point FStatusShownAt{};
    std::string FHints[kControlCount];  // as last shown
};

}  // namespace zarn
