// SPDX-License-Identifier: MIT
// The ALSA sequencer port. Without a sequencer (a machine with no /dev/snd) it
// says so; with one (the rig's QEMU guest loads snd-seq and snd-virmidi) it is
// driven through a virtual raw MIDI card: bytes written to /dev/snd/midiCcDd
// come out of the sequencer client "Virtual Raw MIDI c-d", and what is sent to
// that client can be read back there.
#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <string>

#include "midi/midi_port.h"

namespace zarn {
namespace {

using namespace std::string_literals;

constexpr auto kWait = std::chrono::seconds(20);  // the longest one condition may take (TCG)
constexpr const char* kSequencer = "/dev/snd/seq";
constexpr const char* kVirmidiClient = "Virtual Raw MIDI 0-0";

bool HaveSequencer() {
    return ::access(kSequencer, R_OK | W_OK) == 0;
}

// Runs the loop until `done` holds, bounded by kWait.
bool WaitFor(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > std::chrono::milliseconds(kWait).count()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (unsigned char b : bytes) {
        s += s.empty() ? "" : " ";
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

TEST(MidiPortAlsa, WithoutASequencerItSaysSoAndStaysHarmless) {
    if (HaveSequencer()) {
        GTEST_SKIP() << "this machine has an ALSA sequencer";
    }
    auto port = MakeMidiPort();
    int changes = 0;
    port->OnStateChanged = [&] { ++changes; };
    const std::string why = port->Open();
    EXPECT_EQ(why, "no ALSA sequencer (No such file or directory, error -2)");
    EXPECT_EQ(port->State(), "MIDI: " + why + ".");
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(port->List().empty());
    EXPECT_EQ(port->Connect("24:0"), why);
    port->Send("\xB0\x10\x40");
    EXPECT_EQ(port->State(), "MIDI: " + why + ".");
}

// A virtual raw MIDI card's first device, opened raw, and the program's port.
class MidiPortAlsaVirmidi : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!HaveSequencer()) {
            GTEST_SKIP() << "no ALSA sequencer here (the serial VM rig has one)";
        }
        raw = ::open("/dev/snd/midiC0D0", O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(raw, 0) << "no /dev/snd/midiC0D0 (snd-virmidi)";
        // The card hands on what is sent to its client only once its reader has read.
        char none;
        ASSERT_LT(::read(raw, &none, 1), 0);
        port = MakeMidiPort();
        port->OnReceive = [this](const std::string& b) {
            received += b;
            ++batches;
        };
        port->OnConnected = [this] { ++connected; };
        port->OnStateChanged = [this] { ++stateChanges; };
        ASSERT_EQ(port->Open(), "");
    }
    void TearDown() override {
        port.reset();
        if (raw >= 0) {
            ::close(raw);
        }
    }

    // What a controller plays: bytes into the card, out of its sequencer client.
    void Play(const std::string& bytes) {
        std::size_t at = 0;
        ASSERT_TRUE(WaitFor([&] {
            const ssize_t n = ::write(raw, bytes.data() + at, bytes.size() - at);
            at += n > 0 ? static_cast<std::size_t>(n) : 0;
            return at == bytes.size();
        }));
    }

    // What reached the controller.
    std::string Heard(std::size_t want) {
        std::string got;
        WaitFor([&] {
            char buf[4096];
            const ssize_t n = ::read(raw, buf, sizeof buf);
            got.append(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
            return got.size() >= want;
        });
        return got;
    }

    std::string Own() const {
        std::smatch m;
        const std::string s = port->State();
        return std::regex_search(s, m, std::regex("ready as (\\d+):0")) ? m[1].str() : "";
    }

    int raw = -1;
    std::unique_ptr<TMidiPort> port;
    std::string received;
    int batches = 0;
    int connected = 0;
    int stateChanges = 0;
};

TEST_F(MidiPortAlsaVirmidi, ListsTheOtherClientsNotItselfNorTheSystem) {
    EXPECT_TRUE(
        std::regex_match(port->State(), std::regex("MIDI: ready as \\d+:0 \\(Zarn Delay Demo\\); "
                                                   "nothing connected\\.")))
        << port->State();
    const auto list = port->List();
    bool virmidi = false;
    for (const TMidiEndpoint& e : list) {
        EXPECT_NE(e.name, "Zarn Delay Demo");
        EXPECT_NE(e.name, "System");
        EXPECT_NE(e.address.rfind("0:", 0), 0u) << e.address;
        if (e.name == kVirmidiClient) {
            virmidi = e.readable && e.writable;
        }
    }
    EXPECT_TRUE(virmidi) << list.size() << " endpoints, none a readable and writable "
                         << kVirmidiClient;
}

TEST_F(MidiPortAlsaVirmidi, ConnectsBothWaysReadsAndSends) {
    ASSERT_EQ(port->Connect(std::string(kVirmidiClient) + ":0"), "");
    EXPECT_EQ(connected, 1);
    std::smatch m;
    const std::string state = port->State();
    ASSERT_TRUE(std::regex_match(state, m,
                                 std::regex("MIDI: ready as \\d+:0 \\(Zarn Delay Demo\\); "
                                            "connected to Virtual Raw MIDI 0-0 \\((\\d+):0\\)\\.")))
        << state;

    // A CC pair, then a running-status pair: whole messages come out.
    Play("\xB0\x10\x40\xB0\x30\x05\x90\x3C\x7F\x3C\x00"s);
    ASSERT_TRUE(WaitFor([&] { return received.size() >= 12; })) << Hex(received);
    EXPECT_EQ(Hex(received), "B0 10 40 B0 30 05 90 3C 7F 90 3C 00");

    // Feedback: what the hub sends reaches the controller (the card writes
    // it with running status).
    port->Send("\xB0\x12\x33\xB0\x14\x7F");
    EXPECT_EQ(Hex(Heard(5)), "B0 12 33 14 7F");

    // Its own announcements were not news; the address form works as well.
    EXPECT_EQ(port->Connect(m[1].str() + ":0"), "");  // already connected: fine
    QCoreApplication::processEvents();
    EXPECT_EQ(connected, 2);
    EXPECT_EQ(port->State(), state);
}

TEST_F(MidiPortAlsaVirmidi, AThousandMessagesAtOnceAllArriveTheLastOneLast) {
    ASSERT_EQ(port->Connect(kVirmidiClient), "");  // a name alone: its port 0
    std::string burst, want;
    for (int i = 0; i < 1000; ++i) {
        const char v = static_cast<char>(i % 128);
        burst += std::string("\xB0\x10", 2) + v;
    }
    Play(burst);
    ASSERT_TRUE(WaitFor([&] { return received.size() >= burst.size(); }))
        << received.size() << " of " << burst.size() << " bytes in " << batches << " wake-ups";
    EXPECT_EQ(received, burst);
    RecordProperty("wake_ups", batches);
}

TEST_F(MidiPortAlsaVirmidi, AnotherProgramConnectingIsNewsAndTheStateFollows) {
    // aconnect's way: a client of its own subscribes the card to our input and
    // our output to the card.
    snd_seq_t* other = nullptr;
    ASSERT_EQ(snd_seq_open(&other, "default", SND_SEQ_OPEN_DUPLEX, 0), 0);
    std::unique_ptr<snd_seq_t, int (*)(snd_seq_t*)> closer(other, snd_seq_close);
    snd_seq_addr_t card{}, ours{};
    ASSERT_EQ(snd_seq_parse_address(other, &card, kVirmidiClient), 0);
    ASSERT_EQ(snd_seq_parse_address(other, &ours, (Own() + ":1").c_str()), 0);
    snd_seq_port_subscribe_t* sub = nullptr;
    snd_seq_port_subscribe_alloca(&sub);
    snd_seq_port_subscribe_set_sender(sub, &ours);
    snd_seq_port_subscribe_set_dest(sub, &card);
    ASSERT_EQ(snd_seq_subscribe_port(other, sub), 0);
    ASSERT_TRUE(WaitFor([&] { return connected == 1; }));
    EXPECT_NE(port->State().find("connected to Virtual Raw MIDI 0-0 ("), std::string::npos);
    EXPECT_NE(port->State().find(":0, feedback only)."), std::string::npos) << port->State();

    ASSERT_EQ(snd_seq_unsubscribe_port(other, sub), 0);
    ASSERT_TRUE(WaitFor([&] {
        return port->State().find("nothing connected") != std::string::npos;
    })) << port->State();
    EXPECT_EQ(connected, 1);
}

TEST_F(MidiPortAlsaVirmidi, RefusesWhatItCannotConnectAndSaysWhy) {
    const struct {
        std::string endpoint;
        std::string why;
    } cases[] = {
        {"No Such Client:0", "cannot connect to 'No Such Client:0': no such MIDI port ("},
        {"99:0", "cannot connect to '99:0': no such MIDI port ("},
        {"Zarn Delay Demo:0",
         "cannot connect to 'Zarn Delay Demo:0': that is this program's "
         "own port"},
        {"0:1", "cannot connect to '0:1': that is the sequencer's own client"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint);
        const std::string why = port->Connect(c.endpoint);
        EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
        EXPECT_NE(port->State().find("; " + why + "."), std::string::npos) << port->State();
    }
    EXPECT_EQ(connected, 0);
    ASSERT_EQ(port->Connect(kVirmidiClient), "");
    EXPECT_EQ(port->State().find("cannot connect"), std::string::npos) << port->State();
}

}  // namespace
}  // namespace zarn
