// SPDX-License-Identifier: MIT
// The MIDI controller as one more way to drive the window: its bytes become
// commands of the command language, run through the controller's entry points
// (so the board gets the bytes of the same slider move, paced the same way);
// learn binds a control to the next MIDI control that moves; pickup keeps a
// knob that is out of step from making the value jump; every change from any
// source goes back out as feedback. Knows no ALSA, WinMM or toolkit: the
// port hands its bytes in and the hub hands bytes to send out.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/controls.h"
#include "midi/midi_settings.h"

namespace zarn {

class TDelayController;

// Feedback goes out at most every 40 ms (25 a second): what changed
// meanwhile, each control's latest value once.
inline constexpr std::chrono::milliseconds kFeedbackInterval{40};
// Pickup: a knob takes the control over once it comes within this many
// 7-bit steps (of 128) of the control's value, or crosses it.
inline constexpr int kPickupSteps = 3;

class TMidiHub {
  public:
    // `send` takes the bytes of feedback for the controller (whole messages).
    TMidiHub(TDelayController& controller, std::function<void(const std::string&)> send);
    ~TMidiHub();
    TMidiHub(const TMidiHub&) = delete;
    TMidiHub& operator=(const TMidiHub&) = delete;

    // A controller's bytes as the port read them (several messages, running
    // status, half a message): all messages of one call are one batch, and
    // a control moved several times in a batch runs only its last value.
    void Receive(std::string_view bytes);
    // A controller connected (to the port or to the feedback): the decoder
    // starts afresh and every bound control's value goes out at once.
    void Connected();
    // The feedback timer's work: what changed since the last feedback goes
    // out now. Tests call it where no toolkit runs the timer.
    void FlushFeedback();

    // Learn: the next CC (or, for a button, note) that comes binds `control`
    // (a slider takes only a CC); it moves nothing. Learning another control
    // or CancelLearn ends it.
    void Learn(TControl control);
    void CancelLearn();
    std::optional<TControl> Learning() const;
    // How the last learning ended, for what a screen reader is told at
    // OnLearnChanged(none): the binding it learned, or none when it was
    // cancelled.
    std::optional<TMidiBinding> LearnedBinding() const;
    void Forget(TControl control);

    const TMidiSettings& Settings() const;
    // Taken as they are (from the settings file); no OnSettingsChanged.
    void SetSettings(const TMidiSettings& settings);
    void SetPickup(bool on);

    // A binding was learned or forgotten, or pickup turned on or off: the
    // settings file should be written.
    std::function<void()> OnSettingsChanged;
    // Learning began (the control) or ended (none): a screen reader is told.
    std::function<void(std::optional<TControl> learning)> OnLearnChanged;

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// What a control's tooltip ends with: "MIDI: CC 16/48, channel 1.", while
// learning what to do, or nothing.
std::string MidiHintNote(TControl control, const std::optional<TMidiBinding>& binding,
                         bool learning);
// What a screen reader is told when learning begins for `control` or ends
// (learned the binding, or cancelled).
std::string LearnAnnouncement(TControl control, bool began,
                              const std::optional<TMidiBinding>& learned);

}  // namespace zarn
