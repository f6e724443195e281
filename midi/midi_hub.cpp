// SPDX-License-Identifier: MIT
#include "midi_hub.h"

#include "delay_controller.h"

namespace zarn {

struct TMidiHub::Impl {
    Impl(TDelayController& c, std::function<void(const std::string&)> s)
        : controller(c), send(std::move(s)) {}
    TDelayController& controller;
    std::function<void(const std::string&)> send;
    TMidiSettings settings;
    std::optional<TControl> learning;
};

TMidiHub::TMidiHub(TDelayController& controller, std::function<void(const std::string&)> send)
    : d(std::make_unique<Impl>(controller, std::move(send))) {}

TMidiHub::~TMidiHub() = default;

void TMidiHub::Receive(std::string_view) {}
void TMidiHub::Connected() {}
void TMidiHub::FlushFeedback() {}
void TMidiHub::Learn(TControl control) {
    d->learning = control;
}
void TMidiHub::CancelLearn() {
    d->learning.reset();
}
std::optional<TControl> TMidiHub::Learning() const {
    return d->learning;
}
void TMidiHub::Forget(TControl control) {
    d->settings.map.Forget(control);
}
const TMidiSettings& TMidiHub::Settings() const {
    return d->settings;
}
void TMidiHub::SetSettings(const TMidiSettings& settings) {
    d->settings = settings;
}
void TMidiHub::SetPickup(bool on) {
    d->settings.pickup = on;
}

std::string MidiHintNote(TControl, const std::optional<TMidiBinding>&, bool) {
    return {};
}

std::string LearnAnnouncement(TControl, bool, const std::optional<TMidiBinding>&) {
    return {};
}

}  // namespace zarn
