// SPDX-License-Identifier: MIT
// The controller on the ALSA sequencer.
#include <alsa/asoundlib.h>

#include <cstring>

#include "bench/midi_bench_controller.h"

namespace zarn::bench {

namespace {

// Opens a sequencer client with one output port, links that port to a named port of another
// client, and sends control changes through it. OpenBenchController makes the handle and the port
// and gives both to AlsaController, which closes the handle when it is destroyed. SendCc addresses
// events to the port's subscribers, not to a fixed destination, so ConnectTo has to succeed first
// for them to reach the program.
struct SeqCloser {
    void operator()(snd_seq_t* s) const { snd_seq_close(s); }
};

class AlsaController : public BenchController {
  public:
    AlsaController(snd_seq_t* seq, int port) : seq_(seq), port_(port) {}

    std::string ConnectTo(const std::string& clientName, const std::string& portName) override {
        snd_seq_client_info_t* client = nullptr;
        snd_seq_port_info_t* port = nullptr;
        snd_seq_client_info_alloca(&client);
        snd_seq_port_info_alloca(&port);
        // The query looks for the next id above the one held here, so -1 makes it start with the
        // lowest client.
        snd_seq_client_info_set_client(client, -1);
        while (snd_seq_query_next_client(seq_.get(), client) >= 0) {
            if (clientName != snd_seq_client_info_get_name(client)) {
                continue;
            }
            const int id = snd_seq_client_info_get_client(client);
            snd_seq_port_info_set_client(port, id);
            // Starts the port search afresh at -1, for the same reason as the client search.
            snd_seq_port_info_set_port(port, -1);
            while (snd_seq_query_next_port(seq_.get(), port) >= 0) {
                if (portName == snd_seq_port_info_get_name(port)) {
                    const int err =
                        snd_seq_connect_to(seq_.get(), port_, id, snd_seq_port_info_get_port(port));
                    return err < 0 ? std::string("cannot connect: ") + snd_strerror(err)
                                   : std::string();
                }
            }
            // The search ends at the first client with the right name; a later one of the same
            // name is not tried.
            return "client '" + clientName + "' has no port '" + portName + "'";
        }
        return "no sequencer client '" + clientName + "'";
    }

    bool SendCc(int channel, const std::vector<std::pair<int, int>>& changes) override {
        bool ok = true;
        for (const auto& [number, value] : changes) {
            snd_seq_event_t ev;
            snd_seq_ev_clear(&ev);
            snd_seq_ev_set_source(&ev, port_);
            snd_seq_ev_set_subs(&ev);
            // Direct delivery bypasses the sequencer's queues, so no scheduled time is added to
            // what the bench measures.
            snd_seq_ev_set_direct(&ev);
            snd_seq_ev_set_controller(&ev, channel, number, value);
            // The call stands left of && so that later changes are still output after one has
            // failed.
            ok = snd_seq_event_output(seq_.get(), &ev) >= 0 && ok;
        }
        if (snd_seq_drain_output(seq_.get()) < 0) {
            // The kernel took none of what is left (the program's input is
            // full): lost, as a controller's message is; never sent late.
            snd_seq_drop_output(seq_.get());
            return false;
        }
        return ok;
    }

  private:
    std::unique_ptr<snd_seq_t, SeqCloser> seq_;
    int port_;
};

}  // namespace

std::unique_ptr<BenchController> OpenBenchController(const std::string& name, std::string& error) {
    snd_seq_t* seq = nullptr;
    const int err = snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, 0);
    if (err < 0) {
        error = std::string("no ALSA sequencer (") + snd_strerror(err) + ")";
        return nullptr;
    }
    snd_seq_set_client_name(seq, name.c_str());
    const int port =
        snd_seq_create_simple_port(seq, "out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                   SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (port < 0) {
        error = std::string("cannot make a sequencer port (") + snd_strerror(port) + ")";
        // No AlsaController owns the handle yet, so it is closed by hand here.
        snd_seq_close(seq);
        return nullptr;
    }
    return std::make_unique<AlsaController>(seq, port);
}

}  // namespace zarn::bench
