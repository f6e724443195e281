// SPDX-License-Identifier: MIT
// --remote against a real hub: the client runs on its own thread over one end
// of a socket pair, this thread serves the other end to the hub.
#include "control/remote_client.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "control/control_channel.h"
#include "control/exit_codes.h"
#include "tests/control/hub_rig.h"

namespace zarn::test {
namespace {

// Runs the remote client against a hub in one process and checks its exit status, its output and
// its error text. A socket pair joins the two sides: the client thread talks through a blocking
// stream on one descriptor, while the test thread polls the other, hands the bytes to the hub and
// lets the hub answer through a peer object. The table covers single commands and scripts read
// from standard input; the separate tests cover effects on the window, a null stream, observed
// events and a stream that ends early.
class FdStream : public TChannelStream {
  public:
    explicit FdStream(int fd) : FFd(fd) {}
    bool WriteAll(std::string_view bytes) override {
        while (!bytes.empty()) {
            // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write
            // to a closed or shut-down end into a false return; without it SIGPIPE would end the
            // whole test process.
            const ssize_t n = ::send(FFd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    bool ReadSome(std::string& bytes) override {
        char buf[4096];
        const ssize_t n = ::read(FFd, buf, sizeof buf);
        // End of stream (0) and a read error (-1) both return false, and bytes is left as it was.
        if (n <= 0) {
            return false;
        }
        bytes.append(buf, static_cast<std::size_t>(n));
        return true;
    }

  private:
    int FFd;
};

// The program's end as a transport would keep it; the client reads all it gets.
class FdPeer : public TControlPeer {
  public:
    explicit FdPeer(int fd) : FFd(fd) {}
    void Send(const std::string& bytes) override {
        sent += bytes;
        FdStream(FFd).WriteAll(bytes);
    }
    // Send blocks until the kernel has taken all the bytes or the write fails, so nothing is ever
    // queued here.
    std::size_t Unsent() const override { return 0; }
    // Shuts the socket down but leaves the descriptor open: the serving loop still polls it, and
    // Remote closes it once at the end.
    void Drop(const std::string& /*reason*/) override { ::shutdown(FFd, SHUT_RDWR); }
    // Keeps everything the hub has sent, so a serving callback can wait for a certain reply.
    std::string sent;

  private:
    int FFd;
};

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the client to its end while this thread serves the hub; `serving` is
// called at every turn with the program's end.
Outcome Remote(Rig& r, const TRemoteOptions& options, const std::string& input = "",
               const std::function<void(FdPeer&, int fd)>& serving = {}) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    FdPeer peer(fds[0]);
    const TSessionId id = r.hub.Connect(peer);
    FdStream stream(fds[1]);
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    // The client thread sets this after storing the status; the streams and the outcome are read
    // only after the join.
    std::atomic<bool> done{false};
    Outcome o;
    std::thread client([&] {
        o.status = RunRemote(options, &stream, "", in, out, err);
        done = true;
    });
    EXPECT_TRUE(RunUntil([&] {
        pollfd p{fds[0], POLLIN, 0};
        // The wait is bounded to 5 ms so that a silent client can't hold up the turn: serving
        // still runs and done is still checked.
        if (::poll(&p, 1, 5) > 0) {
            char buf[4096];
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            // A read of 0 comes once the socket has been shut down, as after Drop; the loop then
            // just goes on until the client finishes.
            if (n > 0) {
                r.hub.Receive(id, std::string_view(buf, static_cast<std::size_t>(n)));
            }
        }
        if (serving) {
            serving(peer, fds[0]);
        }
        return done.load();
    }));
    client.join();
    // The hub must let go of the peer before it leaves scope, and the descriptors are closed only
    // after the client thread has stopped using them.
    r.hub.Disconnect(id);
    ::close(fds[0]);
    ::close(fds[1]);
    o.out = out.str();
    o.err = err.str();
    return o;
}

struct RemoteCase {
    const char* name;
    std::vector<std::string> words;
    bool json;
    const char* input;  // for "-"
    int status;
    const char* out;
    const char* err;
};

// Each row gives the exact text of both streams. In the dropped case the 70000 zeros alone pass
// the 65536-byte limit, so the refusal comes from the line's length and not from its value.
const RemoteCase kRemoteCases[] = {
    {"Get",
     {"get"},
     false,
     "",
     kExitDone,
     "delay1 375 ms\ndelay2 500 ms\nwet 25 %\nmute off\nsweep off\n"
     "(as sent to the board; it reports nothing back)\n",
     ""},
    {"GetOne",
     {"get", "mute"},
     false,
     "",
     kExitDone,
     "mute off\n(as sent to the board; it reports nothing back)\n",
     ""},
    {"SetPrintsNothing", {"set", "wet", "40"}, false, "", kExitDone, "", ""},
    {"Refused",
     {"set", "delay1", "1200"},
     false,
     "",
     kExitCommandFailed,
     "",
     "zarn-delay-demo: delay1 must be 0 to 1000 ms, got 1200\n"},
    {"JsonPrintsTheReplyAsItCame",
     {"get", "wet"},
     true,
     "",
     kExitDone,
     "{\"request_id\":1,\"error\":\"success\",\"data\":25}\n",
     ""},
    {"JsonRefused",
     {"sett"},
     true,
     "",
     kExitCommandFailed,
     "{\"request_id\":1,\"error\":\"unknown command 'sett'\"}\n",
     ""},
    {"Stdin",
     {"-"},
     false,
     "# a comment\nset wet 50\n\n  get wet\r\n",
     kExitDone,
     "wet 50 %\n(as sent to the board; it reports nothing back)\n",
     ""},
    {"StdinStopsAtTheFirstRefusal",
     {"-"},
     false,
     "mute on\nmute maybe\nmute off\n",
     kExitCommandFailed,
     "",
     "zarn-delay-demo: mute needs on or off: mute on|off\n"},
    {"DroppedSaysWhy",
     {"set", "wet", std::string(70000, '0')},
     false,
     "",
     kExitCommandFailed,
     "",
     "zarn-delay-demo: the program dropped the connection: a line longer than 65536 bytes\n"},
};

class RemoteTest : public ::testing::TestWithParam<RemoteCase> {};

TEST_P(RemoteTest, PrintsTheAnswerAndExitsWithItsStatus) {
    const RemoteCase& c = GetParam();
    Rig r;
    r.Start();
    const Outcome o = Remote(r, {c.json, c.words}, c.input);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
}

// The row's name becomes part of the test's name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Commands, RemoteTest, ::testing::ValuesIn(kRemoteCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Remote, CommandsReachTheWindow) {
    Rig r;
    r.Start();
    const Outcome o = Remote(r, {false, {"-"}}, "set wet 50\nmute on\nstatus\n");
    EXPECT_EQ(o.status, kExitDone) << o.err;
    // The set and mute lines print nothing on success, so the status text is the whole output.
    EXPECT_EQ(o.out, r.view.status + "\n");
    // Index 2 is the wet level, after the two delays.
    EXPECT_EQ(r.view.values[2], "50 %");
    EXPECT_EQ(r.view.muteCaption, kUnmuteCaption);
}

TEST(Remote, NoProgramSaysWhereItLooked) {
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    const std::string why = "no Zarn Delay Demo is running for this user (/run/x/control.sock)";
    // With a null stream the reason passed in goes to the error output behind the program's name,
    // so neither a hub nor a thread is needed.
    EXPECT_EQ(RunRemote({false, {"get"}}, nullptr, why, in, out, err), kExitNoProgram);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "zarn-delay-demo: " + why + "\n");
}

// observe prints each event until the program ends the stream.
TEST(Remote, ObservePrintsEventsUntilTheProgramEnds) {
    for (const bool json : {false, true}) {
        Rig r;
        r.Start();
        bool changed = false;
        const Outcome o = Remote(r, {json, {"observe", "wet"}}, "", [&](FdPeer& peer, int fd) {
            // The change must wait for the success reply, since an event raised before the
            // subscription would not be reported. The sent text keeps that word on every later
            // turn, so the flag makes this happen once.
            if (!changed && peer.sent.find("success") != std::string::npos) {
                changed = true;
                // Slider positions count down from the top: position 60 of 100 shows as 40 %, the
                // value expected below.
                r.controller.tbDelay1Change(TSlider::Wet, 60);  // the user's hand
                r.controller.btMuteClick();                     // not observed
                ::shutdown(fd, SHUT_WR);                        // the program ends
            }
        });
        EXPECT_EQ(o.status, kExitDone) << o.err;
        // JSON mode also prints the reply to observe itself; plain mode prints only the event. The
        // mute click must appear in neither.
        EXPECT_EQ(o.out, json ? "{\"request_id\":1,\"error\":\"success\"}\n"
                                "{\"event\":\"changed\",\"name\":\"wet\",\"value\":40,"
                                "\"source\":\"window\"}\n"
                              : "wet 40 % (window)\n");
    }
}

TEST(Remote, AProgramThatGoesMidCommandIsNoProgram) {
    Rig r;
    r.Start();
    // The callback runs from the first turn on, so the stream ends while the wait is still
    // unanswered. Only the sending side is shut, which the client sees as the end of its input.
    const Outcome o = Remote(r, {false, {"wait", "60000"}}, "",
                             [&](FdPeer&, int fd) { ::shutdown(fd, SHUT_WR); });
    EXPECT_EQ(o.status, kExitNoProgram);
    EXPECT_EQ(o.err, "zarn-delay-demo: the program ended the connection\n");
}

}  // namespace
}  // namespace zarn::test
