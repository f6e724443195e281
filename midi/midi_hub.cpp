// SPDX-License-Identifier: MIT
#include "midi/midi_hub.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "app/delay_controller.h"
#include "app/delay_engine.h"
#include "control/command_language.h"
#include "control/command_runner.h"
#include "event_loop/poll_timer.h"

namespace zarn {

namespace {

constexpr int kFineBits = 7;
constexpr int kFineMask = (1 << kFineBits) - 1;
// A 7-bit value's steps: kPickupSteps counts in them.
constexpr int kMidi7Steps = kMidi7Max + 1;
constexpr int kButtonOnFeedback = kMidi7Max;

bool IsSlider(TControl control) {
    return static_cast<int>(control) >= kButtonCount;
}

std::size_t Index(TControl control) {
    return static_cast<std::size_t>(control);
}

std::optional<TControl> ControlOf(TChangeName name) {
    switch (name) {
        case TChangeName::Delay1:
            return TControl::Delay1;
        case TChangeName::Delay2:
            return TControl::Delay2;
        case TChangeName::Wet:
            return TControl::Wet;
        case TChangeName::Mute:
            return TControl::Mute;
        case TChangeName::Sweep:
            return TControl::Move;
        case TChangeName::Status:
            break;
    }
    return std::nullopt;
}

TValue ValueOf(TControl slider) {
    return slider == TControl::Delay1   ? TValue::Delay1
           : slider == TControl::Delay2 ? TValue::Delay2
                                        : TValue::Wet;
}

}  // namespace

struct TMidiHub::Impl {
    // What the hub knows of one control's knob, fader or pad.
    struct Knob {
        // The last value the controller sent (0..Max()), and its coarse part
        // for a pair; none yet.
        std::optional<int> value;
        std::optional<int> coarse;
        // A pair's fine part came: MSBs count as 14-bit from then on. A plain
        // 7-bit knob on CC 0-31 sends only MSBs, and 127 must still be the end.
        bool fineSeen = false;
        bool pickedUp = false;
        bool on = false;  // a button: the last press or release
        // What the controller shows (the last value it sent or was sent),
        // in feedback's resolution; none when unknown.
        std::optional<int> shown;
        bool dirty = false;  // a change waits for feedback
    };

    Impl(TMidiHub& h, TDelayController& c, std::function<void(const std::string&)> s)
        : hub(h), controller(c), send(std::move(s)), timer([this] { Flush(); }) {}

    TMidiHub& hub;
    TDelayController& controller;
    std::function<void(const std::string&)> send;
    TMidiSettings settings;
    std::optional<TControl> learning;
    std::optional<TMidiBinding> learned;  // how the last learning ended
    TMidiDecoder decoder;
    std::array<Knob, kControlCount> knobs{};
    TOneShotTimer timer;
    std::chrono::steady_clock::time_point lastFeedback{};
    bool fedBack = false;       // lastFeedback holds a time
    bool connectWaits = false;  // Connected before start-up: all values once it is done
    int observer = -1;

    Knob& KnobOf(TControl control) { return knobs[Index(control)]; }

    std::optional<int> Fine(TControl control) const {
        const auto b = settings.map.Get(control);
        return b ? FineCc(control, *b) : std::nullopt;
    }
    // Feedback's resolution for a slider: 14 bits for a pair.
    int FeedbackMax(TControl slider) const { return Fine(slider) ? kMidi14Max : kMidi7Max; }

    // The control's value as the board has it (the sweep's delays while it
    // runs): ms, percent, or on.
    int ControlNow(TControl control) const {
        switch (control) {
            case TControl::Delay1:
                return static_cast<int>(std::lround(DelayMs(controller.Engine().Delay1())));
            case TControl::Delay2:
                return static_cast<int>(std::lround(DelayMs(controller.Engine().Delay2())));
            case TControl::Wet:
                return static_cast<int>(std::lround(WetPercent(controller.Engine().Wet())));
            case TControl::Mute:
                return controller.Muted() ? 1 : 0;
            case TControl::Move:
                return controller.Moving() ? 1 : 0;
            case TControl::Reset:
                break;
        }
        return 0;
    }

    // ---- the controller's hints ----

    void ShowNote(TControl control) {
        controller.SetHintNote(
            control, MidiHintNote(control, settings.map.Get(control), learning == control));
    }
    void ShowNotes() {
        for (int c = 0; c < kControlCount; ++c) {
            ShowNote(static_cast<TControl>(c));
        }
    }
    void SettingsChanged() {
        if (hub.OnSettingsChanged) {
            hub.OnSettingsChanged();
        }
    }
    void LearnChanged() {
        if (hub.OnLearnChanged) {
            hub.OnLearnChanged(learning);
        }
    }
    // A binding changed: what the hub knew of the knob belongs to another.
    void ForgetKnob(TControl control) { KnobOf(control) = {}; }
    void ForgetKnobs() {
        for (Knob& k : knobs) {
            k = {};
        }
    }

    // ---- input ----

    // Learning: the message binds the control it was for, or is not one it takes.
    bool Learned(const TMidiMessage& m) {
        const TControl control = *learning;
        const bool cc = m.kind == TMidiKind::ControlChange;
        if (!cc && (IsSlider(control) || m.kind != TMidiKind::NoteOn)) {
            return false;
        }
        const TMidiBinding binding{cc ? TMidiInput::ControlChange : TMidiInput::Note, m.channel,
                                   m.number};
        for (int c = 0; c < kControlCount; ++c) {
            if (settings.map.Get(static_cast<TControl>(c)) == binding) {
                ForgetKnob(static_cast<TControl>(c));
            }
        }
        settings.map.Bind(control, binding);
        ForgetKnob(control);
        learning.reset();
        learned = binding;
        ShowNotes();
        LearnChanged();
        SettingsChanged();
        return true;
    }

    // Pickup for one message of a slider's knob at `value` (0..max), the
    // control being at `target` in the same scale.
    void Pickup(Knob& k, std::optional<int> previous, int value, int max, int target) {
        if (!settings.pickup || k.pickedUp) {
            k.pickedUp = true;
            return;
        }
        const int steps = kPickupSteps * (max + 1) / kMidi7Steps;
        const bool near = std::abs(value - target) <= steps;
        const bool crossed = previous && (*previous - target) * (value - target) < 0;
        k.pickedUp = near || crossed;
    }

    // A slider's message: the knob's new value, in 7 or 14 bits.
    void SliderMessage(TControl control, const TMidiMessage& m) {
        Knob& k = KnobOf(control);
        const auto fine = Fine(control);
        const bool isFine = fine && m.number == *fine;
        const int before = KnobMax(control, k);
        const std::optional<int> previous = k.value;
        if (isFine) {
            if (!k.coarse) {
                return;  // a fine part with no coarse one to refine
            }
            k.fineSeen = true;
            k.value = (*k.coarse << kFineBits) | m.value;
        } else {
            k.coarse = m.value;
            k.value = fine && k.fineSeen ? m.value << kFineBits : m.value;
        }
        const int max = KnobMax(control, k);
        // The first fine part makes the coarse value 14-bit: the previous
        // value is rescaled so that crossing still means crossing.
        const std::optional<int> prev =
            previous && before != max ? std::optional<int>(*previous << kFineBits) : previous;
        Pickup(k, prev, *k.value, max, MidiValue(control, ControlNow(control), max));
        k.shown = fine ? (k.fineSeen ? *k.value : *k.value << kFineBits) : *k.value;
    }

    int KnobMax(TControl control, const Knob& k) const {
        return Fine(control) && k.fineSeen ? kMidi14Max : kMidi7Max;
    }

    // ---- output ----

    void Encode(std::string& out, TControl control, int value) {
        const TMidiBinding b = *settings.map.Get(control);
        if (b.input == TMidiInput::Note) {
            out += EncodeMessage({TMidiKind::NoteOn, b.channel, b.number, value});
            return;
        }
        if (const auto fine = FineCc(control, b)) {
            out +=
                EncodeMessage({TMidiKind::ControlChange, b.channel, b.number, value >> kFineBits});
            out += EncodeMessage({TMidiKind::ControlChange, b.channel, *fine, value & kFineMask});
            return;
        }
        out += EncodeMessage({TMidiKind::ControlChange, b.channel, b.number, value});
    }

    // What feedback sends for `control`; none for Reset and unbound controls.
    std::optional<int> FeedbackValue(TControl control) const {
        if (control == TControl::Reset || !settings.map.Get(control)) {
            return std::nullopt;
        }
        if (!IsSlider(control)) {
            return ControlNow(control) ? kButtonOnFeedback : 0;
        }
        return MidiValue(control, ControlNow(control), FeedbackMax(control));
    }

    void Out(const std::string& bytes) {
        if (!bytes.empty() && send) {
            send(bytes);
        }
    }

    // Every dirty control (or every one) whose controller shows another value.
    void Flush(bool all = false) {
        timer.Stop();
        if (!controller.StartedUp()) {
            return;
        }
        lastFeedback = std::chrono::steady_clock::now();
        fedBack = true;
        std::string out;
        for (int c = 0; c < kControlCount; ++c) {
            const auto control = static_cast<TControl>(c);
            Knob& k = KnobOf(control);
            if (!k.dirty && !all) {
                continue;
            }
            k.dirty = false;
            const auto value = FeedbackValue(control);
            if (value && (all || k.shown != value)) {
                Encode(out, control, *value);
                k.shown = value;
            }
        }
        Out(out);
    }

    // The first change after a quiet interval goes at once; later ones wait.
    // The sweep changes the delays at every tick, so the first tick after
    // the interval sends them; the timer, a tick later than that, only sends
    // what the last tick left, and never wakes the loop between two ticks.
    void FeedbackDue(bool sweepTick) {
        const auto since = std::chrono::steady_clock::now() - lastFeedback;
        if (!fedBack || since >= kFeedbackInterval) {
            Flush();
            return;
        }
        if (timer.IsActive()) {
            return;
        }
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(kFeedbackInterval - since);
        if (sweepTick) {
            wait += std::chrono::milliseconds(kMainTimerMs);
        }
        timer.Start(static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 1)));
    }

    void Changed(TChangeName name, TChangeSource source) {
        if (connectWaits && controller.StartedUp()) {
            connectWaits = false;
            Flush(true);
        }
        const auto control = ControlOf(name);
        if (!control) {
            return;
        }
        Knob& k = KnobOf(*control);
        if (source == TChangeSource::Midi) {
            // The knob itself set it: the controller shows it already.
            k.dirty = false;
            return;
        }
        // Another hand moved it: the knob follows on only where the control
        // is at the knob's value, and waits again anywhere else.
        if (IsSlider(*control) && k.value) {
            k.pickedUp =
                ControlValue(*control, *k.value, KnobMax(*control, k)) == ControlNow(*control);
        }
        k.dirty = true;
        FeedbackDue(source == TChangeSource::Sweep);
    }

    void Run(TControl control, const TCommand& command) {
        if (RunBoardCommand(controller, command, TChangeSource::Midi) && IsSlider(control)) {
            KnobOf(control).pickedUp = false;  // refused: the control stayed where it was
        }
    }

    void Receive(std::string_view bytes) {
        // Each control's last move in this batch, in the order they first came.
        std::vector<TControl> moved;
        bool reset = false;
        std::optional<TControl> learned;
        for (const TMidiMessage& m : decoder.Feed(bytes)) {
            if (learning) {
                const TControl control = *learning;
                if (Learned(m)) {
                    learned = control;
                }
                continue;
            }
            const auto control = settings.map.ControlFor(m);
            // Before start-up there is no value to move or to pick up.
            if (!control || control == learned || !controller.StartedUp()) {
                continue;  // the rest of the knob's turn that was learned moves nothing
            }
            if (IsSlider(*control)) {
                if (m.kind != TMidiKind::ControlChange) {
                    continue;
                }
                SliderMessage(*control, m);
            } else {
                Knob& k = KnobOf(*control);
                const bool on = m.kind == TMidiKind::NoteOn ||
                                (m.kind == TMidiKind::ControlChange && m.value >= kButtonOnValue);
                reset = reset || (*control == TControl::Reset && on && !k.on);
                k.on = on;
                k.shown = on ? kButtonOnFeedback : 0;
            }
            if (std::find(moved.begin(), moved.end(), *control) == moved.end()) {
                moved.push_back(*control);
            }
        }
        for (const TControl control : moved) {
            const Knob& k = KnobOf(control);
            switch (control) {
                case TControl::Reset:
                    if (reset) {
                        Run(control, {TVerb::Reset, std::nullopt, 0, false});
                    }
                    break;
                case TControl::Mute:
                    Run(control, {TVerb::Mute, std::nullopt, 0, k.on});
                    break;
                case TControl::Move:
                    Run(control, {TVerb::Sweep, std::nullopt, 0, k.on});
                    break;
                default:
                    if (k.pickedUp && k.value) {
                        Run(control, {TVerb::Set, ValueOf(control),
                                      ControlValue(control, *k.value, KnobMax(control, k))});
                    }
                    break;
            }
        }
    }
};

TMidiHub::TMidiHub(TDelayController& controller, std::function<void(const std::string&)> send)
    : d(std::make_unique<Impl>(*this, controller, std::move(send))) {
    d->observer = controller.AddChangeObserver(
        [this](TChangeName name, TChangeSource source) { d->Changed(name, source); });
    d->ShowNotes();
}

TMidiHub::~TMidiHub() {
    d->controller.RemoveChangeObserver(d->observer);
}

void TMidiHub::Receive(std::string_view bytes) {
    d->Receive(bytes);
}

void TMidiHub::Connected() {
    d->decoder.Reset();
    d->ForgetKnobs();
    if (!d->controller.StartedUp()) {
        d->connectWaits = true;
        return;
    }
    d->Flush(true);
}

void TMidiHub::FlushFeedback() {
    d->Flush();
}

void TMidiHub::Learn(TControl control) {
    if (d->learning == control) {
        return;
    }
    d->learning = control;
    d->learned.reset();
    d->ShowNotes();
    d->LearnChanged();
}

void TMidiHub::CancelLearn() {
    if (!d->learning) {
        return;
    }
    d->learning.reset();
    d->learned.reset();
    d->ShowNotes();
    d->LearnChanged();
}

std::optional<TControl> TMidiHub::Learning() const {
    return d->learning;
}

std::optional<TMidiBinding> TMidiHub::LearnedBinding() const {
    return d->learned;
}

void TMidiHub::Forget(TControl control) {
    if (!d->settings.map.Get(control)) {
        return;
    }
    d->settings.map.Forget(control);
    d->ForgetKnob(control);
    d->ShowNote(control);
    d->SettingsChanged();
}

const TMidiSettings& TMidiHub::Settings() const {
    return d->settings;
}

void TMidiHub::SetSettings(const TMidiSettings& settings) {
    d->settings = settings;
    d->ForgetKnobs();
    d->ShowNotes();
}

void TMidiHub::SetPickup(bool on) {
    if (d->settings.pickup == on) {
        return;
    }
    d->settings.pickup = on;
    for (Impl::Knob& k : d->knobs) {
        k.pickedUp = false;
    }
    d->SettingsChanged();
}

std::string MidiHintNote(TControl control, const std::optional<TMidiBinding>& binding,
                         bool learning) {
    if (learning) {
        return "MIDI: learning: move a knob, fader or key on the controller (Escape cancels).";
    }
    if (!binding) {
        return {};
    }
    return "MIDI: " + BindingText(control, *binding) + ".";
}

std::string LearnAnnouncement(TControl control, bool began,
                              const std::optional<TMidiBinding>& learned) {
    const std::string name = ControlName(control);
    if (began) {
        return "Learning MIDI for " + name +
               ": move a knob, fader or key on the controller; Escape cancels.";
    }
    if (learned) {
        return name + " is now on MIDI " + BindingText(control, *learned) + ".";
    }
    return "MIDI learn for " + name + " cancelled.";
}

}  // namespace zarn
