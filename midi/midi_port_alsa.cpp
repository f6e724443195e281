// SPDX-License-Identifier: MIT
// The ALSA sequencer: a client "Zarn Delay Demo" with a port "in" that
// controllers (or aconnect) write to and a port "out" they read the feedback
// from. Non-blocking on the GUI thread's loop; the System Announce port tells
// us when someone connects.
#include <alsa/asoundlib.h>

#include <poll.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "event_loop/io_watch.h"
#include "midi/midi_port.h"

namespace zarn {

namespace {

constexpr const char* kClientName = "Zarn Delay Demo";
constexpr unsigned kPortType = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION;
// Events the kernel holds for us between two wake-ups (its default is 200): a
// controller's burst (a fader swept at 1,000 CC/s, a virmidi write of 1,000
// messages at once) must not overflow it, or the kernel drops the newest events
// and the board would not end on the fader's last value. 2,000 is the most the
// kernel allows.
constexpr int kInputPoolEvents = 2000;
// The largest message snd_midi_event_decode writes for one event; SysEx is
// skipped before it gets there.
constexpr std::size_t kEventBytes = 16;

// The one map of ALSA's error codes to words.
std::string AlsaText(int err) {
    return std::string(snd_strerror(err)) + ", error " + std::to_string(err);
}

// ALSA's library prints its own errors on stderr; we say each in our words once.
void Quiet(const char*, int, const char*, int, const char*, ...) {}

struct TSeqClose {
    void operator()(snd_seq_t* seq) const { snd_seq_close(seq); }
};
struct TMidiEventFree {
    void operator()(snd_midi_event_t* ev) const { snd_midi_event_free(ev); }
};
using TSeq = std::unique_ptr<snd_seq_t, TSeqClose>;
using TMidiCoder = std::unique_ptr<snd_midi_event_t, TMidiEventFree>;

TMidiCoder NewCoder(std::size_t bufferSize) {
    snd_midi_event_t* ev = nullptr;
    if (snd_midi_event_new(bufferSize, &ev) < 0) {
        return {};
    }
    return TMidiCoder(ev);
}

std::string AddressText(int client, int port) {
    return std::to_string(client) + ":" + std::to_string(port);
}

bool SameAddress(const snd_seq_addr_t& a, const snd_seq_addr_t& b) {
    return a.client == b.client && a.port == b.port;
}

// A subscription as the announcements name it: sender -> dest.
using TRoute = std::pair<std::pair<int, int>, std::pair<int, int>>;

TRoute Route(const snd_seq_addr_t& sender, const snd_seq_addr_t& dest) {
    return {{sender.client, sender.port}, {dest.client, dest.port}};
}

class TAlsaMidiPort final : public TMidiPort {
  public:
    std::string Open() override {
        if (FSeq) {
            return {};
        }
        snd_lib_error_set_handler(Quiet);
        snd_seq_t* seq = nullptr;
        const int err = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
        if (err < 0) {
            return Fail("no ALSA sequencer (" + AlsaText(err) + ")");
        }
        TSeq owned(seq);
        snd_seq_set_client_name(seq, kClientName);
        const int in = snd_seq_create_simple_port(
            seq, "in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE, kPortType);
        if (in < 0) {
            return Fail("cannot make the sequencer's input port (" + AlsaText(in) + ")");
        }
        const int out = snd_seq_create_simple_port(
            seq, "out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ, kPortType);
        if (out < 0) {
            return Fail("cannot make the sequencer's output port (" + AlsaText(out) + ")");
        }
        FDecoder = NewCoder(kEventBytes);
        FEncoder = NewCoder(kEventBytes);
        if (!FDecoder || !FEncoder) {
            return Fail("out of memory for the MIDI coder");
        }
        // Whole messages to the portable decoder: no running status across
        // events that may come from different controllers.
        snd_midi_event_no_status(FDecoder.get(), 1);
        snd_seq_set_client_pool_input(seq, kInputPoolEvents);
        // Without the announcements the program still works; it only learns
        // of a controller that connects by itself when that one sends.
        snd_seq_connect_from(seq, in, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);

        FSeq = std::move(owned);
        FSelf = snd_seq_client_id(seq);
        FIn = in;
        FOut = out;
        Watch();
        FState = ComposeState();
        Changed();
        return {};
    }

    std::vector<TMidiEndpoint> List() override {
        std::vector<TMidiEndpoint> out;
        if (!FSeq) {
            return out;
        }
        snd_seq_client_info_t* client = nullptr;
        snd_seq_port_info_t* port = nullptr;
        snd_seq_client_info_alloca(&client);
        snd_seq_port_info_alloca(&port);
        snd_seq_client_info_set_client(client, -1);
        while (snd_seq_query_next_client(FSeq.get(), client) >= 0) {
            const int c = snd_seq_client_info_get_client(client);
            if (c == SND_SEQ_CLIENT_SYSTEM || c == FSelf) {
                continue;
            }
            snd_seq_port_info_set_client(port, c);
            snd_seq_port_info_set_port(port, -1);
            while (snd_seq_query_next_port(FSeq.get(), port) >= 0) {
                const unsigned cap = snd_seq_port_info_get_capability(port);
                TMidiEndpoint e;
                e.address = AddressText(c, snd_seq_port_info_get_port(port));
                e.name = snd_seq_client_info_get_name(client);
                e.readable = Readable(cap);
                e.writable = Writable(cap);
                if ((cap & SND_SEQ_PORT_CAP_NO_EXPORT) == 0 && (e.readable || e.writable)) {
                    out.push_back(std::move(e));
                }
            }
        }
        return out;
    }

    std::string Connect(const std::string& endpoint) override {
        if (!FSeq) {
            return FWhy.empty() ? "MIDI is not open" : FWhy;
        }
        snd_seq_addr_t addr{};
        int err = snd_seq_parse_address(FSeq.get(), &addr, endpoint.c_str());
        if (err < 0) {
            return Refuse(endpoint, "no such MIDI port (" + AlsaText(err) + ")");
        }
        if (addr.client == FSelf) {
            return Refuse(endpoint, "that is this program's own port");
        }
        if (addr.client == SND_SEQ_CLIENT_SYSTEM) {
            return Refuse(endpoint, "that is the sequencer's own client");
        }
        snd_seq_port_info_t* port = nullptr;
        snd_seq_port_info_alloca(&port);
        err = snd_seq_get_any_port_info(FSeq.get(), addr.client, addr.port, port);
        if (err < 0) {
            return Refuse(endpoint, "no such MIDI port (" + AlsaText(err) + ")");
        }
        const unsigned cap = snd_seq_port_info_get_capability(port);
        const snd_seq_addr_t in{static_cast<unsigned char>(FSelf), static_cast<unsigned char>(FIn)};
        const snd_seq_addr_t out{static_cast<unsigned char>(FSelf),
                                 static_cast<unsigned char>(FOut)};
        bool any = false;
        std::string why = "it neither sends nor takes MIDI";
        const auto subscribe = [&](const snd_seq_addr_t& sender, const snd_seq_addr_t& dest) {
            const int e = sender.client == FSelf
                              ? snd_seq_connect_to(FSeq.get(), FOut, dest.client, dest.port)
                              : snd_seq_connect_from(FSeq.get(), FIn, sender.client, sender.port);
            if (e == 0) {
                // Its announcement is ours, not news of a controller.
                FOwnRoutes.insert(Route(sender, dest));
            }
            if (e == 0 || e == -EBUSY) {  // EBUSY: already connected that way
                any = true;
            } else {
                why = AlsaText(e);
            }
        };
        if (Readable(cap)) {
            subscribe(addr, in);
        }
        if (Writable(cap)) {
            subscribe(out, addr);
        }
        if (!any) {
            return Refuse(endpoint, why);
        }
        FRefused.clear();
        UpdateState();
        if (OnConnected) {
            OnConnected();
        }
        return {};
    }

    void Send(const std::string& bytes) override {
        if (!FSeq || bytes.empty()) {
            return;
        }
        snd_midi_event_reset_encode(FEncoder.get());
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
        long left = static_cast<long>(bytes.size());
        while (left > 0) {
            snd_seq_event_t ev;
            snd_seq_ev_clear(&ev);
            const long used = snd_midi_event_encode(FEncoder.get(), p, left, &ev);
            if (used <= 0) {
                break;
            }
            p += used;
            left -= used;
            if (ev.type == SND_SEQ_EVENT_NONE) {
                continue;  // a message not complete yet
            }
            snd_seq_ev_set_source(&ev, FOut);
            snd_seq_ev_set_subs(&ev);
            snd_seq_ev_set_direct(&ev);
            // The library buffers; a full kernel pool drops this value, and the
            // next change sends the current one anyway.
            if (snd_seq_event_output(FSeq.get(), &ev) < 0) {
                break;
            }
        }
        Drain();
    }

    std::string State() const override { return FState; }

  private:
    static bool Readable(unsigned cap) {
        return (cap & SND_SEQ_PORT_CAP_READ) && (cap & SND_SEQ_PORT_CAP_SUBS_READ);
    }
    static bool Writable(unsigned cap) {
        return (cap & SND_SEQ_PORT_CAP_WRITE) && (cap & SND_SEQ_PORT_CAP_SUBS_WRITE);
    }

    std::string Fail(const std::string& why) {
        FSeq.reset();
        FWhy = why;
        FState = "MIDI: " + why + ".";
        Changed();
        return why;
    }

    std::string Refuse(const std::string& endpoint, const std::string& why) {
        FRefused = "cannot connect to '" + endpoint + "': " + why;
        UpdateState();
        return FRefused;
    }

    void Watch() {
        const auto watch = [this](short events, TIoWatch::TReady ready, auto onReady) {
            const int n = snd_seq_poll_descriptors_count(FSeq.get(), events);
            std::vector<pollfd> fds(n > 0 ? static_cast<std::size_t>(n) : 0);
            const int got = snd_seq_poll_descriptors(FSeq.get(), fds.data(),
                                                     static_cast<unsigned>(fds.size()), events);
            for (int i = 0; i < got; ++i) {
                FWatches.push_back(std::make_unique<TIoWatch>(fds[i].fd, ready, onReady));
                if (ready == TIoWatch::TReady::Write) {
                    FWatches.back()->SetEnabled(false);
                    FWriteWatches.push_back(FWatches.back().get());
                }
            }
        };
        watch(POLLIN, TIoWatch::TReady::Read, [this] { Read(); });
        watch(POLLOUT, TIoWatch::TReady::Write, [this] { Drain(); });
    }

    // What the library still holds goes to the kernel; the write watch stays
    // on while some is left.
    void Drain() {
        const int left = snd_seq_drain_output(FSeq.get());
        for (TIoWatch* w : FWriteWatches) {
            w->SetEnabled(left > 0 || left == -EAGAIN);
        }
        if (left < 0 && left != -EAGAIN) {
            snd_seq_drop_output(FSeq.get());  // nothing takes it; do not spin on it
        }
    }

    // One wake-up: every event there is, the controllers' bytes handed on in one piece.
    void Read() {
        std::string bytes;
        bool connected = false;
        bool changed = false;
        for (;;) {
            snd_seq_event_t* ev = nullptr;
            const int err = snd_seq_event_input(FSeq.get(), &ev);
            if (err == -ENOSPC) {
                continue;  // the kernel dropped events (overrun); read on
            }
            if (err < 0 || ev == nullptr) {
                break;  // -EAGAIN: nothing more
            }
            if (ev->source.client == SND_SEQ_CLIENT_SYSTEM &&
                ev->source.port == SND_SEQ_PORT_SYSTEM_ANNOUNCE) {
                Announced(*ev, connected, changed);
                continue;
            }
            if (ev->dest.port != FIn || ev->type == SND_SEQ_EVENT_SYSEX) {
                continue;  // SysEx means nothing to us; the decoder would skip it
            }
            unsigned char buf[kEventBytes];
            const long n = snd_midi_event_decode(FDecoder.get(), buf, sizeof buf, ev);
            if (n > 0) {
                bytes.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
            }
        }
        if (changed) {
            UpdateState();
        }
        if (connected && OnConnected) {
            OnConnected();
        }
        if (!bytes.empty() && OnReceive) {
            OnReceive(bytes);
        }
    }

    void Announced(const snd_seq_event_t& ev, bool& connected, bool& changed) {
        switch (ev.type) {
            case SND_SEQ_EVENT_PORT_SUBSCRIBED: {
                const snd_seq_connect_t& c = ev.data.connect;
                const bool ours = (c.sender.client == FSelf && c.sender.port == FOut) ||
                                  (c.dest.client == FSelf && c.dest.port == FIn);
                if (!ours || SameAddress(c.sender, ev.source)) {
                    return;  // not ours, or our own subscription to the announcements
                }
                changed = true;
                if (FOwnRoutes.erase(Route(c.sender, c.dest)) == 0) {
                    connected = true;
                }
                return;
            }
            case SND_SEQ_EVENT_PORT_UNSUBSCRIBED:
            case SND_SEQ_EVENT_PORT_EXIT:
            case SND_SEQ_EVENT_PORT_CHANGE:
            case SND_SEQ_EVENT_CLIENT_EXIT:
            case SND_SEQ_EVENT_CLIENT_CHANGE:
                changed = true;
                return;
            default:
                return;
        }
    }

    // Who is connected to our ports, as the kernel has it now.
    std::string ComposeState() const {
        std::string s = "MIDI: ready as " + AddressText(FSelf, FIn) + " (" + kClientName + ")";
        struct TPeer {
            int client, port;
            bool from = false, to = false;
        };
        std::vector<TPeer> peers;
        const auto add = [&](const snd_seq_addr_t& a, bool from) {
            if (a.client == SND_SEQ_CLIENT_SYSTEM) {
                return;
            }
            for (TPeer& p : peers) {
                if (p.client == a.client && p.port == a.port) {
                    (from ? p.from : p.to) = true;
                    return;
                }
            }
            peers.push_back({a.client, a.port, from, !from});
        };
        snd_seq_query_subscribe_t* q = nullptr;
        snd_seq_query_subscribe_alloca(&q);
        const auto query = [&](int port, snd_seq_query_subs_type_t type) {
            snd_seq_addr_t root{static_cast<unsigned char>(FSelf),
                                static_cast<unsigned char>(port)};
            snd_seq_query_subscribe_set_root(q, &root);
            snd_seq_query_subscribe_set_type(q, type);
            snd_seq_query_subscribe_set_index(q, 0);
            while (snd_seq_query_port_subscribers(FSeq.get(), q) >= 0) {
                add(*snd_seq_query_subscribe_get_addr(q), type == SND_SEQ_QUERY_SUBS_WRITE);
                snd_seq_query_subscribe_set_index(q, snd_seq_query_subscribe_get_index(q) + 1);
            }
        };
        query(FIn, SND_SEQ_QUERY_SUBS_WRITE);
        query(FOut, SND_SEQ_QUERY_SUBS_READ);
        if (peers.empty()) {
            s += "; nothing connected";
        } else {
            snd_seq_client_info_t* info = nullptr;
            snd_seq_client_info_alloca(&info);
            s += "; connected to ";
            for (std::size_t i = 0; i < peers.size(); ++i) {
                const TPeer& p = peers[i];
                s += i ? ", " : "";
                if (snd_seq_get_any_client_info(FSeq.get(), p.client, info) >= 0) {
                    s += std::string(snd_seq_client_info_get_name(info)) + " ";
                }
                s += '(';
                s += AddressText(p.client, p.port);
                s += p.from && p.to ? "" : p.from ? ", no feedback" : ", feedback only";
                s += ")";
            }
        }
        if (!FRefused.empty()) {
            s += "; " + FRefused;
        }
        return s + ".";
    }

    void UpdateState() {
        std::string s = ComposeState();
        if (s != FState) {
            FState = std::move(s);
            Changed();
        }
    }

    void Changed() {
        if (OnStateChanged) {
            OnStateChanged();
        }
    }

    TSeq FSeq;
    TMidiCoder FDecoder;
    TMidiCoder FEncoder;
    int FSelf = -1;
    int FIn = -1;
    int FOut = -1;
    std::vector<std::unique_ptr<TIoWatch>> FWatches;
    std::vector<TIoWatch*> FWriteWatches;
    // Subscriptions Connect made whose announcement has not come yet.
    std::set<TRoute> FOwnRoutes;
    std::string FState;
    std::string FWhy;      // why Open failed
    std::string FRefused;  // the last Connect that failed, until one works
};

}  // namespace

std::unique_ptr<TMidiPort> MakeMidiPort() {
    return std::make_unique<TAlsaMidiPort>();
}

}  // namespace zarn
