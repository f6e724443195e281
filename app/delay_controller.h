// SPDX-License-Identifier: MIT
// The program's logic behind its main window, free of any GUI toolkit: the
// start-up, the handlers of the three sliders and three buttons, the sweep tick
// and the way back after a lost port. The sliders' pace is TSliderPacer's, the
// words hint_text's and status_line's. Each window (Qt on Linux, Win32 on
// Windows) maps its widgets onto TDelayView and forwards its events here; it
// decides nothing itself.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/controls.h"
#include "app/hint_text.h"
#include "app/status_line.h"

namespace zarn {

class TDelayEngine;
class TFPGACOMBase;
class TFPGAZarn;
class TPollTimer;
class TSliderPacer;

// The sweep's tick.
inline constexpr int kMainTimerMs = 10;
// How often a status line that changes all the time is redrawn: four times a
// second, a meter's pace. Figures that change faster are no easier to read,
// and each redraw is a paint and X11 round trips, the sweep's largest cost
// after its port writes.
inline constexpr std::chrono::milliseconds kLiveStatusInterval{250};
// Where FormCreate puts the sliders: 375 ms, 500 ms and 25 %.
inline constexpr int kStartDelay1Position = 625;
inline constexpr int kStartDelay2Position = 500;
inline constexpr int kStartWetPosition = 75;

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
    // The port dialog, modal: in and out the port number and baud rate; true on
    // OK. `listed` gets what its list offered, and what it left out and why.
    virtual bool SelectComPort(int& port, int& baud, std::optional<TPortListing>& listed) = 0;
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

// Who made a change the controller reports: the window's own controls, the
// sweep's tick, a client of the control channel, a script's line, or a MIDI
// controller.
enum class TChangeSource { Window, Sweep, Channel, Script, Midi };
// What changed: a value as sent to the board, or the status line.
enum class TChangeName { Delay1, Delay2, Wet, Mute, Sweep, Status };
inline constexpr int kChangeNameCount = static_cast<int>(TChangeName::Status) + 1;

class TDelayController {
  public:
    // Asks for the port: in and out the port number and baud rate; true on OK.
    // It shows no list, so the port it gives is the one the user chose.
    using PortSelector = std::function<bool(int& port, int& baud)>;

    // The 10 ms tick runs from here on, doing nothing until start-up is done.
    explicit TDelayController(TDelayView& view);
    // Sends nothing: the tick and a held-back slider change stop first.
    ~TDelayController();
    TDelayController(const TDelayController&) = delete;
    TDelayController& operator=(const TDelayController&) = delete;

    // The start-up: asks for the port (through the view, or `selectPort` when
    // given), connects, sets up the codecs, loads the program, places the
    // sliders and tells the board the window's mute. Runs once; later calls do
    // nothing.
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

    // The entry points of a command: each runs the window's own handler, so
    // the bytes, the window's thumbs and captions and the slider pacing are
    // those of the same action in the window. `position` as the slider's.
    void CommandSlider(TSlider slider, int position, TChangeSource source);
    // Absolute: a state that is so already sends nothing.
    void CommandMute(bool muted, TChangeSource source);
    void CommandSweep(bool moving, TChangeSource source);
    // The Reset button, only with a port open: false, sending nothing and
    // never asking for a port, without one.
    bool CommandReset(TChangeSource source);

    // Told of every change of a value or of the status line, with who made
    // it; a change comes only once start-up is done. Every listener (the
    // control hub, the MIDI hub) hears every change, in the order they were
    // added; the token removes one again. A listener may not add or remove
    // one while it is told.
    using ChangeObserver = std::function<void(TChangeName name, TChangeSource source)>;
    int AddChangeObserver(ChangeObserver observer);
    void RemoveChangeObserver(int token);

    // A sentence a control's tooltip ends with (what a MIDI controller's
    // knob is bound to it, say); empty for none. The tooltip is shown again.
    void SetHintNote(TControl control, std::string note);
    // A sentence the status line's detail (its tooltip) ends with: the MIDI
    // controller's state, say; empty for none.
    void SetStatusNote(std::string note);

    // Start-up is done: commands may run.
    bool StartedUp() const { return Started(); }
    bool PortOpen() const;
    // The board got everything: the link holds nothing, no slider send waits
    // and the system's output queue is empty.
    bool LineDrained() const;
    bool LineStuck() const;

    bool Muted() const { return FMuted; }
    // The sweep runs: the engine's FMoving.
    bool Moving() const;
    int Position(TSlider slider) const { return FPositions[static_cast<std::size_t>(slider)]; }

  private:
    // Made together as FormCreate begins, in this order (the engine sends
    // through the device, the device through the link); null before it.
    // Tests and benches reach the link through LinkOf alone
    // (tests/support/controller_link.h).
    friend TFPGACOMBase& LinkOf(TDelayController& controller);
    std::unique_ptr<TFPGACOMBase> FLink;
    std::unique_ptr<TFPGAZarn> FDevice;

  public:
    // The delays and wet level as last set (the sweep's while it runs), read
    // only: every change goes through the handlers above. Only once begun.
    const TDelayEngine& Engine() const { return *FEngine; }

    TPollTimer& MainTimer() { return *tmMain; }
    bool SliderSendWaiting() const;

    // The facts the status line is made of, and the line they make.
    TStatusFacts StatusFacts() const;
    const TStatusLine& Status() const { return FStatus; }

  private:
    // Where the start-up is: before FormCreate, inside it (the port dialog,
    // the set-up and the placements, each sending at once), or done. Done
    // without a port (the dialog cancelled, the port refused or lost on the
    // way) is NoBoard: the board was never set up, until a Reset connects
    // and sets it up.
    enum class TStartUp { NotBegun, Running, NoBoard, Done };

    bool Begun() const { return FStartUp != TStartUp::NotBegun; }
    bool Started() const { return FStartUp == TStartUp::NoBoard || FStartUp == TStartUp::Done; }
    void ShowValues();
    // A slider's UpdateDelays: paced once start-up is done.
    void SendSliderDelays();

    // Asks for the port and connects on OK; true when a port opened.
    bool AskAndConnect();
    // The board's mute is unknown (at start, after a reconnect): it gets the window's.
    void SendMuteState();
    // With no port open: the port dialog again, connect, set up the codecs.
    void Reconnect();
    // Shows the status line and the tooltips where they changed; `paced` (the
    // tick) redraws a live line at most every kLiveStatusInterval.
    void UpdateStatus(bool paced = false);
    // What a tick can find changed with no handler telling: the link (a port
    // lost, a line stuck or moving again) and the delays (the sweep).
    struct TTickFacts {
        bool connected = false;
        bool lost = false;
        bool stuck = false;
        std::int32_t boardDelay1 = 0;
        std::int32_t boardDelay2 = 0;
        std::int32_t shownDelay1 = 0;
        std::int32_t shownDelay2 = 0;
        bool operator==(const TTickFacts&) const = default;
    };
    TTickFacts TickFacts() const;
    // StatusFacts from the facts a tick has found already.
    TStatusFacts StatusFacts(const TTickFacts& tick) const;
    THintFacts HintFacts() const;
    void ShowHint(TControl control);
    void Changed(TChangeName name);
    // The engine holds what `slider` at `position` sends.
    bool SentFor(TSlider slider, int position) const;

    // Who makes the changes of the handler running now.
    class TSourceScope;

    TDelayView& FView;
    // Made with FLink and FDevice.
    std::unique_ptr<TDelayEngine> FEngine;
    PortSelector FSelectPort;  // the one FormCreate asked with
    std::unique_ptr<TPollTimer> tmMain;
    std::unique_ptr<TSliderPacer> FPacer;
    std::array<int, kSliderCount> FPositions{};  // by TSlider
    bool FMuted = false;
    TStartUp FStartUp = TStartUp::NotBegun;
    // The connection: the link knows whether it is connected, which port it
    // lost and why a port failed; these are what it cannot know.
    bool FCancelled = false;        // the last port dialog was cancelled
    std::optional<int> FRetryPort;  // the port the last failed connect chose; none since one opened
    // The last dialog's OK came on an empty list: what it showed. A port the
    // list did not offer is never opened.
    std::optional<TPortListing> FEmptyList;
    TStatusLine FStatus;
    bool FStatusShown = false;
    std::chrono::steady_clock::time_point FStatusShownAt{};
    // Those of the line shown; none while a newer line waits for its time.
    std::optional<TTickFacts> FShownTickFacts;
    std::array<std::string, kControlCount> FHints;      // as last shown
    std::array<std::string, kControlCount> FHintNotes;  // by TControl
    std::string FStatusNote;
    std::vector<std::pair<int, ChangeObserver>> FObservers;
    int FNextObserver = 0;
    TChangeSource FSource = TChangeSource::Window;
};

}  // namespace zarn
