// SPDX-License-Identifier: MIT
// The headless run: the controller with a view that shows nothing, COM1 chosen
// without a dialog, the control channel, and the script fed to the hub one
// line at a time through a peer of its own, so a script's command is the same
// command as a client's, with "script" as its source.
#include "control/headless_run.h"

#include <fstream>
#include <istream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include "app/delay_controller.h"
#include "app/status_line.h"
#include "control/command_language.h"
#include "control/control_channel.h"
#include "control/control_hub.h"
#include "control/exit_codes.h"
#include "control/reply_text.h"

namespace zarn {

namespace {

// The port the headless run opens: --port DEVICE stands for COM1.
constexpr int kHeadlessPort = 1;

// Nothing to show, and never a dialog: the port is given.
class TNoView final : public TDelayView {
  public:
    void ShowValues(const std::string&, const std::string&, const std::string&) override {}
    void ShowMuteCaption(const std::string&) override {}
    void ShowMoveCaption(const std::string&) override {}
    void EnableDelayControls(bool) override {}
    void PlaceSlider(TSlider, int) override {}
    bool SelectComPort(int&, int&, std::optional<TPortListing>&) override { return false; }
    void ShowStatus(const std::string&, const std::string&) override {}
};

// A script line the hub answers; blank lines and comments get no reply, so
// they are never sent.
bool IsCommand(std::string_view line) {
    const auto first = line.find_first_not_of(" \t\r");
    return first != std::string_view::npos && line[first] != '#';
}

struct TScriptLine {
    int number;
    std::string text;
};

std::vector<TScriptLine> ScriptLines(const std::string& text) {
    std::vector<TScriptLine> lines;
    std::size_t at = 0;
    for (int number = 1; at < text.size(); ++number) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string_view line(text.data() + at, end - at);
        if (IsCommand(line)) {
            lines.push_back({number, std::string(line)});
        }
        at = end + 1;
    }
    return lines;
}

// A text line's words, as --remote gives them; a JSON line has none here, so
// its reply prints nothing.
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    const auto first = line.find_first_not_of(" \t");
    if (first != std::string::npos && line[first] != '{') {
        const bool crlf = !line.empty() && line.back() == '\r';
        for (const TCommandWord& w : SplitWords(line.substr(0, line.size() - (crlf ? 1 : 0)))) {
            words.push_back(w.text);
        }
    }
    return words;
}

}  // namespace

struct THeadlessRun::Impl : public TControlPeer {
    Impl(std::optional<std::string> script, std::string name, Quit q, std::ostream& o,
         std::ostream& e)
        : scriptName(std::move(name)),
          quit(std::move(q)),
          out(o),
          err(e),
          controller(view),
          hub(controller),
          channel(hub) {
        if (script) {
            lines = ScriptLines(*script);
            hasScript = true;
        }
    }

    // What the run is waiting for from its session.
    enum class TStage { Idle, Script, Drain, Done };

    std::string scriptName;
    Quit quit;
    std::ostream& out;
    std::ostream& err;
    TNoView view;
    TDelayController controller;
    TControlHub hub;
    TControlChannel channel;
    bool hasScript = false;
    std::vector<TScriptLine> lines;
    std::size_t next = 0;  // the line sent last is lines[next - 1]
    TStage stage = TStage::Idle;
    TSessionId session = 0;
    bool connected = false;
    std::string pending;  // a reply's bytes until its newline

    void Finish(int code) {
        if (stage == TStage::Done) {
            return;
        }
        stage = TStage::Done;
        EndSession();
        quit(code);
    }

    void EndSession() {
        if (connected) {
            connected = false;
            hub.Disconnect(session);
        }
    }

    void Open() {
        session = hub.Connect(*this, TChangeSource::Script);
        connected = true;
    }

    void SendNext() {
        if (next == lines.size()) {
            Drain();
            return;
        }
        const TScriptLine& line = lines[next++];
        hub.Receive(session, line.text + "\n");
    }

    void Drain() {
        stage = TStage::Drain;
        hub.Receive(session, "drain\n");
    }

    // One reply of the hub: the script's next line, or the end.
    void Reply(const std::string& line) {
        const nlohmann::ordered_json reply = nlohmann::ordered_json::parse(line, nullptr, false);
        if (!reply.is_object() || reply.contains("event")) {
            return;  // an event: the script's session observes only if a line asked
        }
        const auto error = reply.find("error");
        const std::string reason =
            error != reply.end() && error->is_string() ? error->get<std::string>() : "no answer";
        const bool ok = reason == "success";
        if (stage == TStage::Script) {
            if (!ok) {
                err << scriptName << ":" << lines[next - 1].number << ": " << reason << "\n";
                Finish(NotResponding(reason) ? kExitNotResponding : kExitCommandFailed);
                return;
            }
            if (const auto data = reply.find("data"); data != reply.end()) {
                out << DataText(Words(lines[next - 1].text), *data) << std::flush;
            }
            SendNext();
        } else if (stage == TStage::Drain) {
            if (!ok) {
                err << "zarn-delay-demo: " << reason << "\n";
                Finish(NotResponding(reason) ? kExitNotResponding : kExitCommandFailed);
                return;
            }
            Finish(kExitDone);
        }
    }

    // The hub's replies to the script's session.
    void Send(const std::string& bytes) override {
        pending += bytes;
        std::size_t end = 0;
        while (stage != TStage::Done && (end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            Reply(line);
        }
    }

    std::size_t Unsent() const override { return 0; }

    void Drop(const std::string& reason) override {
        // The hub is done with the session (a line over its bound).
        if (stage == TStage::Script) {
            err << scriptName << ":" << lines[next - 1].number << ": " << reason << "\n";
        } else {
            err << "zarn-delay-demo: " << reason << "\n";
        }
        Finish(kExitCommandFailed);
    }
};

THeadlessRun::THeadlessRun(std::optional<std::string> script, std::string scriptName, Quit quit,
                           std::ostream& out, std::ostream& err)
    : d(std::make_unique<Impl>(std::move(script), std::move(scriptName), std::move(quit), out,
                               err)) {}

THeadlessRun::~THeadlessRun() {
    d->EndSession();
}

void THeadlessRun::Start() {
    d->controller.FormCreate([](int& port, int& /*baud*/) {
        port = kHeadlessPort;
        return true;
    });
    const TStatusFacts facts = d->controller.StatusFacts();
    if (facts.link != TLinkState::Connected) {
        d->err << "zarn-delay-demo: " << PortProblemText(kHeadlessPort, facts.error) << "\n";
        d->Finish(kExitPortFailed);
        return;
    }
    if (!d->channel.Listen()) {
        d->err << "zarn-delay-demo: control channel off: " << d->channel.Why() << "\n";
    }
    if (d->hasScript) {
        d->Open();
        d->stage = Impl::TStage::Script;
        d->SendNext();
    }
}

void THeadlessRun::Stop() {
    switch (d->stage) {
        case Impl::TStage::Done:
            return;
        case Impl::TStage::Drain:
            // Asked twice: the drain is bounded anyway, but the user wants out now.
            d->Finish(kExitDone);
            return;
        case Impl::TStage::Idle:
        case Impl::TStage::Script:
            // What the script still waits for (a wait, a drain) goes with its session.
            d->EndSession();
            d->pending.clear();
            d->Open();
            d->Drain();
            return;
    }
}

TControlHub& THeadlessRun::Hub() {
    return d->hub;
}

TDelayController& THeadlessRun::Controller() {
    return d->controller;
}

bool ReadScript(const std::string& argument, const std::filesystem::path& file, std::istream& in,
                std::string& text) {
    if (argument == "-") {
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return !in.bad();
    }
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        return false;
    }
    std::ostringstream all;
    all << stream.rdbuf();
    text = all.str();
    return !stream.bad();
}

std::string ScriptName(const std::string& argument) {
    return argument == "-" ? "stdin" : argument;
}

}  // namespace zarn
