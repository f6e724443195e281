// SPDX-License-Identifier: MIT
// The window as far as the controller can tell: everything it was asked to
// show, kept for the test, and scripted answers to the port dialog.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/delay_controller.h"

namespace zarn::test {

class RecordingView : public TDelayView {
  public:
    struct Answer {
        bool ok;
        int port;
        // The ports the dialog listed; none for a pick that shows no list.
        std::optional<TPortListing> listed = std::nullopt;
    };

    void ShowValues(const std::string& d1, const std::string& d2, const std::string& w) override {
        values = {d1, d2, w};
    }
    void ShowMuteCaption(const std::string& caption) override { muteCaption = caption; }
    void ShowMoveCaption(const std::string& caption) override { moveCaption = caption; }
    void EnableDelayControls(bool enabled) override { delaysEnabled = enabled; }
    void PlaceSlider(TSlider slider, int position) override {
        placed.push_back({slider, position});
    }
    // The next scripted answer; once they run out, OK on what was preset
    // unless cancelWhenUnscripted.
    bool SelectComPort(int& port, int& /*baud*/, std::optional<TPortListing>& listed) override {
        ++dialogs;
        if (answers.empty()) {
            return !cancelWhenUnscripted;
        }
        const Answer a = answers.front();
        answers.pop_front();
        port = a.port;
        listed = a.listed;
        return a.ok;
    }
    void ShowStatus(const std::string& text, const std::string& detail) override {
        status = text;
        statusDetail = detail;
        statuses.push_back(text);
    }
    void AnnounceStatus() override { announced.push_back(status); }
    void ShowHint(TControl control, const std::string& text) override { hints[control] = text; }

    int StatusShown() const { return static_cast<int>(statuses.size()); }

    std::deque<Answer> answers;
    bool cancelWhenUnscripted = false;
    int dialogs = 0;
    std::vector<std::string> values;
    std::string muteCaption = kMuteCaption;
    std::string moveCaption = kMoveCaption;
    bool delaysEnabled = true;
    std::vector<std::pair<TSlider, int>> placed;
    std::string status;
    std::string statusDetail;
    std::vector<std::string> statuses;  // every line shown, in order
    std::vector<std::string> announced;
    std::map<TControl, std::string> hints;
};

inline constexpr RecordingView::Answer kOk{true, 1};
inline constexpr RecordingView::Answer kCancel{false, 1};

}  // namespace zarn::test
