// SPDX-License-Identifier: MIT
// The program's main window on Win32: Windows' own controls at their places,
// each event handed to the controller, and the controller's requests drawn.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "app/delay_controller.h"
#include "app/win32/acc_values.h"
#include "app/win32/win_ui.h"
#include "midi/midi_link.h"
#include "midi/midi_port.h"

namespace zarn {

// Control ids, in tab order, also what the tests look the controls up by.
inline constexpr int kIdReset = 101;
inline constexpr int kIdMute = 102;
inline constexpr int kIdDelay1 = 103;
inline constexpr int kIdDelay2 = 104;
inline constexpr int kIdWet = 105;
inline constexpr int kIdMove = 106;
inline constexpr int kIdHdDel1 = 111;
inline constexpr int kIdHdDel2 = 112;
inline constexpr int kIdHdWet = 113;
inline constexpr int kIdDel1 = 114;
inline constexpr int kIdDel2 = 115;
inline constexpr int kIdWetValue = 116;
inline constexpr int kIdStatus = 117;
// Takes what a screen reader is told of MIDI learn (a live region).
inline constexpr int kIdAnnounce = 118;

// The commands of a control's MIDI menu (WM_COMMAND ids), and Ctrl+L's.
enum class TMidiCommand { Learn, CancelLearn, Forget, Pickup };
inline constexpr int kIdLearnFocused = 190;
inline constexpr int kIdMidiMenuFirst = 200;
constexpr int MidiMenuId(TMidiCommand command, TControl control) {
    return kIdMidiMenuFirst + 10 * static_cast<int>(command) + static_cast<int>(control);
}

inline constexpr const wchar_t* kMainWindowClass = L"ZarnDelayDemoMain";

class TfrmMain : public TDelayView {
  public:
    using PortSelector = TDelayController::PortSelector;

    // The window and its controls, hidden; the controller's tick runs from
    // here on. `midiPort` and `settingsPath` as TMidiLink takes them (the
    // system's MIDI and the user's settings file by default).
    explicit TfrmMain(std::unique_ptr<TMidiPort> midiPort = {},
                      std::optional<std::string> settingsPath = std::nullopt);
    ~TfrmMain() override;
    TfrmMain(const TfrmMain&) = delete;
    TfrmMain& operator=(const TfrmMain&) = delete;

    // The start-up (the controller's): call once, before the window is shown.
    void FormCreate();
    // MIDI, once the start-up is done: the settings file, the system's MIDI
    // and --midi's endpoint; problems to `err` and the status tooltip.
    void StartMidi(const std::optional<std::string>& endpoint, std::ostream& err);
    TMidiLink& Midi() { return *FMidi; }
    void Show(int showCommand);
    // For the message loop: the accelerators and the keyboard's way between
    // the controls. True when the message was taken care of.
    bool PreTranslate(MSG& msg);

    HWND Handle() const { return FHandle; }
    // Whether the sliders' values are read in ms and % (the system keeps
    // accessibility annotations; Wine does not).
    bool SliderValuesAnnotated() const { return FValuesAnnotated; }

    // The widgets by the names the window gives them, all from the one table.
    HWND btReset() const { return FControls[TControl::Reset]; }
    HWND btMute() const { return FControls[TControl::Mute]; }
    HWND btMove() const { return FControls[TControl::Move]; }
    HWND lbHdDel1() const { return FControls.Heading(TSlider::Delay1); }
    HWND lbHdDel2() const { return FControls.Heading(TSlider::Delay2); }
    HWND lbHdWet() const { return FControls.Heading(TSlider::Wet); }
    HWND tbDelay1() const { return FControls[TSlider::Delay1]; }
    HWND tbDelay2() const { return FControls[TSlider::Delay2]; }
    HWND tbWet() const { return FControls[TSlider::Wet]; }
    HWND lbDel1() const { return FControls.ValueLabel(TSlider::Delay1); }
    HWND lbDel2() const { return FControls.ValueLabel(TSlider::Delay2); }
    HWND lbWet() const { return FControls.ValueLabel(TSlider::Wet); }
    HWND lbStatus() const { return FStatus; }
    HWND lbAnnounce() const { return FAnnounce; }

    std::unique_ptr<TDelayController> FController;

  private:
    // TDelayView
    void ShowValues(const std::string& delay1, const std::string& delay2,
                    const std::string& wet) override;
    void ShowMuteCaption(const std::string& caption) override;
    void ShowMoveCaption(const std::string& caption) override;
    void EnableDelayControls(bool enabled) override;
    void PlaceSlider(TSlider slider, int position) override;
    bool SelectComPort(int& port, int& baud, std::optional<TPortListing>& listed) override;
    void ShowStatus(const std::string& text, const std::string& detail) override;
    void ShowHint(TControl control, const std::string& text) override;

    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    LRESULT OnMessage(UINT msg, WPARAM wp, LPARAM lp);
    void CreateControls();
    void ApplyDpi(UINT dpi);
    void OnCommand(int id);
    // A control's MIDI menu at `where` (screen), or below its middle for
    // the keyboard's (-1, -1).
    void ShowMidiMenu(HWND widget, LPARAM where);
    void OnMidiCommand(TMidiCommand command, TControl control);
    void OnLearnChanged(std::optional<TControl> learning);
    void tbDelay1Change(HWND sender);

    HWND FHandle = nullptr;
    HWND FTips = nullptr;
    HWND FFocus = nullptr;  // the control that had the focus when the window lost it
    HACCEL FAccelerators = nullptr;
    win::UniqueFont FFont;
    std::unique_ptr<win::TAccValues> FAccValues;
    bool FValuesAnnotated = false;
    TControlTable<HWND> FControls;
    HWND FStatus = nullptr;
    HWND FAnnounce = nullptr;  // takes what a screen reader is told of MIDI learn
    std::unique_ptr<TMidiLink> FMidi;
    // The control being learned, for what a screen reader is told when it ends.
    std::optional<TControl> FLearning;
};

}  // namespace zarn
