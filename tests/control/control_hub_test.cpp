// SPDX-License-Identifier: MIT
// The hub on a real controller, with a recording view and a pty as COM1: what
// a command sends to the board and shows in the window, what comes back to
// its client, the events other clients see, and the limits that keep a bad
// client from costing the program anything.
#include "control/control_hub.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/delay_engine.h"
#include "control/command_language.h"
#include "serial/serial_port.h"
#include "tests/control/hub_rig.h"
#include "tests/support/startup_writes.h"
#include "tests/support/wire_format.h"

namespace zarn::test {
namespace {

// Plays clients against the hub and compares what each command leaves behind: the writes the rig
// logs, the bytes read from the pty, the recording view and the JSON lines each Peer collects. A
// typical test starts a Rig, connects a Peer and passes the session id it gets to Ask, which
// expects exactly one reply before Receive returns. Where replies come later or in numbers, the
// test calls Receive itself, then waits with RunUntil; Settle lets paced writes out before the log
// is compared. kSuccess is a whole reply, so comparing with it also shows that no data or
// request_id came along.
const json kSuccess = {{"error", "success"}};

// One row of the table test: commands run in order on a fresh rig, then the state expected once
// the line has settled. A row that changes nothing still states values and captions in full.
struct BoardCase {
    const char* name;
    std::vector<std::string> lines;
    // A function rather than a ready value, so the expected bytes are built when the test runs and
    // not during static initialisation.
    std::function<Writes()> writes;  // everything the commands send
    // Thumb positions, not command values: the sliders run upside down, so a position is the
    // maximum less the value. 250 ms stands at 1000 - 250 = 750, and 100 % wet at 0. Empty means
    // that no thumb was moved.
    std::vector<std::pair<TSlider, int>> placed;
    // The labels in the order delay1, delay2, wet.
    std::vector<std::string> values;
    // The caption names what the next click would do, so a muted board is expected to show
    // kUnmuteCaption.
    const char* muteCaption;
    const char* moveCaption;
};

// Must stay above kBoardCases, which copies it during static initialisation: within one source
// file, objects are initialised in the order they are defined.
const std::vector<std::string> kStartValues = {"375 ms", "500 ms", "25 %"};

// Expected delays are in samples at 48 to the millisecond, so 250 ms is 12000; wet is a fraction
// of 2^24, so 100 % is 16777216. The rows with a repeated command check that the second one adds
// no writes: "mute on" twice gives one MuteWrites(true), where a toggle would have unmuted.
const BoardCase kBoardCases[] = {
    {"SetDelay1",
     {"set delay1 250"},
     [] { return wire::UpdateDelays(12000, kStartDelay2, kStartWet); },
     {{TSlider::Delay1, 750}},
     {"250 ms", "500 ms", "25 %"},
     kMuteCaption,
     kMoveCaption},
    {"SetDelay2AsJsonWithTheNumberInAString",
     {R"({"command":["set","delay2","0"]})"},
     [] { return wire::UpdateDelays(kStartDelay1, 0, kStartWet); },
     {{TSlider::Delay2, 1000}},
     {"375 ms", "0 ms", "25 %"},
     kMuteCaption,
     kMoveCaption},
    {"SetWet",
     {R"({"command":["set","wet",100]})"},
     [] { return wire::UpdateDelays(kStartDelay1, kStartDelay2, 16777216); },
     {{TSlider::Wet, 0}},
     {"375 ms", "500 ms", "100 %"},
     kMuteCaption,
     kMoveCaption},
    {"SetToWhereItIsSendsNothing",
     {"set delay1 375", "set wet 25"},
     [] { return Writes{}; },
     {},
     kStartValues,
     kMuteCaption,
     kMoveCaption},
    {"MuteIsAbsolute",
     {"mute on", "mute on"},
     [] { return wire::MuteWrites(true); },
     {},
     kStartValues,
     kUnmuteCaption,
     kMoveCaption},
    {"UnmutedStaysSo",
     {"mute off"},
     [] { return Writes{}; },
     {},
     kStartValues,
     kMuteCaption,
     kMoveCaption},
    {"MuteOnAndOff",
     {"mute on", "mute off"},
     [] { return Append(wire::MuteWrites(true), wire::MuteWrites(false)); },
     {},
     kStartValues,
     kMuteCaption,
     kMoveCaption},
    {"SweepSendsNothingUntilTheTick",
     {"sweep on", "sweep on"},
     [] { return Writes{}; },
     {},
     kStartValues,
     kMuteCaption,
     kStopCaption},
    {"Reset",
     {"reset"},
     [] { return wire::ProgramLoad(Program(), kStartDelay1, kStartDelay2, kStartWet); },
     {},
     kStartValues,
     kMuteCaption,
     kMoveCaption},
};

class HubBoardTest : public ::testing::TestWithParam<BoardCase> {};

// A command sends the bytes of the same action in the window, and the window
// follows: thumbs, labels, captions.
TEST_P(HubBoardTest, SendsWhatTheWindowWouldAndTheWindowFollows) {
    const BoardCase& c = GetParam();
    Rig r;
    r.Start();
    Peer p;
    const TSessionId id = r.hub.Connect(p);
    for (const std::string& line : c.lines) {
        // The reply is expected at once, before Settle: success here means the command was
        // accepted, not that its bytes have left.
        EXPECT_EQ(r.Ask(id, p, line), kSuccess) << line;
    }
    r.Settle();
    // Compared as hex so that a mismatch prints readable bytes.
    EXPECT_EQ(ToHex(r.log.writes), ToHex(c.writes()));
    const std::string all = r.log.Joined();
    // The log shows what was handed to the port and the pty what came out at the far end; reading
    // exactly the logged size checks that both hold the same bytes in the same order.
    EXPECT_EQ(ToHex(r.com1.ReadExactly(all.size())), ToHex(all));
    EXPECT_EQ(r.view.placed, c.placed);
    EXPECT_EQ(r.view.values, c.values);
    EXPECT_EQ(r.view.muteCaption, c.muteCaption);
    EXPECT_EQ(r.view.moveCaption, c.moveCaption);
    // The delay sliders are expected to be disabled just while the sweep runs, which the row tells
    // by its move caption. The std::string makes this a comparison of text; two const char
    // pointers would compare addresses.
    EXPECT_EQ(r.view.delaysEnabled, c.moveCaption == std::string(kMoveCaption));
}

// The row's name becomes part of the test name, so it must be unique in the table and hold only
// letters and digits, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Commands, HubBoardTest, ::testing::ValuesIn(kBoardCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The same moves by hand and by command, each let through before the next:
// write for write the same bytes.
TEST(HubBoard, ASetSendsTheBytesOfTheSameSliderMove) {
    // Each position pairs with the command at the same index below: Delay1 at 750 is 250 ms, Wet
    // at 40 is 60 %, Delay2 at 0 is 1000 ms and Delay1 at 1000 is 0 ms. Change both arrays
    // together.
    const std::pair<TSlider, int> moves[] = {
        {TSlider::Delay1, 750}, {TSlider::Wet, 40}, {TSlider::Delay2, 0}, {TSlider::Delay1, 1000}};
    const char* commands[] = {"set delay1 250", "set wet 60", "set delay2 1000", "set delay1 0"};
    Writes byHand;
    {
        // The braces end this rig before the second one starts; only the copied log outlives it.
        Rig r;
        r.Start();
        for (const auto& [slider, position] : moves) {
            r.controller.tbDelay1Change(slider, position);
            // Without settling after each move, pacing could pass over a position, and the two
            // logs might differ by timing alone.
            r.Settle();
        }
        byHand = r.log.writes;
    }
    Rig r;
    r.Start();
    Peer p;
    const TSessionId id = r.hub.Connect(p);
    for (const char* command : commands) {
        ASSERT_EQ(r.Ask(id, p, command), kSuccess);
        r.Settle();
    }
    // Four moves, each with a full update: this rules out two logs that are equal because both
    // lack the same writes.
    EXPECT_EQ(r.log.writes.size(), 4 * wire::kUpdateDelaysWrites);
    EXPECT_EQ(ToHex(r.log.writes), ToHex(byHand));
}

// Sets faster than the line carries them are paced as a drag is: the board
// ends on the last one, and positions passed over may never be sent.
TEST(HubBoard, QuickSetsArePacedAndTheLastArrives) {
    Rig r;
    r.Start();
    Peer p;
    const TSessionId id = r.hub.Connect(p);
    std::string lines;
    for (int ms = 0; ms <= 100; ++ms) {
        lines += "set delay1 " + std::to_string(ms) + "\n";
    }
    r.hub.Receive(id, lines);
    // All 101 replies are there before anything settles: a set is answered even if its value is
    // later passed over.
    EXPECT_EQ(p.Replies(), std::vector<json>(101, kSuccess));
    r.Settle();
    // Guards the iterator arithmetic below, which would step before the start of a shorter log.
    ASSERT_GE(r.log.writes.size(), wire::kUpdateDelaysWrites);
    const Writes last = Writes(r.log.writes.end() - wire::kUpdateDelaysWrites, r.log.writes.end());
    // The last line set 100 ms, which is 100 * 48 = 4800 samples.
    EXPECT_EQ(ToHex(last), ToHex(wire::UpdateDelays(100 * 48, kStartDelay2, kStartWet)));
    // Strictly fewer writes than 101 full updates proves that some positions were skipped; how
    // many depends on timing, so no exact number is asked for.
    EXPECT_LT(r.log.writes.size(), 101 * wire::kUpdateDelaysWrites);
}

// After the sweep the board holds the sweep's delays while the thumbs stay:
// a set to the thumb's own value still reaches the board.
TEST(HubBoard, SetAfterTheSweepSendsEvenWhereTheThumbIs) {
    Rig r;
    r.Start();
    Peer p;
    const TSessionId id = r.hub.Connect(p);
    ASSERT_EQ(r.Ask(id, p, "sweep on"), kSuccess);
    // One tick by hand sends the sweep's first step, 101 and 154 samples, the first of the two
    // updates expected below.
    r.controller.tmMainTimer();
    ASSERT_EQ(r.Ask(id, p, "sweep off"), kSuccess);
    ASSERT_EQ(r.Ask(id, p, "set delay1 375"), kSuccess);
    r.Settle();
    // The second update carries delay2 as 154, not kStartDelay2: setting one delay leaves the
    // other where the sweep put it.
    EXPECT_EQ(ToHex(r.log.writes), ToHex(Append(wire::UpdateDelays(101, 154, kStartWet),
                                                wire::UpdateDelays(kStartDelay1, 154, kStartWet))));
    EXPECT_EQ(r.Ask(id, p, "get delay1")["data"], 375);
}

// Reads back through the hub alone, without settling: get has to give the value just set even
// while its bytes may still be waiting for the line.
TEST(HubValues, GetGivesWhatWasSentForEveryValue) {
    Rig r;
    r.Start();
    Peer p;
    const TSessionId id = r.hub.Connect(p);
    EXPECT_EQ(r.Ask(id, p, "get"), json({{"error", "success"},
                                         {"data",
                                          {{"delay1", 375},
                                           {"delay2", 500},
                                           {"wet", 25},
                                           {"mute", false},
                                           {"sweep", false}}}}));
    // Every whole value comes back as it was set, whatever the float
    // arithmetic on the way to samples and 2^24ths.
    for (int ms = 0; ms <= kMaxDelayMs; ++ms) {
        // The number also goes into the failure message, so that a rounding error names the value
        // that caused it.
        const std::string n = std::to_string(ms);
        ASSERT_EQ(r.Ask(id, p, "set delay2 " + n), kSuccess);
        ASSERT_EQ(r.Ask(id, p, "get delay2")["data"], ms) << n;
    }
    for (int percent = 0; percent <= kMaxWetPercent; ++percent) {
        const std::string n = std::to_string(percent);
        ASSERT_EQ(r.Ask(id, p, "set wet " + n), kSuccess);
        ASSERT_EQ(r.Ask(id, p, "get wet")["data"], percent) << n;
    }
    ASSERT_EQ(r.Ask(id, p, "mute on"), kSuccess);
    // The request_id comes back in the reply as the integer that was sent, next to the data.
    EXPECT_EQ(r.Ask(id, p, R"({"command":["get","mute"],"request_id":9})"),
              json({{"request_id", 9}, {"error", "success"}, {"data", true}}));
    // The sweep's delays are samples, not whole ms.
    ASSERT_EQ(r.Ask(id, p, "sweep on"), kSuccess);
    r.controller.tmMainTimer();
    // 101 / 48 is 2.10416..., given to three decimals.
    EXPECT_EQ(r.Ask(id, p, "get delay1")["data"], 2.104);  // 101 samples
    EXPECT_EQ(r.Ask(id, p, "get sweep")["data"], true);
}

// Text and detail are compared with what the view shows, not with fixed strings, so the client and
// the window must tell the same story.
TEST(HubValues, StatusTellsTheLineAndItsFacts) {
    Rig r;
    r.Start();
    Peer p;
    const TSessionId id = r.hub.Connect(p);
    const json status = r.Ask(id, p, "status");
    EXPECT_EQ(status["error"], "success");
    EXPECT_EQ(status["data"]["text"], r.view.status);
    EXPECT_EQ(status["data"]["detail"], r.view.statusDetail);
    EXPECT_EQ(status["data"]["link"], "connected");
    EXPECT_EQ(status["data"]["port"], "COM1");
    EXPECT_EQ(status["data"]["device"], ComPortDevice(1));

    Rig cancelled;
    // FormCreate is called directly here instead of Start, with the port dialog set to be
    // cancelled, so the program runs on without a port.
    cancelled.view.cancelWhenUnscripted = true;
    cancelled.controller.FormCreate();
    Peer q;
    const TSessionId qid = cancelled.hub.Connect(q);
    const json none = cancelled.Ask(qid, q, "status")["data"];
    EXPECT_EQ(none["link"], "no port");
    // Port and device are present but null, so a client can read both keys whatever the link's
    // state.
    EXPECT_EQ(none["port"], nullptr);
    EXPECT_EQ(none["device"], nullptr);
}

// The line is a std::string and not a char pointer because one case holds a NUL byte; that case
// passes its length, 7, or the text would end after "get".
struct BadCase {
    std::string line;
    json reply;
};

// What reaches the hub that is no command, or one it cannot run now.
TEST(HubRefusals, AnswersWithTheReasonAndGoesOn) {
    // A reply carries request_id once an integer could be read from the request, even if the
    // command is then refused; a broken request or an id of another type gets the error alone.
    // Only a line opening with a brace is taken as JSON here: ["get"] opens with a bracket and is
    // refused as an unknown plain word. The two stray bytes each come back as U+FFFD, which is EF
    // BF BD in UTF-8.
    const BadCase cases[] = {
        {std::string("get\0wet", 7), {{"error", "a line must not hold a NUL byte"}}},
        {R"({"command":[)", {{"error", R"(not a JSON request: {"command":[)"}}},
        {R"({"command":"get","request_id":4})",
         {{"request_id", 4}, {"error", R"(a request needs "command": an array of words)"}}},
        {R"({"command":["get"],"request_id":"4"})", {{"error", "request_id must be an integer"}}},
        {R"({"command":["get"],"request_id":1.5})", {{"error", "request_id must be an integer"}}},
        {R"({"command":["mute",true]})", {{"error", "command words must be strings or numbers"}}},
        {R"({"command":[]})", {{"error", "empty command"}}},
        {R"({"command":["set","delay1",1200],"request_id":7})",
         {{"request_id", 7}, {"error", "delay1 must be 0 to 1000 ms, got 1200"}}},
        {R"({"command":["set","delay1",2.5]})",
         {{"error", "delay1 must be a whole number of ms, got 2.5"}}},
        {"sett delay1 1", {{"error", "unknown command 'sett'"}}},
        {"[\"get\"]", {{"error", "unknown command '[\"get\"]'"}}},
        // Bytes that are not UTF-8 come back replaced, in a line that is.
        {"\xff\xfe", {{"error", "unknown command '\xef\xbf\xbd\xef\xbf\xbd'"}}},
    };
    Rig r;
    r.Start();
    Peer p;
    const TSessionId id = r.hub.Connect(p);
    for (const BadCase& c : cases) {
        // Whole replies are compared, so a stray or missing request_id fails too. One session
        // serves the whole table, which shows that a refusal leaves it usable for the next line.
        EXPECT_EQ(r.Ask(id, p, c.line), c.reply) << c.line;
    }
    EXPECT_EQ(r.Ask(id, p, "get wet")["data"], 25);
    EXPECT_FALSE(p.dropped);
    EXPECT_TRUE(r.log.writes.empty());
}

// Covers an empty line, one with just a carriage return, one of blanks, and comments with and
// without an indent. The commented commands would change wet and mute if they ran, so the empty
// log matters as much as the empty reply.
TEST(HubRefusals, BlankLinesAndCommentsGetNoReply) {
    Rig r;
    r.Start();
    Peer p;
    const TSessionId id = r.hub.Connect(p);
    r.hub.Receive(id, "\n\r\n  \t\n# set wet 0\n   # mute on\n");
    EXPECT_EQ(p.sent, "");
    EXPECT_TRUE(r.log.writes.empty());
}

// Each block builds its own rig in a different state: not started, sweeping, started without a
// port, and with the port lost. The refusals name what stands in the way, so clients may show them
// as they are.
TEST(HubRefusals, WhatTheProgramCannotDoNow) {
    {
        Rig r;  // before start-up
        Peer p;
        const TSessionId id = r.hub.Connect(p);
        EXPECT_EQ(r.Ask(id, p, "get")["error"], "the program is starting up");
        EXPECT_EQ(r.Ask(id, p, "set wet 10")["error"], "the program is starting up");
    }
    {
        Rig r;
        r.Start();
        Peer p;
        const TSessionId id = r.hub.Connect(p);
        ASSERT_EQ(r.Ask(id, p, "sweep on"), kSuccess);
        EXPECT_EQ(r.Ask(id, p, "set delay1 100")["error"],
                  "delay1 cannot be set while the sweep runs (sweep off first)");
        EXPECT_EQ(r.Ask(id, p, "set delay2 100")["error"],
                  "delay2 cannot be set while the sweep runs (sweep off first)");
        // The sweep drives the two delays but not wet, so wet can still be set.
        EXPECT_EQ(r.Ask(id, p, "set wet 100"), kSuccess);  // as the window's wet slider
    }
    {
        Rig r;  // the port dialog cancelled: no port
        r.view.cancelWhenUnscripted = true;
        r.controller.FormCreate();
        Peer p;
        const TSessionId id = r.hub.Connect(p);
        EXPECT_EQ(r.Ask(id, p, "reset")["error"], "no port open: reset needs the board connected");
        EXPECT_EQ(r.Ask(id, p, "drain")["error"], "no port open: drain needs the board connected");
        // The one dialog is the one FormCreate opened; a second would mean that a remote command
        // had put a modal question in front of the user.
        EXPECT_EQ(r.view.dialogs, 1) << "a command opened the port dialog";
    }
    {
        Rig r;  // the port lost
        r.Start();
        Peer p;
        const TSessionId id = r.hub.Connect(p);
        r.com1.CloseMaster();
        // The condition does work of its own: each time it is tested it ticks the main timer,
        // until the controller notices the closed pty and gives up the port.
        ASSERT_TRUE(RunUntil([&] {
            r.controller.tmMainTimer();
            return !r.controller.PortOpen();
        }));
        EXPECT_EQ(r.Ask(id, p, "reset")["error"], "no port open: reset needs the board connected");
        EXPECT_EQ(r.view.dialogs, 1) << "a command opened the port dialog";
    }
}

// Replies come in request order per client: a wait holds back that client's
// later commands and nobody else's.
TEST(HubOrder, WaitHoldsBackOnlyItsOwnClient) {
    Rig r;
    r.Start();
    Peer a;
    Peer b;
    const TSessionId ida = r.hub.Connect(a);
    const TSessionId idb = r.hub.Connect(b);
    r.hub.Receive(ida, R"({"command":["wait",100],"request_id":1})"
                       "\n"
                       R"({"command":["set","wet",50],"request_id":2})"
                       "\n");
    // Neither the wait nor the set behind it has been answered yet.
    EXPECT_EQ(a.sent, "");
    // 25 is still the starting value, which also proves that a's set to 50 has not run early.
    EXPECT_EQ(r.Ask(idb, b, "get wet")["data"], 25) << "b waited for a's wait";
    // Sent while the wait is pending: a later Receive joins the same queue, behind the set, and so
    // reads 50.
    r.hub.Receive(ida, R"({"command":["get","wet"],"request_id":3})"
                       "\n");
    ASSERT_TRUE(RunUntil([&] { return a.Replies().size() == 3; }));
    const std::vector<json> replies = a.Replies();
    EXPECT_EQ(replies[0], json({{"request_id", 1}, {"error", "success"}}));
    EXPECT_EQ(replies[1], json({{"request_id", 2}, {"error", "success"}}));
    EXPECT_EQ(replies[2], json({{"request_id", 3}, {"error", "success"}, {"data", 50}}));
}

// Drain holds its reply, and the commands after it, until the line is empty, while a set is
// answered on acceptance.
TEST(HubOrder, DrainRepliesOnceTheBoardHasEverything) {
    Rig r;
    r.Start();
    Peer p;
    const TSessionId id = r.hub.Connect(p);
    bool drainedAtReply = false;
    // The line's state is caught inside Send, at the moment the second reply, drain's, goes out.
    // Looked at after RunUntil, it could have become drained in the meantime and would prove
    // nothing.
    p.onSend = [&] {
        if (p.Replies().size() == 2) {
            drainedAtReply = r.controller.LineDrained();
        }
    };
    r.hub.Receive(id, "set delay1 0\ndrain\nget delay1\n");
    ASSERT_TRUE(RunUntil([&] { return p.Replies().size() == 3; }));
    EXPECT_EQ(p.Replies()[1], kSuccess);
    EXPECT_TRUE(drainedAtReply);
    EXPECT_EQ(p.Replies()[2]["data"], 0);
    const std::string all = r.log.Joined();
    EXPECT_EQ(ToHex(r.com1.ReadExactly(all.size())),
              ToHex(Joined(wire::UpdateDelays(0, kStartDelay2, kStartWet))));
}

TEST(HubOrder, DrainOnALineThatTakesNothingSaysTheBoardIsNotResponding) {
    Rig r;
    r.Start();
    // Shortens the stall limit so the test need not wait the full time. The error text still says
    // 3 s, as it does not follow this setting.
    detail::SetWriteStallTimeout(300ms);
    Peer p;
    const TSessionId id = r.hub.Connect(p);
    // The line is filled before the commands come, so mute's bytes find no room and drain has
    // something to wait for.
    ASSERT_GT(FillLeaving(r.com1, 0), 0u);
    r.hub.Receive(id, "mute on\ndrain\n");
    ASSERT_TRUE(RunUntil([&] { return p.Replies().size() == 2; }));
    // The setting belongs to no rig and would outlive this test, so the normal limit is put back.
    detail::SetWriteStallTimeout(kWriteStallTimeout);
    EXPECT_EQ(p.Replies()[1]["error"], "board not responding: the line has taken nothing for 3 s");
    // Once the board counts as not responding, another drain is refused at once: Ask needs its
    // reply before Receive returns.
    EXPECT_EQ(r.Ask(id, p, "drain")["error"],
              "board not responding: the line has taken nothing for 3 s");
}

// Events go to whoever observes the name, the one that made the change too,
// with who made it.
TEST(HubEvents, ObserversHearEveryChangeWithItsSource) {
    Rig r;
    r.Start();
    Peer watcher;
    Peer actor;
    Peer script;
    const TSessionId w = r.hub.Connect(watcher);
    const TSessionId a = r.hub.Connect(actor);
    // The source is fixed per session when it connects. The other two leave it out, and their
    // changes are reported as "channel".
    const TSessionId s = r.hub.Connect(script, TChangeSource::Script);
    ASSERT_EQ(r.Ask(w, watcher, R"({"command":["observe","all"]})"), kSuccess);
    ASSERT_EQ(r.Ask(a, actor, "observe wet"), kSuccess);

    // Position 700 is 1000 - 700 = 300 ms, the value the watcher hears.
    r.controller.tbDelay1Change(TSlider::Delay1, 700);  // the user's hand on the slider
    ASSERT_EQ(r.Ask(a, actor, "set wet 40"), kSuccess);
    ASSERT_EQ(r.Ask(s, script, "mute on"), kSuccess);
    ASSERT_EQ(r.Ask(a, actor, "sweep on"), kSuccess);
    // Two ticks take delay1 to 101 and then 102 samples: 102 / 48 = 2.125 ms.
    r.controller.tmMainTimer();
    r.controller.tmMainTimer();

    // Builds the whole event, so a wrong source or an extra key fails the comparison as surely as
    // a wrong value.
    const auto changed = [](const char* name, json value, const char* source) {
        return json({{"event", "changed"}, {"name", name}, {"value", value}, {"source", source}});
    };
    EXPECT_EQ(watcher.Events("delay1"),
              (std::vector<json>{changed("delay1", 300, "window"),
                                 changed("delay1", 2.104, "sweep"),  // 101 and 102 samples
                                 changed("delay1", 2.125, "sweep")}));
    EXPECT_EQ(watcher.Events("delay2").size(), 2u) << "one per tick";
    EXPECT_EQ(watcher.Events("wet"), (std::vector<json>{changed("wet", 40, "channel")}));
    EXPECT_EQ(watcher.Events("mute"), (std::vector<json>{changed("mute", true, "script")}));
    EXPECT_EQ(watcher.Events("sweep"), (std::vector<json>{changed("sweep", true, "channel")}));
    // The actor observed wet alone, so it hears its own change and not the sweep it started.
    EXPECT_EQ(actor.Events(), (std::vector<json>{changed("wet", 40, "channel")}));
    EXPECT_TRUE(script.Events().empty());

    ASSERT_EQ(r.Ask(w, watcher, "unobserve all"), kSuccess);
    const std::size_t heard = watcher.Events().size();
    // The sweep is still on, so this tick changes both delays; with the unmute that follows, it
    // gives a forgotten observer something to hear.
    r.controller.tmMainTimer();
    ASSERT_EQ(r.Ask(a, actor, "mute off"), kSuccess);
    EXPECT_EQ(watcher.Events().size(), heard);
}

TEST(HubEvents, AStatusObserverHearsThePortGo) {
    Rig r;
    r.Start();
    Peer p;
    const TSessionId id = r.hub.Connect(p);
    ASSERT_EQ(r.Ask(id, p, "observe status"), kSuccess);
    r.com1.CloseMaster();
    // Waits for the last status event to say "lost" and does not count events, as others may come
    // before it.
    ASSERT_TRUE(RunUntil([&] {
        const std::vector<json> events = p.Events("status");
        return !events.empty() && events.back()["value"]["link"] == "lost";
    }));
    EXPECT_EQ(p.Events("status").back()["value"]["text"], r.view.status);
}

// The limits: a client never costs the program more than they allow, and
// is told why it goes.
TEST(HubLimits, ALineTooLongIsAnsweredThenDropped) {
    const std::string reason = "a line longer than 65536 bytes";
    // The limit must hold both for a line that never ends and for one that arrives whole with its
    // line end.
    for (const bool chunked : {true, false}) {
        Rig r;
        r.Start();
        Peer p;
        const TSessionId id = r.hub.Connect(p);
        if (chunked) {  // a MiB without a line end, as it comes off a socket
            const std::string chunk(4096, 'x');
            // Sixteen chunks make exactly 65536 bytes, which is still allowed; the seventeenth
            // goes over. The remaining calls use the id of a dropped session and must add no
            // lines.
            for (int i = 0; i < 256; ++i) {
                r.hub.Receive(id, chunk);
            }
        } else {
            // 8 + 65536 + 1 = 65545 bytes before the line end. The get behind it must go
            // unanswered, which the count of two lines checks.
            r.hub.Receive(id, "set wet " + std::string(kMaxLineBytes, '0') + "1\nget\n");
        }
        const std::vector<json> lines = p.Lines();
        ASSERT_EQ(lines.size(), 2u) << chunked;
        EXPECT_EQ(lines[0], json({{"error", reason}}));
        EXPECT_EQ(lines[1], json({{"event", "dropped"}, {"reason", reason}}));
        EXPECT_EQ(p.dropped, reason);
        EXPECT_EQ(r.hub.Sessions(), 0u);
        EXPECT_TRUE(r.log.writes.empty());
    }
}

// The other side of the limit: exactly 65536 bytes pass, put together from two pieces. The
// carriage return and line feed do not count towards the length, or this line would be over by
// one.
TEST(HubLimits, ALineOfTheLongestLengthIsRun) {
    Rig r;
    r.Start();
    Peer p;
    const TSessionId id = r.hub.Connect(p);
    // The command is 10 characters long; trailing spaces fill up the rest and are ignored when it
    // is run.
    const std::string line = "set wet 50" + std::string(kMaxLineBytes - 10, ' ');
    ASSERT_EQ(line.size(), kMaxLineBytes);
    r.hub.Receive(id, line.substr(0, 1000));
    r.hub.Receive(id, line.substr(1000) + "\r\n");
    EXPECT_EQ(p.Replies(), std::vector<json>{kSuccess});
    EXPECT_FALSE(p.dropped);
}

// Unread bytes are counted the same way for replies and for events, so a client that only observes
// can be dropped through someone else's command.
TEST(HubLimits, AClientThatDoesNotReadIsDropped) {
    const std::string reason = "more than 1048576 bytes left unread";
    Rig r;
    r.Start();
    Peer slow;     // its replies pile up
    Peer watcher;  // its events do
    Peer actor;
    const TSessionId s = r.hub.Connect(slow);
    const TSessionId w = r.hub.Connect(watcher);
    const TSessionId a = r.hub.Connect(actor);
    ASSERT_EQ(r.Ask(w, watcher, "observe wet"), kSuccess);
    // Set after the observe was answered. Ten bytes are left, fewer than any JSON reply or event
    // takes, so the next message goes over.
    slow.queued = kMaxUnsentBytes - 10;
    watcher.queued = kMaxUnsentBytes - 10;
    r.hub.Receive(s, "status\n");
    ASSERT_EQ(r.Ask(a, actor, "set wet 40"), kSuccess);
    for (const Peer* p : {&slow, &watcher}) {
        EXPECT_EQ(p->dropped, reason);
        // The notice is sent even though the limit is reached; the message that would have gone
        // over it is not.
        EXPECT_EQ(p->Lines().back(), json({{"event", "dropped"}, {"reason", reason}}));
        EXPECT_TRUE(p->Events().empty());
    }
    EXPECT_EQ(r.hub.Sessions(), 1u);
    r.hub.Receive(s, "get\n");  // after the drop, nothing more is read or sent
    // The single line is the drop notice: the status reply was never sent, and the later get added
    // nothing.
    EXPECT_EQ(slow.Lines().size(), 1u);
}

// What waits behind a wait is held in memory: not without bound.
TEST(HubLimits, TooMuchBehindAWaitIsDropped) {
    const std::string reason = "more than 1048576 bytes of commands behind a wait";
    Rig r;
    r.Start();
    Peer p;
    const TSessionId id = r.hub.Connect(p);
    // A minute is far longer than the test runs, so the wait does not end and release the queue.
    r.hub.Receive(id, "wait 60000\n");
    std::string lines;
    for (int i = 0; i < 100000; ++i) {
        lines += "get wet\n";  // 800,000 bytes: held
    }
    r.hub.Receive(id, lines);
    EXPECT_FALSE(p.dropped);
    // A second 800,000 bytes makes 1,600,000, over the limit of 1,048,576.
    r.hub.Receive(id, lines);
    EXPECT_EQ(p.dropped, reason);
    // No replies at all: the held commands are thrown away with the session and not run on the way
    // out.
    EXPECT_EQ(p.Lines(), std::vector<json>{json({{"event", "dropped"}, {"reason", reason}})});
}

TEST(HubLimits, OneConnectionTooManyIsToldAndClosed) {
    Rig r;
    r.Start();
    // Held by pointer so that each Peer keeps its address while the vector grows; the hub goes on
    // sending to the object it was given.
    std::vector<std::unique_ptr<Peer>> peers;
    std::vector<TSessionId> ids;
    // Runs to kMaxSessions inclusive, one connection more than allowed, so the last peer is the
    // refused one.
    for (std::size_t i = 0; i <= kMaxSessions; ++i) {
        peers.push_back(std::make_unique<Peer>());
        ids.push_back(r.hub.Connect(*peers.back()));
    }
    EXPECT_EQ(r.hub.Sessions(), kMaxSessions);
    for (std::size_t i = 0; i < kMaxSessions; ++i) {
        ASSERT_FALSE(peers[i]->dropped) << i;
    }
    const std::string reason = "too many connections (128 at once)";
    EXPECT_EQ(peers.back()->dropped, reason);
    EXPECT_EQ(peers.back()->Lines(),
              std::vector<json>{json({{"event", "dropped"}, {"reason", reason}})});
    // Disconnecting the refused id has to be harmless, as a transport may do it when it closes.
    // The place that opens up for the next client comes from the first id.
    r.hub.Disconnect(ids.back());
    r.hub.Disconnect(ids.front());
    Peer next;
    const TSessionId id = r.hub.Connect(next);
    EXPECT_FALSE(next.dropped);
    EXPECT_EQ(r.Ask(id, next, "get wet")["data"], 25);
}

// A client that goes while the hub still works for it: nothing it asked for
// runs afterwards, nothing leaks (the ASan build checks), nothing is used
// after it went.
TEST(HubLimits, AClientThatGoesLeavesNothingBehind) {
    Rig r;
    r.Start();
    Peer half;
    Peer waiting;
    Peer draining;
    Peer hangsUpOnDrop;
    Peer later;
    const TSessionId h = r.hub.Connect(half);
    const TSessionId w = r.hub.Connect(waiting);
    const TSessionId d = r.hub.Connect(draining);
    const TSessionId g = r.hub.Connect(hangsUpOnDrop);
    const TSessionId l = r.hub.Connect(later);
    r.hub.Receive(h, "set wet 1");  // half a line
    r.hub.Receive(w, "wait 50\nset wet 2\n");
    ASSERT_GT(FillLeaving(r.com1, 0), 0u);
    // The full line keeps drain pending, so this client leaves with one command half done and
    // another queued behind it.
    r.hub.Receive(d, "mute on\ndrain\nset wet 3\n");
    // A transport that closes at once, from within Drop.
    hangsUpOnDrop.onDrop = [&] { r.hub.Disconnect(g); };
    // Right at the limit: the reply to get goes over it and sets off the drop.
    hangsUpOnDrop.queued = kMaxUnsentBytes;
    r.hub.Disconnect(h);
    r.hub.Disconnect(w);
    r.hub.Disconnect(d);
    r.hub.Receive(g, "get\n");
    EXPECT_TRUE(hangsUpOnDrop.dropped);
    EXPECT_EQ(r.hub.Sessions(), 1u);
    // Past the wait's end, nothing of theirs ran.
    r.hub.Receive(l, "wait 100\n");
    ASSERT_TRUE(RunUntil([&] { return later.Replies().size() == 1; }));
    // Mute was accepted before its client left, so its writes stand; none of the three wet
    // settings shows up.
    EXPECT_EQ(ToHex(r.log.writes), ToHex(wire::MuteWrites(true)));
    EXPECT_EQ(waiting.Replies().size(), 0u);
    EXPECT_EQ(draining.Replies().size(), 1u);
}

// The headless run's script feeds its next line from the reply to the last:
// a Send that calls Receive again gets its replies in order.
TEST(HubScript, APeerThatFeedsFromItsRepliesGetsThemInOrder) {
    Rig r;
    r.Start();
    Peer script;
    const TSessionId id = r.hub.Connect(script, TChangeSource::Script);
    std::vector<std::string> lines = {"set wet 50", "wait 10", "get wet", "mute on", "get mute"};
    std::size_t next = 1;
    script.onSend = [&] {
        if (next < lines.size()) {
            // The index moves on before Receive is entered. That matters because Receive may call
            // Send, and so this callback, again before it returns; the nested call must find the
            // next line and not repeat this one.
            r.hub.Receive(id, lines[next++] + "\n");
        }
    };
    r.hub.Receive(id, lines[0] + "\n");
    ASSERT_TRUE(RunUntil([&] { return script.Replies().size() == lines.size(); }));
    const std::vector<json> replies = script.Replies();
    // Reply 2 belongs to "get wet", which was fed from the wait's reply; the order holds across
    // both nested and delayed replies.
    EXPECT_EQ(replies[2]["data"], 50);
    EXPECT_EQ(replies[4]["data"], true);
    EXPECT_EQ(replies[3], kSuccess);
}

}  // namespace
}  // namespace zarn::test
