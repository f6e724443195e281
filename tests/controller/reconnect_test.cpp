// SPDX-License-Identifier: MIT
// The way back to the board: start-up without a working port, then Reset, on a
// fake window and real pseudo-terminals linked as COM1. What the board gets is
// compared write for write; the status line is read as the window would show it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/delay_controller.h"
#include "app/delay_engine.h"
#include "app/status_line.h"
#include "board/fpga_com_base.h"
#include "serial/simple232.h"
#include "tests/support/controller_link.h"
#include "tests/support/port_holder.h"
#include "tests/support/pty_pair.h"
#include "tests/support/recording_view.h"
#include "tests/support/startup_writes.h"
#include "tests/support/write_log.h"

namespace zarn::test {
namespace {

constexpr char kDot[] = " \xC2\xB7 ";
constexpr const char* kNoPortText = "No port open: press Reset to choose one";
constexpr const char* kLostText = "COM1 was lost: plug it back in and press Reset";
// Waits for what the event loop does end as soon as it is done; this only
// bounds a wait that would never end.
constexpr int kSettleBoundMs = 30000;

// The board set up as at start, with the window's values: both codec runs,
// the mute frame with the window's mute state (the board's own is unknown),
// then the whole program.
Writes SetUpAnew(bool muted, std::uint32_t d1 = 18000, std::uint32_t d2 = 24000,
                 std::uint32_t wet = 4194304) {
    return Append(Append(CodecRuns(), wire::MuteWrites(muted)),
                  wire::ProgramLoad(Program(), d1, d2, wet));
}

void RunEvents(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
    }
}

// What COM1 is when the program starts.
enum class Com1 { Pty, Absent, RegularFile, Held };

struct StartCase {
    const char* name;
    Com1 com1;
    RecordingView::Answer atStart;
    std::string statusAtStart;  // COM1's device path is appended to "COM1: ..." where shown
    bool muteBeforeReset;
};

const StartCase kStartCases[] = {
    {"Cancelled", Com1::Pty, kCancel, kNoPortText, false},
    {"CancelledThenMuted", Com1::Pty, kCancel, kNoPortText, true},
    {"GoneBeforeOk", Com1::Absent, kOk, "COM1 not found: press Reset to choose a port", false},
    {"NotASerialPort", Com1::RegularFile, kOk, "COM1: not a serial port", false},
    {"InUseElsewhere", Com1::Held, kOk, "COM1 is in use by another program", true},
};

// Cancel once the scripted answers run out.
class StartWithoutPortTest : public ::testing::TestWithParam<StartCase> {
  protected:
    StartWithoutPortTest() { view_.cancelWhenUnscripted = true; }
    PortDir dir_;
    PtyPair com1_;
    WriteLog log_;
    RecordingView view_;
};

// Whatever kept the port from opening at start, the status line says so, nothing
// is sent, and Reset asks again; once COM1 opens, the board is set up byte for
// byte as at start, and the status line names the port.
TEST_P(StartWithoutPortTest, ResetAsksAgainAndSetsTheBoardUp) {
    const StartCase& c = GetParam();
    std::unique_ptr<PortHolder> holder;
    switch (c.com1) {
        case Com1::Pty:
            dir_.Link(1, com1_.SlavePath());
            break;
        case Com1::Absent:
            break;
        case Com1::RegularFile:
            std::ofstream(dir_.EntryPath(1)) << "not a port\n";
            break;
        case Com1::Held:
            dir_.Link(1, com1_.SlavePath());
            holder = std::make_unique<PortHolder>("flock", com1_.SlavePath());
            ASSERT_TRUE(holder->Holds());
            break;
    }
    TDelayController controller(view_);
    view_.answers = {c.atStart};
    controller.FormCreate();
    EXPECT_EQ(view_.status, c.statusAtStart);
    EXPECT_NE(view_.hints[TControl::Reset].find("asks for the board's port"), std::string::npos)
        << view_.hints[TControl::Reset];
    if (c.muteBeforeReset) {
        controller.btMuteClick();
    }
    EXPECT_TRUE(log_.writes.empty());

    // Still no way to the board: a second try changes nothing.
    view_.answers = {c.atStart};
    controller.btResetClick();
    EXPECT_EQ(view_.dialogs, 2);
    EXPECT_EQ(view_.status, c.statusAtStart);
    EXPECT_TRUE(log_.writes.empty());

    holder.reset();
    dir_.Remove(1);
    dir_.Link(1, com1_.SlavePath());
    view_.answers = {kOk};
    controller.btResetClick();
    EXPECT_EQ(view_.dialogs, 3);
    EXPECT_EQ(ToHex(log_.writes), ToHex(SetUpAnew(c.muteBeforeReset)));
    EXPECT_EQ(ToHex(com1_.ReadExactly(log_.Joined().size())), ToHex(log_.Joined()));
    EXPECT_EQ(view_.status, "COM1" + std::string(kDot) + dir_.EntryPath(1) + kDot + "115200 8N1");

    // With the port open, Reset is the program load alone, and asks nothing.
    log_.writes.clear();
    controller.btResetClick();
    EXPECT_EQ(view_.dialogs, 3);
    EXPECT_EQ(ToHex(log_.writes),
              ToHex(wire::ProgramLoad(Program(), kStartDelay1, kStartDelay2, kStartWet)));
}

INSTANTIATE_TEST_SUITE_P(Start, StartWithoutPortTest, ::testing::ValuesIn(kStartCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The status line tells the last answer: a refused port, then a cancelled
// dialog, then the refused port again.
TEST(StartWithoutPort, CancelAfterARefusalSaysNoPortIsOpen) {
    PortDir dir;  // COM1 absent
    WriteLog log;
    RecordingView view;
    view.cancelWhenUnscripted = true;
    TDelayController controller(view);
    const std::string notFound = "COM1 not found: press Reset to choose a port";
    view.answers = {kOk};
    controller.FormCreate();
    EXPECT_EQ(view.status, notFound);
    view.answers = {kCancel};
    controller.btResetClick();
    EXPECT_EQ(view.status, kNoPortText);
    view.answers = {kOk};
    controller.btResetClick();
    EXPECT_EQ(view.status, notFound);
    EXPECT_TRUE(log.writes.empty());
}

// OK on an empty list gives the dialog's fallback, COM1, which the user never
// saw: it is not opened even where it has turned up since, and the status
// line keeps the reason the list gave.
struct EmptyListCase {
    const char* name;
    TPortListing listed;
    std::string status;
    std::string inDetail;
};

TComPortRefusal Refusal(std::uint8_t port, TPortFault fault, const char* device) {
    TComPortRefusal r;
    r.port = port;
    r.error.fault = fault;
    r.error.device = device;
    r.error.message = "Device or resource busy";
    r.error.code = 16;
    return r;
}

const EmptyListCase kEmptyListCases[] = {
    {"NothingThere", {}, "No port found: press Reset to choose one", "No serial device found."},
    {"OneInUse",
     {{}, {Refusal(5, TPortFault::InUse, "/dev/ttyUSB0")}, {}},
     "COM5 is in use by another program",
     "No port can be opened:\nCOM5 (/dev/ttyUSB0): in use by another program (Device or "
     "resource busy, error 16)"},
    {"TwoRefused",
     {{},
      {Refusal(2, TPortFault::NotATerminal, "/dev/ttyS1"),
       Refusal(5, TPortFault::InUse, "/dev/ttyUSB0")},
      {}},
     "COM2: not a serial port",
     "\nCOM5 (/dev/ttyUSB0): in use"},
    {"OnlyAboveNine",
     {{}, {}, {12}},
     "No port found: press Reset to choose one",
     "COM12 exists: start the program with --port COM12"},
};

class EmptyListTest : public ::testing::TestWithParam<EmptyListCase> {};

TEST_P(EmptyListTest, OkOpensNoPortAndTheStatusKeepsTheListsReason) {
    const EmptyListCase& c = GetParam();
    PortDir dir;
    PtyPair com1;
    dir.Link(1, com1.SlavePath());  // turned up after the list was made
    WriteLog log;
    RecordingView view;
    view.cancelWhenUnscripted = true;
    TDelayController controller(view);
    view.answers = {{true, 1, c.listed}};
    controller.FormCreate();
    EXPECT_FALSE(controller.PortOpen());
    EXPECT_TRUE(log.writes.empty());
    EXPECT_EQ(com1.ReadAvailable(), "");
    EXPECT_EQ(view.status, c.status);
    EXPECT_NE(view.statusDetail.find(c.inDetail), std::string::npos) << view.statusDetail;
    EXPECT_NE(view.statusDetail.find("Reset asks for the port again"), std::string::npos);

    // Once the list shows COM1, OK on it sets the board up.
    view.answers = {{true, 1, TPortListing{{1}, {}, {}}}};
    controller.btResetClick();
    ASSERT_TRUE(controller.PortOpen());
    EXPECT_EQ(ToHex(log.writes), ToHex(SetUpAnew(false)));
    EXPECT_EQ(view.status, "COM1" + std::string(kDot) + dir.EntryPath(1) + kDot + "115200 8N1");
}

INSTANTIATE_TEST_SUITE_P(Lists, EmptyListTest, ::testing::ValuesIn(kEmptyListCases),
                         [](const auto& info) { return std::string(info.param.name); });

class LostPortTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_.Link(1, com1_.SlavePath());
        view_.cancelWhenUnscripted = true;
        view_.answers = {kOk};
        controller_.FormCreate();
        com1_.ReadAvailable();
        log_.writes.clear();
    }
    TSimple232& Port() { return LinkOf(controller_).Port(); }

    PortDir dir_;
    PtyPair com1_;
    WriteLog log_;
    RecordingView view_;
    TDelayController controller_{view_};
};

// A Reset while the adapter is still out keeps the program lost, not stuck:
// the next Reset after it is back reconnects and sets the board up again.
TEST_F(LostPortTest, ResetBeforeTheAdapterIsBackThenAfter) {
    controller_.btMuteClick();
    log_.writes.clear();
    com1_.CloseMaster();  // pulled
    Port().TimerTick();   // the receive poll notices
    ASSERT_FALSE(Port().IsOpen());
    controller_.tmMainTimer();
    EXPECT_EQ(view_.status, kLostText);

    dir_.Remove(1);  // not back yet: the pick is gone by OK
    view_.answers = {kOk};
    controller_.btResetClick();
    EXPECT_EQ(view_.status, kLostText) << "lost until a connect succeeds";
    EXPECT_NE(view_.statusDetail.find("The last try: COM1"), std::string::npos)
        << view_.statusDetail;
    EXPECT_FALSE(controller_.PortOpen());

    view_.answers = {{true, 1, TPortListing{}}};  // OK on the empty list
    controller_.btResetClick();
    EXPECT_EQ(view_.status, kLostText);
    EXPECT_NE(view_.statusDetail.find("The last try listed no port. No serial device found."),
              std::string::npos)
        << view_.statusDetail;

    view_.answers = {kCancel};
    controller_.btResetClick();
    EXPECT_EQ(view_.status, kLostText);

    PtyPair replugged;
    dir_.Link(1, replugged.SlavePath());
    view_.answers = {kOk};
    controller_.btResetClick();
    ASSERT_TRUE(Port().IsOpen());
    EXPECT_EQ(ToHex(log_.writes), ToHex(SetUpAnew(true)));
    EXPECT_EQ(ToHex(replugged.ReadExactly(log_.Joined().size())), ToHex(log_.Joined()));
    EXPECT_EQ(view_.status, "COM1" + std::string(kDot) + dir_.EntryPath(1) + kDot + "115200 8N1");
    EXPECT_EQ(view_.dialogs, 5);
}

// The board kept the mute it had when the adapter went; the window was
// unmuted meanwhile, which reached nobody. Back on the board, the set-up
// unmutes it, so the board plays as the window's "Mute" caption says.
TEST_F(LostPortTest, UnmutedWhileLostUnmutesTheBoardOnReconnect) {
    controller_.btMuteClick();
    ASSERT_EQ(ToHex(com1_.ReadExactly(log_.Joined().size())), ToHex(wire::MuteFrame(true)));
    log_.writes.clear();
    com1_.CloseMaster();
    Port().TimerTick();
    ASSERT_FALSE(Port().IsOpen());

    controller_.btMuteClick();
    EXPECT_EQ(view_.muteCaption, kMuteCaption);
    EXPECT_TRUE(log_.writes.empty()) << "no port: the unmute reaches nobody";

    PtyPair replugged;
    dir_.Remove(1);
    dir_.Link(1, replugged.SlavePath());
    view_.answers = {kOk};
    controller_.btResetClick();
    ASSERT_TRUE(Port().IsOpen());
    EXPECT_EQ(ToHex(log_.writes), ToHex(SetUpAnew(false)));
    EXPECT_EQ(ToHex(replugged.ReadExactly(log_.Joined().size())), ToHex(log_.Joined()));
}

// The status line notices the loss by itself, from the tick, within a few polls.
TEST_F(LostPortTest, StatusLineTellsOfTheLossWithoutAnyClick) {
    com1_.CloseMaster();
    QElapsedTimer clock;
    clock.start();
    while (view_.status != kLostText && clock.elapsed() < kSettleBoundMs) {
        RunEvents(20);
    }
    EXPECT_EQ(view_.status, kLostText);
    EXPECT_TRUE(log_.writes.empty());
}

// While the board holds other delays than the sliders show (the sweep, and
// after Stop until a delay slider moves), the status line says what it holds.
// Nothing of this reaches the board: the sweep stream is the engine's alone.
TEST_F(LostPortTest, BoardDelaysShownWhileTheyDifferFromTheSliders) {
    const std::string connected = view_.status;
    controller_.btMoveClick();
    controller_.tmMainTimer();
    EXPECT_EQ(view_.status, "board: 2.1 ms / 3.2 ms");  // 101 and 154 samples
    controller_.btMoveClick();
    controller_.tmMainTimer();
    EXPECT_EQ(view_.status, "board: 2.1 ms / 3.2 ms") << "Stop keeps the sweep's delays";
    controller_.tbDelay1Change(TSlider::Delay1, 625);
    EXPECT_EQ(view_.status, "board: 375 ms / 3.2 ms");
    controller_.tbDelay1Change(TSlider::Delay2, 500);
    EXPECT_EQ(view_.status, connected);
    // A slider change right after another waits for the line, then goes out.
    QElapsedTimer clock;
    clock.start();
    while (controller_.SliderSendWaiting() && clock.elapsed() < kSettleBoundMs) {
        RunEvents(10);
    }
    EXPECT_FALSE(controller_.SliderSendWaiting());
    EXPECT_EQ(ToHex(log_.writes), ToHex(Append(Append(wire::UpdateDelays(101, 154, 4194304),
                                                      wire::UpdateDelays(18000, 154, 4194304)),
                                               wire::UpdateDelays(18000, 24000, 4194304))));
}

// The tooltips tell the exact value each slider sends, and the buttons' keys.
TEST_F(LostPortTest, HintsTellTheValueSentAndTheKeys) {
    EXPECT_NE(view_.hints[TControl::Delay1].find("375 ms, sent as 18000 samples"),
              std::string::npos)
        << view_.hints[TControl::Delay1];
    EXPECT_NE(view_.hints[TControl::Delay2].find("sent as 24000 samples"), std::string::npos);
    EXPECT_NE(view_.hints[TControl::Wet].find("25 %, sent as 4194304 / 16777216"),
              std::string::npos)
        << view_.hints[TControl::Wet];
    EXPECT_EQ(view_.hints[TControl::Reset].rfind("Reset (Alt+R): loads the program", 0), 0u);
    EXPECT_EQ(view_.hints[TControl::Mute].rfind("Mute (Alt+M)", 0), 0u);
    EXPECT_EQ(view_.hints[TControl::Move].rfind("Move It ! (Alt+I)", 0), 0u);
    controller_.btMuteClick();
    EXPECT_EQ(view_.hints[TControl::Mute].rfind("Unmute (Alt+M)", 0), 0u);
    controller_.tbDelay1Change(TSlider::Delay1, 322);
    EXPECT_NE(view_.hints[TControl::Delay1].find("678 ms, sent as 32543 samples"),
              std::string::npos);
}

// The status line's words for each state, from the facts alone.
struct StatusCase {
    const char* name;
    std::function<void(TStatusFacts&)> facts;
    std::string text;
    std::string inDetail;
    std::string notInDetail{};
};

TPortError Fault(TPortFault fault, const char* message = "", const char* device = "") {
    TPortError e;
    e.fault = fault;
    e.message = message;
    e.device = device;
    return e;
}

TPortError Coded(TPortError e, std::uint32_t code) {
    e.code = code;
    return e;
}

void Refused(TStatusFacts& f, int port, TPortError e) {
    f.link = TLinkState::Refused;
    f.port = port;
    f.error = std::move(e);
}

const StatusCase kStatusCases[] = {
    {"NoPort", [](TStatusFacts&) {}, kNoPortText, "Reset asks"},
    {"PermissionDenied",
     [](TStatusFacts& f) {
         Refused(f, 3, Fault(TPortFault::PermissionDenied, "Permission denied", "/dev/ttyS2"));
     },
     "COM3: permission denied (not in dialout group?)",
     "COM3 (/dev/ttyS2): permission denied (not in dialout group?). Is your user in the dialout "
     "group?"},
    // A pseudo-terminal belongs to the user who made it, never to dialout.
    {"PermissionDeniedOnAPseudoTerminal",
     [](TStatusFacts& f) {
         TPortError e =
             Coded(Fault(TPortFault::PermissionDenied, "Permission denied", "/dev/pts/7"), 13);
         e.pseudoTerminal = true;
         Refused(f, 1, e);
     },
     "COM1: permission denied",
     "COM1 (/dev/pts/7): permission denied (error 13). A pseudo-terminal opens only for the user "
     "who made it"},
    {"InUse",
     [](TStatusFacts& f) {
         Refused(f, 3, Fault(TPortFault::InUse, "Resource temporarily unavailable"));
     },
     "COM3 is in use by another program", "(Resource temporarily unavailable)"},
    {"NotFound", [](TStatusFacts& f) { Refused(f, 1, Fault(TPortFault::NotFound)); },
     "COM1 not found: press Reset to choose a port", "COM1: not found"},
    {"NotATerminal",
     [](TStatusFacts& f) { Refused(f, 2, Fault(TPortFault::NotATerminal, "", "/tmp/x")); },
     "COM2: not a serial port", "COM2 (/tmp/x)"},
    {"Other",
     [](TStatusFacts& f) { Refused(f, 4, Fault(TPortFault::Other, "Too many open files")); },
     "COM4: could not be opened", "Too many open files"},
    // The system's code follows its words, or stands alone where the phrase
    // says them or there are none.
    {"InUseWithCode",
     [](TStatusFacts& f) {
         Refused(f, 3, Coded(Fault(TPortFault::InUse, "Resource temporarily unavailable"), 11));
     },
     "COM3 is in use by another program", "(Resource temporarily unavailable, error 11). Close"},
    {"CodeThePhraseSays",
     [](TStatusFacts& f) {
         Refused(f, 3, Coded(Fault(TPortFault::PermissionDenied, "Permission denied"), 13));
     },
     "COM3: permission denied (not in dialout group?)",
     "COM3: permission denied (not in dialout group?) (error 13). Is your user"},
    {"CodeWithoutWords",
     [](TStatusFacts& f) { Refused(f, 4, Coded(Fault(TPortFault::Other), 1167)); },
     "COM4: could not be opened", "COM4: could not be opened (error 1167)."},
    {"LostWithCode",
     [](TStatusFacts& f) {
         f.link = TLinkState::Lost;
         f.port = 1;
         f.device = "/dev/ttyUSB0";
         f.error = Coded(Fault(TPortFault::Gone, "Input/output error"), 5);
     },
     kLostText, "COM1 (/dev/ttyUSB0) went away (error 5); nothing reaches the board"},
    // After a failed try the code is that try's.
    {"LostThenRefused",
     [](TStatusFacts& f) {
         f.link = TLinkState::Lost;
         f.port = 1;
         f.retryPort = 2;
         f.error = Coded(Fault(TPortFault::InUse, "Access is denied"), 5);
     },
     kLostText,
     "COM1 went away; nothing reaches the board. Once it is back, Reset asks for the port and "
     "sets the board up again. The last try: COM2: in use by another program (Access is denied, "
     "error 5)."},
    {"Lost",
     [](TStatusFacts& f) {
         f.link = TLinkState::Lost;
         f.port = 1;
         f.device = "/dev/ttyUSB0";
         f.error = Fault(TPortFault::Gone);
     },
     kLostText, "COM1 (/dev/ttyUSB0) went away"},
    {"Connected",
     [](TStatusFacts& f) {
         f.link = TLinkState::Connected;
         f.port = 1;
         f.device = "/dev/ttyUSB0";
         f.baud = 115200;
     },
     std::string("COM1") + kDot + "/dev/ttyUSB0" + kDot + "115200 8N1", "8 data bits"},
    {"ConnectedOnWindows",
     [](TStatusFacts& f) {
         f.link = TLinkState::Connected;
         f.port = 7;
         f.device = "\\\\.\\COM7";
         f.baud = 115200;
     },
     std::string("COM7") + kDot + "115200 8N1", "Connected to COM7 at"},
    {"ConnectedOnWindowsAboveNine",  // --port COM12
     [](TStatusFacts& f) {
         f.link = TLinkState::Connected;
         f.port = 1;
         f.device = "\\\\.\\COM12";
         f.baud = 115200;
     },
     std::string("COM1") + kDot + "COM12" + kDot + "115200 8N1", "Connected to COM1 (COM12) at"},
    {"SpeedRefused",
     [](TStatusFacts& f) {
         f.link = TLinkState::Connected;
         f.port = 1;
         f.device = "/dev/ttyS0";
         f.baud = 115200;
         f.lineSet = false;
     },
     std::string("COM1") + kDot + "/dev/ttyS0" + kDot + "speed not set", "refused 115200"},
    {"BoardHoldsTheSweep",
     [](TStatusFacts& f) {
         f.link = TLinkState::Connected;
         f.port = 1;
         f.boardDelay1 = 120;
         f.boardDelay2 = 135;
         f.shownDelay1 = 18000;
         f.shownDelay2 = 24000;
     },
     "board: 2.5 ms / 2.8 ms", "(120 and 135 samples)"},
    // After Stop and a move of Delay 1, only Delay 2 is the sweep's.
    {"BoardHoldsOneSweptDelay",
     [](TStatusFacts& f) {
         f.link = TLinkState::Connected;
         f.port = 1;
         f.boardDelay1 = 18048;
         f.shownDelay1 = 18048;
         f.boardDelay2 = 480;
         f.shownDelay2 = 24000;
     },
     "board: 376 ms / 10 ms", "Delay 2 of 10 ms (480 samples), not the 500 ms its slider shows",
     "376"},
    {"StuckBeatsTheBoardDelays",
     [](TStatusFacts& f) {
         f.link = TLinkState::Connected;
         f.port = 1;
         f.device = "/dev/ttyUSB0";
         f.stuck = true;
         f.boardDelay1 = 120;
     },
     "Board not responding (COM1)", "COM1 (/dev/ttyUSB0) has taken nothing"},
    {"LostBeatsTheBoardDelays",
     [](TStatusFacts& f) {
         f.link = TLinkState::Lost;
         f.port = 1;
         f.boardDelay1 = 120;
     },
     kLostText, "went away"},
};

class StatusTextTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusTextTest, SaysWhatIsTrue) {
    const StatusCase& c = GetParam();
    TStatusFacts f;
    c.facts(f);
    const TStatusLine line = ComposeStatus(f);
    EXPECT_EQ(line.text, c.text);
    EXPECT_NE(line.detail.find(c.inDetail), std::string::npos) << line.detail;
    if (!c.notInDetail.empty()) {
        EXPECT_EQ(line.detail.find(c.notInDetail), std::string::npos) << line.detail;
    }
}

INSTANTIATE_TEST_SUITE_P(States, StatusTextTest, ::testing::ValuesIn(kStatusCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zarn::test
