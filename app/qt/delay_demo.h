// SPDX-License-Identifier: MIT
// The program's main window on Qt: the widgets at their places, each event
// handed to the controller, and the controller's requests drawn; each
// control's MIDI menu handed to the MIDI hub.
#pragma once

#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "app/delay_controller.h"
#include "app/qt/widgets.h"
#include "app/window_layout.h"
#include "midi/midi_link.h"
#include "midi/midi_port.h"

class QLabel;
class QEvent;
class QMenu;
class QObject;
class QPoint;
class QPushButton;
class QShortcut;
class QSlider;

namespace zarn {

using layout::kMainHeight;
using layout::kMainWidth;
using layout::kStatusTop;

class TfrmMain : public QWidget, public TDelayView {
    Q_OBJECT

  public:
    using PortSelector = TDelayController::PortSelector;

    // `midiPort` and `settingsPath` as TMidiLink takes them: the system's
    // MIDI and the settings file in the user's settings folder by default.
    explicit TfrmMain(QWidget* parent = nullptr, std::unique_ptr<TMidiPort> midiPort = {},
                      std::optional<std::string> settingsPath = std::nullopt);
    ~TfrmMain() override;

    // What --midi names: MIDI connects to it once start-up is done.
    void SetMidiEndpoint(std::optional<std::string> endpoint);
    // The start-up (the controller's), then MIDI's: call once, before the
    // window is shown.
    void FormCreate(const PortSelector& selectPort);
    void FormCreate();  // with the real port dialog

    // A control's MIDI menu, made afresh as the hub stands now; it is the
    // caller's. ShowMidiMenu pops it up at `globalPos`, as a right click,
    // the Menu key or Shift+F10 on the control does; from the keyboard with
    // its first entry chosen, so that a screen reader reads it.
    QMenu* MakeMidiMenu(TControl control);
    void ShowMidiMenu(TControl control, const QPoint& globalPos, bool fromKeyboard = false);

    // The widgets' events, forwarded.
    void tbDelay1Change(QObject* Sender);
    void btResetClick();
    void btMuteClick();
    void btMoveClick();

    // The widgets by the names the window gives them, all from the one table.
    QPushButton* btReset() const { return Button(TControl::Reset); }
    QPushButton* btMute() const { return Button(TControl::Mute); }
    QPushButton* btMove() const { return Button(TControl::Move); }
    QLabel* lbHdDel1() const { return Heading(TSlider::Delay1); }
    QLabel* lbHdDel2() const { return Heading(TSlider::Delay2); }
    QLabel* lbHdWet() const { return Heading(TSlider::Wet); }
    QSlider* tbDelay1() const { return Slider(TSlider::Delay1); }
    QSlider* tbDelay2() const { return Slider(TSlider::Delay2); }
    QSlider* tbWet() const { return Slider(TSlider::Wet); }
    QLabel* lbDel1() const { return ValueLabel(TSlider::Delay1); }
    QLabel* lbDel2() const { return ValueLabel(TSlider::Delay2); }
    QLabel* lbWet() const { return ValueLabel(TSlider::Wet); }
    TStatusLabel* lbStatus() const { return FStatus; }
    TAnnouncer* FAnnouncer;

    std::unique_ptr<TDelayController> FController;
    // Made after the controller, which it drives.
    std::unique_ptr<TMidiLink> FMidi;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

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
    void AnnounceStatus() override;
    void ShowHint(TControl control, const std::string& text) override;

    QPushButton* Button(TControl control) const;
    QSlider* Slider(TSlider slider) const;
    QLabel* Heading(TSlider slider) const;
    QLabel* ValueLabel(TSlider slider) const;
    // TMidiLink::Start with --midi's endpoint, once.
    void StartMidi();
    // Ctrl+L: learn on the control that has the focus.
    void LearnOnFocus();
    // The hub began or ended learning: a screen reader is told.
    void LearnChanged(std::optional<TControl> learning);
    // A new caption on a shown button is news.
    void ShowCaption(QPushButton* button, const std::string& caption, const char* key);

    TControlTable<QWidget*> FControls;
    TStatusLabel* FStatus;
    std::optional<std::string> FMidiEndpoint;
    bool FMidiStarted = false;
    QShortcut* FCancelLearnKey = nullptr;
    // The control that learns, for what is told when learning ends.
    std::optional<TControl> FLearning;
};

}  // namespace zarn
