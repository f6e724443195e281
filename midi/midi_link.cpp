// SPDX-License-Identifier: MIT
#include "midi/midi_link.h"

#include <utility>

#include "app/delay_controller.h"
#include "midi/midi_port.h"
#include "settings/settings_file.h"

namespace zarn {

namespace {

constexpr const char* kProgram = "zarn-delay-demo: ";

std::string DefaultSettingsPath() {
    return SettingsFile(kSettingsFileName);
}

}  // namespace

// Ties the port, the hub and the settings file together by callbacks: received bytes go from the
// port to the hub, feedback goes from the hub back to the port, and a changed binding leads to
// Save(). The callbacks capture `this`, so an Impl must stay where it was built, and copying is
// deleted.
struct TMidiLink::Impl {
    Impl(TDelayController& c, std::unique_ptr<TMidiPort> p, std::string settingsPath)
        : controller(c),
          port(p ? std::move(p) : MakeMidiPort()),
          hub(c, [this](const std::string& bytes) { port->Send(bytes); }),
          path(std::move(settingsPath)) {
        hub.OnSettingsChanged = [this] { Save(); };
        port->OnReceive = [this](const std::string& bytes) { hub.Receive(bytes); };
        port->OnConnected = [this] { hub.Connected(); };
        port->OnStateChanged = [this] { ShowNote(); };
    }
    ~Impl() {
        // The port may call back until it goes; nothing of this is there then.
        port->OnReceive = nullptr;
        port->OnConnected = nullptr;
        port->OnStateChanged = nullptr;
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    TDelayController& controller;
    // Declared before the hub on purpose: members are built in this order and destroyed in
    // reverse, so the port that the hub's send callback uses is there for the hub's whole life.
    std::unique_ptr<TMidiPort> port;
    TMidiHub hub;
    std::string path;  // empty: keep nothing
    // Null until TMidiLink::Start() sets it; Say() drops its line while it is null.
    std::ostream* err = nullptr;
    // Why the settings are not what the file says, or not kept: the status
    // line's tooltip says it after the port's state.
    std::string settingsNote;
    // A broken file that could not be set aside is not written over.
    bool keepOff = false;

    void Say(const std::string& line) {
        if (err) {
            *err << kProgram << line << "\n";
        }
    }

    // Rebuilds the whole note each time, port state first, so a change of port state does not wipe
    // out what settingsNote has to say. The space goes in only when both parts have text.
    void ShowNote() {
        std::string note = port->State();
        if (!settingsNote.empty()) {
            note += note.empty() ? settingsNote : ' ' + settingsNote;
        }
        controller.SetStatusNote(std::move(note));
    }

    // Ends in one of four ways: no path or no file leaves the hub's defaults quietly; a read error
    // or a broken file leaves them with a message and a note; a good file replaces them. It only
    // sets settingsNote, and Start() shows it.
    void Load() {
        if (path.empty()) {
            return;
        }
        const TFileRead read = ReadSettingsFile(path);
        if (!read.error.empty()) {
            Say(read.error + "; the default MIDI settings are used");
            settingsNote = "MIDI: the settings could not be read; the defaults are used.";
            return;
        }
        if (!read.bytes) {
            return;  // the first run: the defaults, and no file until a binding changes
        }
        const TMidiSettingsRead parsed = ParseMidiSettings(*read.bytes);
        if (parsed.problem.empty()) {
            // SetSettings() does not call OnSettingsChanged, so loading does not write the file
            // straight back.
            hub.SetSettings(parsed.settings);
            return;
        }
        // An empty result means the file was moved away and a later Save() may write a new one;
        // otherwise the text is the reason, and keepOff protects the file still in place.
        const std::string aside = SetAside(path);
        if (aside.empty()) {
            Say(path + ": " + parsed.problem + "; set aside as " + path +
                ".broken, the default MIDI settings are used");
        } else {
            keepOff = true;
            Say(path + ": " + parsed.problem + "; " + aside +
                ", the default MIDI settings are used and not saved");
        }
        settingsNote = "MIDI: " + std::string(kSettingsFileName) + " was broken (" +
                       parsed.problem + "); the defaults are used.";
    }

    // Runs on each OnSettingsChanged and writes the complete settings, so after a failed write the
    // next change tries again with everything.
    void Save() {
        if (path.empty() || keepOff) {
            return;
        }
        const std::string problem = WriteFileAtomically(path, MidiSettingsJson(hub.Settings()));
        if (problem.empty()) {
            return;
        }
        Say(problem + "; the MIDI settings were not saved");
        settingsNote = "MIDI: the settings were not saved (" + problem + ").";
        // A save can fail long after Start() has shown its note, so the tooltip is refreshed here.
        ShowNote();
    }

    void Start(const std::optional<std::string>& endpoint) {
        // The settings come before the port opens: a connection makes the hub send every bound
        // control's value, which needs the bindings from the file.
        Load();
        // Without --midi the port's state on the status line's tooltip is
        // enough; asked for, a port that does not open is said at once.
        if (std::string problem = port->Open(); !problem.empty()) {
            if (endpoint) {
                Say("--midi " + *endpoint + ": " + problem);
            }
        } else if (endpoint) {
            if (std::string why = port->Connect(*endpoint); !why.empty()) {
                Say("--midi " + *endpoint + ": " + why);
            }
        }
        // Shown even if the port reported no change of state, since Load() may have left a note.
        ShowNote();
    }
};

// A missing `settingsPath` picks the default file, while an empty string is kept as it is and
// turns loading and saving off.
TMidiLink::TMidiLink(TDelayController& controller, std::unique_ptr<TMidiPort> port,
                     std::optional<std::string> settingsPath)
    : d(std::make_unique<Impl>(controller, std::move(port),
                               settingsPath ? std::move(*settingsPath) : DefaultSettingsPath())) {}

TMidiLink::~TMidiLink() = default;

void TMidiLink::Start(const std::optional<std::string>& endpoint, std::ostream& err) {
    // Stored before the start, because loading the settings may already have something to say.
    d->err = &err;
    d->Start(endpoint);
}

TMidiHub& TMidiLink::Hub() {
    return d->hub;
}

const TMidiPort& TMidiLink::Port() const {
    return *d->port;
}

int ListMidi(TMidiPort& port, std::ostream& out, std::ostream& err) {
    if (const std::string problem = port.Open(); !problem.empty()) {
        err << kProgram << "--midi list: " << problem << "\n";
        return 1;
    }
    const std::vector<TMidiEndpoint> endpoints = port.List();
    // Finding no endpoint is an answer, not a failure: the text goes to `err`, `out` stays empty
    // and the status is 0.
    if (endpoints.empty()) {
        err << kProgram << "--midi list: no MIDI controller or program to connect to\n";
        return 0;
    }
    for (const TMidiEndpoint& e : endpoints) {
        const char* direction = e.readable && e.writable ? "in/out" : e.readable ? "in" : "out";
        out << e.address << "  " << e.name << "  " << direction << "\n";
    }
    return 0;
}

}  // namespace zarn
