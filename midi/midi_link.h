// SPDX-License-Identifier: MIT
// A window's MIDI: the system's port, the hub on the controller and the
// settings file the bindings live in. Each face makes one after the
// controller and hands it --midi; the face's menus call the hub.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "midi/midi_hub.h"

namespace zarn {

class TMidiPort;

// The words of the controls' MIDI menu, the same in both faces.
inline constexpr const char* kLearnMidiCaption = "Learn MIDI control";
inline constexpr const char* kForgetMidiCaption = "Forget MIDI control";
inline constexpr const char* kCancelLearnCaption = "Cancel MIDI learn";
inline constexpr const char* kPickupCaption = "MIDI pickup (off for motorised faders)";
// Learn on the control that has the focus; Escape cancels learning.
inline constexpr const char* kLearnMidiKey = "Ctrl+L";
inline constexpr const char* kCancelLearnKey = "Esc";

// The settings file's name in the settings folder.
inline constexpr const char* kSettingsFileName = "settings.json";

class TMidiLink {
  public:
    // `port` defaults to the system's (MakeMidiPort); `settingsPath` to the
    // settings file in SettingsFolder() (empty: keep nothing).
    TMidiLink(TDelayController& controller, std::unique_ptr<TMidiPort> port = {},
              std::optional<std::string> settingsPath = std::nullopt);
    ~TMidiLink();
    TMidiLink(const TMidiLink&) = delete;
    TMidiLink& operator=(const TMidiLink&) = delete;

    // Reads the settings (a broken file is set aside as settings.json.broken,
    // said on `err`, and the defaults are used), opens the port and connects
    // to `endpoint` (--midi) when one is given. Problems go to `err` and the
    // status line's tooltip; the program runs on without MIDI. `err` stays
    // in use for a later save that fails, so it must outlive the link.
    void Start(const std::optional<std::string>& endpoint, std::ostream& err);

    TMidiHub& Hub();
    const TMidiPort& Port() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// --midi list: one line per endpoint ("24:0  Virtual Raw MIDI 0-0  in/out")
// to `out`, or why there is none to `err`; the exit status.
int ListMidi(TMidiPort& port, std::ostream& out, std::ostream& err);

}  // namespace zarn
