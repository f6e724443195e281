// SPDX-License-Identifier: MIT
#include "control/control_hub.h"

#include <bitset>
#include <chrono>
#include <cmath>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "app/delay_controller.h"
#include "app/delay_engine.h"
#include "app/status_line.h"
#include "board/fpga_com_base.h"
#include "control/command_language.h"
#include "control/command_runner.h"
#include "event_loop/poll_timer.h"

namespace zarn {
namespace {

using nlohmann::json;
// What goes out keeps the order it is written in: request_id, error, data.
using Out = nlohmann::ordered_json;

// How often a `drain` looks at the line again.
constexpr std::chrono::milliseconds kDrainLookInterval{5};

const std::string kNulInLine = "a line must not hold a NUL byte";
const std::string kLineTooLong = "a line longer than " + std::to_string(kMaxLineBytes) + " bytes";
const std::string kTooMuchUnread =
    "more than " + std::to_string(kMaxUnsentBytes) + " bytes left unread";
const std::string kTooManyWaiting =
    "more than " + std::to_string(kMaxWaitingBytes) + " bytes of commands behind a wait";
const std::string kTooManySessions =
    "too many connections (" + std::to_string(kMaxSessions) + " at once)";
// Starts with kNotRespondingReason because NotResponding() compares just that prefix; the stall
// time after it is free text, cut to whole seconds.
const std::string kNotResponding =
    std::string(kNotRespondingReason) + ": the line has taken nothing for " +
    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kLinkStallBound).count()) +
    " s";

// Invalid UTF-8 a client sent comes back in messages: replaced, never thrown.
std::string Line(const Out& j) {
    // The dump is compact and JSON escapes a newline inside a string, so the only raw newline is
    // the one added here and a reader can split the stream on it.
    return j.dump(-1, ' ', false, Out::error_handler_t::replace) + "\n";
}

const char* SourceName(TChangeSource source) {
    switch (source) {
        case TChangeSource::Window:
            return "window";
        case TChangeSource::Sweep:
            return "sweep";
        case TChangeSource::Channel:
            return "channel";
        case TChangeSource::Script:
            return "script";
        case TChangeSource::Midi:
            return "midi";
    }
    return "";
}

// A delay as the engine holds it, in ms: the whole ms whose slider position sends these
// samples (the float arithmetic may lose one on the way), else to the
// microsecond (the sweep's own samples).
Out DelayValue(std::int32_t samples) {
    const double ms = DelayMs(samples);
    const auto whole = static_cast<std::int32_t>(std::lround(ms));
    // The slider runs backwards, so position kDelaySliderMax - whole stands for that many ms, and
    // the range check keeps the position on the slider. For example, 249.98 ms rounds to 250 and
    // is reported as 250 if that position yields exactly these samples.
    if (whole >= 0 && whole <= kDelaySliderMax &&
        DelaySamples(DelaySliderSeconds(kDelaySliderMax - whole)) == samples) {
        return whole;
    }
    // Three decimals are kept: 12.34567 ms becomes 12345.67, rounds to 12346 and is reported as
    // 12.346.
    return std::round(ms * 1000.0) / 1000.0;
}

// The stuck flag matters only while the link is Connected; in the other states the link state
// alone picks the word.
const char* LinkName(const TStatusFacts& f) {
    switch (f.link) {
        case TLinkState::Connected:
            return f.stuck ? "stuck" : "connected";
        case TLinkState::Lost:
            return "lost";
        case TLinkState::NoPort:
            return "no port";
        case TLinkState::Refused:
            return "refused";
        case TLinkState::Unlisted:
            return "unlisted";
    }
    return "";
}

}  // namespace

// Bytes pass through Receive (cuts lines), Pump (runs them in order), Handle (text or JSON) and
// Run (acts), and answers leave through Reply and Send. A wait or drain stops Pump through Hold
// until the session's timer leads to Release, which answers and pumps again. Peers may call back
// into the hub from Send or Drop, so session state is updated before a peer is called.
struct TControlHub::Impl {
    struct Session {
        TSessionId id = 0;
        // Not owned; it has to stay valid until Disconnect removes the session from the map.
        TControlPeer* peer = nullptr;
        TChangeSource source = TChangeSource::Channel;
        std::string partial;            // the line being assembled
        std::deque<std::string> lines;  // whole lines not run yet
        // The sum of the sizes in `lines`; every push, pop and clear of the queue has to adjust it
        // too.
        std::size_t linesBytes = 0;
        bool pumping = false;  // running its lines: a Receive from within only queues
        bool held = false;     // a wait or drain runs
        Out heldId;            // its request_id, or null
        // Set once and not cleared again. The session stays in the map until Disconnect, but it
        // runs no more lines and gets no replies or events.
        bool dropped = false;
        // Indexed by the numeric value of TValue, which Changed also uses for its test.
        std::bitset<kValueCount> observed;
        std::unique_ptr<TOneShotTimer> timer;  // the wait's end, or the drain's next look
        std::function<void()> onTimer;
    };

    explicit Impl(TDelayController& c) : controller(c) {}

    TDelayController& controller;
    int observer = 0;  // the controller's token for Changed
    // Held by pointer so that a Session keeps its address when Disconnect moves it to `ended`;
    // references to it further up the stack stay valid.
    std::map<TSessionId, std::unique_ptr<Session>> sessions;
    // Ids only count up and are not handed out again, so a late timer or transport call with an
    // old id finds nothing instead of another client's session.
    TSessionId nextId = 1;
    // Sessions that ended while the hub was running code of theirs: they go
    // once nothing of the hub is on the stack.
    std::vector<std::unique_ptr<Session>> ended;
    int depth = 0;

    // Marks the hub as running, for Disconnect from within a Send or Drop.
    // A session's own timer never ends it from its callback: those wait for
    // the next call into the hub.
    struct Running {
        explicit Running(Impl& i, bool fromTimer = false) : impl(i), timer(fromTimer) {
            ++impl.depth;
        }
        ~Running() {
            // The decrement stands first so that it also happens for a timer. If a peer calls
            // Disconnect from its Send during Receive, depth goes 1, 2, 1 and nothing is freed;
            // the session goes when Receive itself brings depth to 0.
            if (--impl.depth == 0 && !timer) {
                impl.ended.clear();
            }
        }
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;
        Impl& impl;
        bool timer;
    };

    // Sessions already moved to `ended` are not found, so callers treat them like unknown ids.
    Session* Find(TSessionId id) {
        const auto it = sessions.find(id);
        return it == sessions.end() ? nullptr : it->second.get();
    }

    void Send(Session& s, const Out& j) {
        if (s.dropped) {
            return;
        }
        const std::string bytes = Line(j);
        // Reaching the bound exactly is allowed: with 1048500 bytes unread, a 76-byte line still
        // goes out and a 77-byte one drops the client.
        if (s.peer->Unsent() + bytes.size() > kMaxUnsentBytes) {
            Drop(s, kTooMuchUnread);
            return;
        }
        s.peer->Send(bytes);
    }

    // The reason goes as the last line, a little over the bound if need be:
    // the transport writes what it can and closes.
    void Drop(Session& s, const std::string& reason) {
        if (s.dropped) {
            return;
        }
        // Set before the peer is called, so a nested Send, Drop or Receive for this session
        // returns at once and Pump's loop stops.
        s.dropped = true;
        s.lines.clear();
        s.linesBytes = 0;
        s.partial.clear();
        // clear() alone may keep the buffer, and the session can linger until its transport calls
        // Disconnect.
        s.partial.shrink_to_fit();
        s.held = false;
        if (s.timer) {
            s.timer->Stop();
        }
        // Goes straight to the peer, since Send() refuses a dropped session and would apply the
        // bound again.
        s.peer->Send(Line({{"event", "dropped"}, {"reason", reason}}));
        s.peer->Drop(reason);
    }

    void Reply(Session& s, const Out& requestId, const std::string& error,
               std::optional<Out> data = std::nullopt) {
        Out r = Out::object();
        // A null id leaves the key out, as for text commands and for lines refused before their id
        // was read.
        if (!requestId.is_null()) {
            r["request_id"] = requestId;
        }
        r["error"] = error;
        if (data) {
            r["data"] = std::move(*data);
        }
        Send(s, r);
    }

    void Receive(Session& s, std::string_view bytes) {
        while (!bytes.empty() && !s.dropped) {
            const std::size_t nl = bytes.find('\n');
            const std::string_view piece = bytes.substr(0, nl);
            // Tested before appending, so `partial` cannot outgrow the bound. 65536 bytes plus a
            // '\r' pass here and lose the '\r' below; 65537 bytes without one also pass here but
            // fail the exact test after it.
            if (s.partial.size() + piece.size() > kMaxLineBytes + 1) {  // + a '\r'
                Reply(s, nullptr, kLineTooLong);
                Drop(s, kLineTooLong);
                return;
            }
            s.partial.append(piece);
            if (nl == std::string_view::npos) {
                break;
            }
            bytes.remove_prefix(nl + 1);
            std::string line = std::move(s.partial);
            // A moved-from string has no specified content, so it is emptied explicitly before the
            // next line is assembled.
            s.partial.clear();
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (line.size() > kMaxLineBytes) {
                Reply(s, nullptr, kLineTooLong);
                Drop(s, kLineTooLong);
                return;
            }
            s.linesBytes += line.size();
            s.lines.push_back(std::move(line));
            // Applies only while a wait or drain holds the queue; otherwise Pump below works it
            // off.
            if (s.held && s.linesBytes > kMaxWaitingBytes) {
                Drop(s, kTooManyWaiting);
                return;
            }
        }
        Pump(s);
    }

    // Runs the session's lines in order until one holds the rest back.
    void Pump(Session& s) {
        // The headless run sends its next line from within the reply to the last one. Returning
        // here lets the outer loop take it, so lines stay in order and a long script does not
        // deepen the stack with each line.
        if (s.pumping) {
            return;  // the loop below takes the new lines
        }
        s.pumping = true;
        while (!s.dropped && !s.held && !s.lines.empty()) {
            // Taken off the queue and out of the byte count before it runs, because Handle may add
            // lines or, through Drop, empty the queue and zero the count.
            std::string line = std::move(s.lines.front());
            s.lines.pop_front();
            s.linesBytes -= line.size();
            Handle(s, line);
        }
        s.pumping = false;
    }

    void Handle(Session& s, const std::string& line) {
        const std::size_t first = line.find_first_not_of(" \t");
        // Blank lines and comments get no reply at all, so a client that counts replies must not
        // wait for one.
        if (first == std::string::npos || line[first] == '#') {
            return;
        }
        if (line.find('\0') != std::string::npos) {
            Reply(s, nullptr, kNulInLine);
            return;
        }
        if (line[first] != '{') {
            Run(s, nullptr, ParseCommand(SplitWords(line)));
            return;
        }
        // With exceptions off, a syntax error yields a discarded value, which is tested next.
        const json request = json::parse(line, nullptr, false);
        if (request.is_discarded() || !request.is_object()) {
            // The cut at 40 bytes may split a UTF-8 character; Line() replaces the broken part.
            Reply(s, nullptr, "not a JSON request: " + line.substr(first, 40));
            return;
        }
        Out requestId = nullptr;
        if (const auto id = request.find("request_id"); id != request.end()) {
            if (!id->is_number_integer()) {
                Reply(s, nullptr, "request_id must be an integer");
                return;
            }
            // Signed and unsigned are kept apart so the id returns unchanged over both ranges:
            // 18446744073709551615 would not fit an int64, nor -1 a uint64.
            requestId = id->is_number_unsigned() ? Out(id->get<std::uint64_t>())
                                                 : Out(id->get<std::int64_t>());
        }
        const auto command = request.find("command");
        if (command == request.end() || !command->is_array()) {
            Reply(s, requestId, "a request needs \"command\": an array of words");
            return;
        }
        std::vector<TCommandWord> words;
        for (const json& w : *command) {
            if (w.is_string()) {
                words.push_back({w.get<std::string>(), std::nullopt});
            } else if (w.is_number()) {
                // A JSON number keeps its text and its value: 250 becomes "250" with 250.0, while
                // the string "250" carries no number.
                words.push_back({w.dump(), w.get<double>()});
            } else {
                Reply(s, requestId, "command words must be strings or numbers");
                return;
            }
        }
        Run(s, requestId, ParseCommand(words));
    }

    Out Value(TValue value) const {
        const TDelayEngine& e = controller.Engine();
        switch (value) {
            case TValue::Delay1:
                return DelayValue(e.Delay1());
            case TValue::Delay2:
                return DelayValue(e.Delay2());
            case TValue::Wet:
                return std::lround(WetPercent(e.Wet()));
            case TValue::Mute:
                return controller.Muted();
            case TValue::Sweep:
                return controller.Moving();
            case TValue::Status:
                return Status();
        }
        return nullptr;
    }

    Out Status() const {
        const TStatusFacts f = controller.StatusFacts();
        const TStatusLine& line = controller.Status();
        return {{"text", line.text},
                {"detail", line.detail},
                {"link", LinkName(f)},
                {"port", f.port > 0 ? Out("COM" + std::to_string(f.port)) : Out(nullptr)},
                {"device", f.device.empty() ? Out(nullptr) : Out(f.device)}};
    }

    // The checks run in order: a refused parse is reported even during start-up, and nothing
    // reaches the board before StartedUp(). Each path sends one reply, except that a held wait or
    // drain leaves it to Release.
    void Run(Session& s, const Out& requestId, const TParsed& parsed) {
        if (const auto* refused = std::get_if<TRefusal>(&parsed)) {
            Reply(s, requestId, refused->reason);
            return;
        }
        const TCommand& c = std::get<TCommand>(parsed);
        if (!controller.StartedUp()) {
            Reply(s, requestId, kStartingUpReason);
            return;
        }
        if (ActsOnBoard(c.verb)) {
            // If the controller reports a change during this call, an observing client gets the
            // event before the reply. Should that event drop the session, Send() discards the
            // reply.
            if (auto refused = RunBoardCommand(controller, c, s.source)) {
                Reply(s, requestId, *refused);
                return;
            }
        }
        switch (c.verb) {
            case TVerb::Set:
            case TVerb::Mute:
            case TVerb::Sweep:
            case TVerb::Reset:
                break;
            case TVerb::Get: {
                if (c.value) {
                    Reply(s, requestId, "success", Value(*c.value));
                    return;
                }
                Out data = Out::object();
                // Stops before TValue::Status, so a bare `get` returns the values numbered below
                // it, keyed by name, and leaves the status out.
                for (int v = 0; v < static_cast<int>(TValue::Status); ++v) {
                    data[ValueName(static_cast<TValue>(v))] = Value(static_cast<TValue>(v));
                }
                Reply(s, requestId, "success", std::move(data));
                return;
            }
            case TVerb::Status:
                Reply(s, requestId, "success", Status());
                return;
            case TVerb::Wait:
                // Captures the id and not the session, which may have ended by the time the timer
                // fires.
                Hold(s, requestId, [this, id = s.id] {
                    if (Session* w = Find(id)) {
                        Release(*w, "success");
                    }
                });
                // Hold has to come first, as it creates the timer on first use.
                s.timer->Start(static_cast<int>(c.amount));
                return;
            case TVerb::Drain:
                // A first look at once: a line already drained, stuck or without a port is
                // answered without holding the session.
                if (const std::optional<std::string> done = DrainDone()) {
                    Reply(s, requestId, *done);
                    return;
                }
                Hold(s, requestId, [this, id = s.id] { LookAtDrain(id); });
                s.timer->Start(static_cast<int>(kDrainLookInterval.count()));
                return;
            case TVerb::Observe:
            case TVerb::Unobserve:
                if (c.value) {
                    // With a name only that bit changes; without one, all are set or cleared.
                    // Observing sends no current value, only later changes.
                    s.observed.set(static_cast<std::size_t>(*c.value), c.verb == TVerb::Observe);
                } else if (c.verb == TVerb::Observe) {
                    s.observed.set();
                } else {
                    s.observed.reset();
                }
                break;
        }
        Reply(s, requestId, "success");
    }

    // How a drain ends now, or none while the line still has to take bytes.
    std::optional<std::string> DrainDone() const {
        if (!controller.PortOpen()) {
            return "no port open: drain needs the board connected";
        }
        if (controller.LineStuck()) {
            return kNotResponding;
        }
        if (controller.LineDrained()) {
            return "success";
        }
        return std::nullopt;
    }

    void LookAtDrain(TSessionId id) {
        Session* s = Find(id);
        if (!s || !s->held) {
            return;
        }
        if (const std::optional<std::string> done = DrainDone()) {
            Release(*s, *done);
            return;
        }
        // The timer fires once per start, so each unfinished look has to arm the next.
        s->timer->Start(static_cast<int>(kDrainLookInterval.count()));
    }

    // Only records the hold; the caller starts the timer. One timer serves the session's later
    // holds too, with onTimer saying what its end means.
    void Hold(Session& s, const Out& requestId, std::function<void()> then) {
        s.held = true;
        s.heldId = requestId;
        s.onTimer = std::move(then);
        if (!s.timer) {
            s.timer = std::make_unique<TOneShotTimer>([this, id = s.id] {
                const Running running(*this, true);
                if (Session* t = Find(id); t && t->onTimer) {
                    t->onTimer();
                }
            });
        }
    }

    void Release(Session& s, const std::string& error) {
        s.held = false;
        // Cleared before the reply, because the peer's Send may feed a new line that holds again
        // and stores its own id here. Replying before Pump keeps answers in command order.
        const Out requestId = std::exchange(s.heldId, nullptr);
        Reply(s, requestId, error);
        Pump(s);
    }

    void Changed(TChangeName name, TChangeSource source) {
        // Relies on TChangeName and TValue giving the same number to the same thing.
        const auto value = static_cast<TValue>(static_cast<int>(name));
        std::optional<std::string> event;
        // A Drop may end a session at once: the ids first.
        std::vector<TSessionId> ids;
        for (const auto& [id, s] : sessions) {
            ids.push_back(id);
        }
        for (const TSessionId id : ids) {
            Session* s = Find(id);
            if (!s || s->dropped || !s->observed.test(static_cast<std::size_t>(value))) {
                continue;
            }
            // Built for the first observer found and reused, so all observers get identical bytes
            // and nothing is formatted when nobody observes.
            if (!event) {
                event = Line({{"event", "changed"},
                              {"name", ValueName(value)},
                              {"value", Value(value)},
                              {"source", SourceName(source)}});
            }
            if (s->peer->Unsent() + event->size() > kMaxUnsentBytes) {
                Drop(*s, kTooMuchUnread);
            } else {
                s->peer->Send(*event);
            }
        }
    }
};

bool NotResponding(std::string_view reason) {
    // substr stops at the end of a shorter text, which then simply compares unequal.
    return reason.substr(0, kNotRespondingReason.size()) == kNotRespondingReason;
}

TControlHub::TControlHub(TDelayController& controller) : d(std::make_unique<Impl>(controller)) {
    d->observer = controller.AddChangeObserver([this](TChangeName name, TChangeSource source) {
        const Impl::Running running(*d);
        d->Changed(name, source);
    });
}

TControlHub::~TControlHub() {
    // Unregistered while `d` still exists, as the callback uses it; the controller therefore has
    // to outlive the hub.
    d->controller.RemoveChangeObserver(d->observer);
}

TSessionId TControlHub::Connect(TControlPeer& peer) {
    return Connect(peer, TChangeSource::Channel);
}

TSessionId TControlHub::Connect(TControlPeer& peer, TChangeSource source) {
    const Impl::Running running(*d);
    const TSessionId id = d->nextId++;
    auto s = std::make_unique<Impl::Session>();
    s->id = id;
    s->peer = &peer;
    s->source = source;
    Impl::Session& session = *s;
    // Counted before the new session is added: with 128 live ones, the 129th is refused. It still
    // enters the map, so its id works for Disconnect, and its peer sees Send and Drop before
    // Connect has returned that id.
    const bool full = Sessions() >= kMaxSessions;
    d->sessions.emplace(id, std::move(s));
    if (full) {
        d->Drop(session, kTooManySessions);
    }
    return id;
}

void TControlHub::Receive(TSessionId id, std::string_view bytes) {
    const Impl::Running running(*d);
    if (Impl::Session* s = d->Find(id); s && !s->dropped) {
        d->Receive(*s, bytes);
    }
}

// An unknown id or a second call does nothing.
void TControlHub::Disconnect(TSessionId id) {
    const Impl::Running running(*d);
    const auto it = d->sessions.find(id);
    if (it == d->sessions.end()) {
        return;
    }
    if (it->second->timer) {
        it->second->timer->Stop();
    }
    // Its own code may be on the stack (a Send that hung up): it goes later.
    d->ended.push_back(std::move(it->second));
    d->sessions.erase(it);
}

// Dropped sessions still waiting for Disconnect are left out, so they take no place from new
// clients.
std::size_t TControlHub::Sessions() const {
    std::size_t n = 0;
    for (const auto& [id, s] : d->sessions) {
        n += s->dropped ? 0 : 1;
    }
    return n;
}

}  // namespace zarn
