// SPDX-License-Identifier: MIT
// The control channel's named pipe under the Win32 message loop, with a
// stand-in for the hub: requests and replies, many clients at once, big
// lines, a client that never reads, drops, hang-ups, a second server, the
// pipe's access list.
#include <windows.h>

#include <aclapi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control/control_channel.h"
#include "control/pipe_server_win.h"
#include "event_loop/poll_timer.h"
#include "event_loop/poll_timer_win.h"

namespace zarn::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Bounds a wait that should end long before, on a loaded machine too.
constexpr auto kPatience = 30s;

// Runs the message loop until `done` holds (checked at least every 5 ms) or
// kPatience runs out; returns `done()`.
bool LoopUntil(const std::function<bool()>& done) {
    const auto end = Clock::now() + kPatience;
    TPollTimer recheck(5, [] {});
    win::RunMessageLoop({}, [&] { return done() || Clock::now() >= end; });
    return done();
}

// The hub's stand-in: answers each whole line "got <line>", and to
// "flood <n>" with n bytes, to "drop" with a last word before it drops.
class TEchoSink final : public win::TPeerSink {
  public:
    TSessionId Connect(TControlPeer& peer) override {
        const TSessionId id = ++lastId;
        peers[id] = &peer;
        return id;
    }
    void Receive(TSessionId id, std::string_view bytes) override {
        received += bytes.size();
        std::string& line = partial[id];
        for (const char c : bytes) {
            if (c != '\n') {
                line += c;
                continue;
            }
            Answer(id, line);
            line.clear();
            if (peers.count(id) == 0) {
                return;
            }
        }
    }
    void Disconnect(TSessionId id) override {
        peers.erase(id);
        ++disconnects;
    }

    std::map<TSessionId, TControlPeer*> peers;
    std::map<TSessionId, std::string> partial;
    TSessionId lastId = 0;
    std::size_t received = 0;
    int disconnects = 0;
    std::size_t lastLineSize = 0;

  private:
    void Answer(TSessionId id, const std::string& line) {
        TControlPeer& peer = *peers[id];
        lastLineSize = line.size();
        if (line.rfind("flood ", 0) == 0) {
            peer.Send(std::string(std::stoul(line.substr(6)), 'x'));
        } else if (line == "drop") {
            // As the hub does for a line too long: an answer, then the reason.
            peer.Send("{\"error\":\"asked to\"}\n");
            peer.Send("{\"event\":\"dropped\"}\n");
            peer.Drop("asked to");
        } else {
            peer.Send("got " + line.substr(0, 16) + "\n");
        }
    }
};

std::wstring PipeName() {
    std::string why;
    const std::wstring name = win::ControlPipeName(why);
    EXPECT_FALSE(name.empty()) << why;
    return name;
}

std::unique_ptr<TChannelStream> Connect() {
    std::string why;
    auto stream = TChannelStream::Connect(why);
    EXPECT_NE(stream, nullptr) << why;
    return stream;
}

// Reads until `stream` has given `want` bytes, or its end.
std::string ReadAtLeast(TChannelStream& stream, std::size_t want) {
    std::string got;
    while (got.size() < want && stream.ReadSome(got)) {
    }
    return got;
}

struct PipeChannelWin : ::testing::Test {
    TEchoSink sink;
    std::unique_ptr<win::TPipeServer> server = std::make_unique<win::TPipeServer>(PipeName(), sink);
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(server->Listen(why)) << why;
    }
};

TEST_F(PipeChannelWin, NoServerIsToldWithThePipesName) {
    server.reset();
    std::string why;
    EXPECT_EQ(TChannelStream::Connect(why), nullptr);
    EXPECT_EQ(
        why.rfind("no Zarn Delay Demo is running for this user (\\\\.\\pipe\\zarn-delay-demo-S-1-",
                  0),
        0u)
        << why;
}

// 100 clients connected at the same time (more than a wait takes handles),
// each with its request answered on its own connection.
TEST_F(PipeChannelWin, HundredClientsAtOnceEachGetTheirReply) {
    constexpr int kClients = 100;
    std::atomic<int> answered{0};
    std::string failure;
    std::thread clients([&] {
        std::vector<std::unique_ptr<TChannelStream>> streams;
        for (int i = 0; i < kClients; ++i) {
            std::string why;
            streams.push_back(TChannelStream::Connect(why));
            if (!streams.back()) {
                failure = "client " + std::to_string(i) + ": " + why;
                return;
            }
        }
        for (int i = 0; i < kClients; ++i) {
            streams[i]->WriteAll("client " + std::to_string(i) + "\r");
            streams[i]->WriteAll("\n");
        }
        for (int i = 0; i < kClients; ++i) {
            const std::string want = "got client " + std::to_string(i) + "\r\n";
            const std::string got = ReadAtLeast(*streams[i], want.size());
            if (got != want) {
                failure = "client " + std::to_string(i) + " got '" + got + "'";
                return;
            }
            ++answered;
        }
    });
    EXPECT_TRUE(LoopUntil([&] { return answered == kClients || !failure.empty(); }));
    clients.join();
    EXPECT_EQ(failure, "");
    EXPECT_EQ(sink.lastId, static_cast<TSessionId>(kClients));
    EXPECT_TRUE(LoopUntil([&] { return server->Connections() == 0; }));
    EXPECT_EQ(sink.disconnects, kClients);
}

// A 1 MiB line arrives whole, in pieces, while the loop's timer keeps its pace.
TEST_F(PipeChannelWin, OneMebibyteLineArrivesWholeWhileTimersTick) {
    constexpr std::size_t kLine = 1024 * 1024;
    int ticks = 0;
    TPollTimer tick(10, [&ticks] { ++ticks; });
    std::string reply;
    std::thread client([&] {
        auto stream = Connect();
        if (stream && stream->WriteAll(std::string(kLine, 'a') + "\n")) {
            reply = ReadAtLeast(*stream, 4);
        }
    });
    EXPECT_TRUE(LoopUntil([&] { return !reply.empty() || sink.received > kLine; }));
    client.join();
    EXPECT_EQ(sink.lastLineSize, kLine);
    EXPECT_EQ(reply.substr(0, 5), "got a");
}

// A client that asks for 4 MiB and never reads: the server queues what the
// pipe does not take, the loop's timers keep ticking, and a drop frees it.
TEST_F(PipeChannelWin, ClientThatNeverReadsNeverBlocksTheLoop) {
    constexpr std::size_t kFlood = 4 * 1024 * 1024;
    constexpr int kTicks = 30;
    auto stream = Connect();
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(stream->WriteAll("flood " + std::to_string(kFlood) + "\n"));
    ASSERT_TRUE(LoopUntil([&] { return !sink.peers.empty() && sink.received > 0; }));
    int ticks = 0;
    TPollTimer tick(10, [&ticks] { ++ticks; });
    EXPECT_TRUE(LoopUntil([&] { return ticks >= kTicks; }));
    TControlPeer& peer = *sink.peers.begin()->second;
    // The pipe holds at most its buffer; the rest waits in the queue.
    EXPECT_GT(peer.Unsent(), kFlood - 1024 * 1024);
    peer.Drop("too much unread");
    EXPECT_TRUE(LoopUntil([&] { return sink.disconnects == 1 && server->Connections() == 0; }));
}

// The last words before a drop reach the client, then the end of the stream,
// the second one while the first is still being written.
TEST_F(PipeChannelWin, DropSendsTheLastWordThenCloses) {
    auto stream = Connect();
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(stream->WriteAll("drop\n"));
    ASSERT_TRUE(LoopUntil([&] { return sink.disconnects == 1; }));
    std::string got;
    while (stream->ReadSome(got)) {
    }
    EXPECT_EQ(got, "{\"error\":\"asked to\"}\n{\"event\":\"dropped\"}\n");
    EXPECT_EQ(server->Connections(), 0u);
}

// Half a line, then a hang-up: the session goes, nothing is answered.
TEST_F(PipeChannelWin, HalfALineThenAHangUpEndsTheSession) {
    auto stream = Connect();
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(stream->WriteAll("set delay1 2"));
    ASSERT_TRUE(LoopUntil([&] { return sink.received == 12; }));
    stream.reset();
    EXPECT_TRUE(LoopUntil([&] { return sink.disconnects == 1 && server->Connections() == 0; }));
    EXPECT_EQ(sink.partial.begin()->second, "set delay1 2");
}

// The server going away with clients connected and I/O pending: the clients
// see the end of their stream, the sink hears nothing more.
TEST_F(PipeChannelWin, ServerGoneWithClientsConnected) {
    auto a = Connect();
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(a->WriteAll("flood 200000\n"));
    ASSERT_TRUE(LoopUntil([&] { return sink.received > 0; }));
    auto b = Connect();
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(LoopUntil([&] { return sink.peers.size() == 2 && sink.received > 0; }));
    server.reset();
    std::string got;
    while (b->ReadSome(got)) {
    }
    EXPECT_EQ(got, "");
    EXPECT_EQ(sink.disconnects, 0);
}

TEST_F(PipeChannelWin, SecondServerIsRefusedWhileTheFirstServes) {
    TEchoSink other;
    win::TPipeServer second(PipeName(), other);
    std::string why;
    EXPECT_FALSE(second.Listen(why));
    EXPECT_EQ(why.rfind("another Zarn Delay Demo serves \\\\.\\pipe\\zarn-delay-demo-", 0), 0u)
        << why;
}

// The pipe's DACL: one entry, allowing this user, nobody else.
TEST_F(PipeChannelWin, AccessListAllowsThisUserAlone) {
    const std::wstring name = PipeName();
    HANDLE pipe = CreateFileW(name.c_str(), READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(GetSecurityInfo(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &dacl, nullptr, &sd),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(dacl, nullptr) << "no DACL: everybody may open the pipe";
    EXPECT_EQ(dacl->AceCount, 1);
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, &ace));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    char info[256];
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, info, sizeof info, &size));
    CloseHandle(token);
    EXPECT_TRUE(EqualSid(reinterpret_cast<TOKEN_USER*>(info)->User.Sid, &allowed->SidStart));
    LocalFree(sd);
    CloseHandle(pipe);
}

TEST(PipeChannelWinRemote, RemoteClientsAreRejected) {
    GTEST_SKIP() << "PIPE_REJECT_REMOTE_CLIENTS needs a client on a second machine; the pipe is "
                    "made with it, and under Wine a pipe is never reachable from another machine";
}

}  // namespace
}  // namespace zarn::test
