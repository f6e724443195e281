// SPDX-License-Identifier: MIT
// The controller rig with the control hub on it, and clients as their
// transport keeps them: the control tests' common rig.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "control/control_hub.h"
#include "tests/support/controller_rig.h"

namespace zarn::test {

using nlohmann::json;

// A client as its transport keeps it: what it was sent, and whether the hub
// dropped it.
class Peer : public TControlPeer {
  public:
    void Send(const std::string& bytes) override {
        sent += bytes;
        if (onSend) {
            onSend();
        }
    }
    // A client that reads takes everything at once; `queued` more sit unread.
    std::size_t Unsent() const override { return queued; }
    void Drop(const std::string& reason) override {
        dropped = reason;
        if (onDrop) {
            onDrop();
        }
    }

    // Each line once parsed: a test that asks a thousand times stays quick.
    const std::vector<json>& Lines() const {
        for (std::size_t nl; (nl = sent.find('\n', FParsed)) != std::string::npos;
             FParsed = nl + 1) {
            FLines.push_back(json::parse(sent.substr(FParsed, nl - FParsed)));
        }
        return FLines;
    }
    std::vector<json> Replies() const { return Only(false); }
    // The "changed" events of `name`, or all of them.
    std::vector<json> Events(const std::string& name = "") const {
        std::vector<json> events;
        for (const json& e : Only(true)) {
            if (e["event"] == "changed" && (name.empty() || e["name"] == name)) {
                events.push_back(e);
            }
        }
        return events;
    }

    std::string sent;
    std::size_t queued = 0;
    std::optional<std::string> dropped;
    std::function<void()> onSend;
    std::function<void()> onDrop;

  private:
    mutable std::size_t FParsed = 0;
    mutable std::vector<json> FLines;

    std::vector<json> Only(bool events) const {
        std::vector<json> out;
        for (const json& l : Lines()) {
            if (l.contains("event") == events) {
                out.push_back(l);
            }
        }
        return out;
    }
};

struct Rig : ControllerRig {
    // One line from `peer`; its reply (the last one) is returned.
    json Ask(TSessionId id, Peer& peer, const std::string& line) {
        const std::size_t before = peer.Lines().size();
        hub.Receive(id, line + "\n");
        const std::vector<json>& lines = peer.Lines();
        std::vector<json> replies;
        for (std::size_t i = before; i < lines.size(); ++i) {
            if (!lines[i].contains("event")) {
                replies.push_back(lines[i]);
            }
        }
        EXPECT_EQ(replies.size(), 1u) << line;
        return replies.empty() ? json() : replies.back();
    }

    TControlHub hub{controller};
};

}  // namespace zarn::test
