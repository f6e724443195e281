// SPDX-License-Identifier: MIT
// The port goes away while the sweep runs, as when a USB adapter is pulled: the
// program keeps running and responding, drops every later command without
// spinning, and what went out before the fault went out whole.
#include <QComboBox>
#include <QLabel>
#include <QSlider>
#include <iostream>

#include "app/delay_engine.h"
#include "app/qt/comselect.h"
#include "tests/reliability/program_fixture.h"

namespace zarn::test {
namespace {

using namespace std::chrono_literals;

// Enough sweep to have a few dozen frames on the wire before the fault.
constexpr std::size_t kSweepBytesBeforePull = 3000;
// The program must notice a vanished device within a few polls; generous.
constexpr std::chrono::milliseconds kNoticeBound{2000};
// CPU share of one core allowed while the event loop idles on a dead port.
constexpr double kIdleCpuShare = 0.30;
constexpr std::chrono::milliseconds kWatchSpan{1000};
constexpr std::chrono::milliseconds kWatchTimer{10};
// A 10 ms timer must not go quiet for this long while the loop is idle; far
// below one stall of a write, generous for a loaded machine.
constexpr std::chrono::milliseconds kLongestTimerGap{500};
// Of the 100 ticks a 10 ms timer has in a second, at least these come.
constexpr int kFewestTicks = 20;
// Read size of the board that pulls the plug mid-write: odd, so the cut falls
// anywhere in a frame.
constexpr std::size_t kOddChunk = 7;

enum class Pull {
    BetweenHandlers,  // the test pulls while the program sits in its event loop
    WhileWriting,     // the board pulls from its own thread, whatever the program does
};

class PortPulledTest : public SweepingProgram, public ::testing::WithParamInterface<Pull> {
  protected:
    BoardPeer::ReadPace Pace() const override {
        return GetParam() == Pull::WhileWriting ? BoardPeer::ReadPace{kOddChunk, 0ms}
                                                : BoardPeer::ReadPace{};
    }
};

TEST_P(PortPulledTest, ProgramRunsOnDropsLaterCommandsAndSentWholeFrames) {
    ASSERT_TRUE(SweepFor(kSweepBytesBeforePull));

    std::size_t writesAtPull = 0;
    if (GetParam() == Pull::BetweenHandlers) {
        // No handler runs while the test holds the GUI thread, so every write
        // the program made has been taken by the pty.
        board_.StopReading();
        writesAtPull = log_.writes.size();
        com1_.CloseMaster();
    } else {
        board_.PullAfter(board_.ReceivedSize() + kSweepBytesBeforePull + 1);
        ASSERT_TRUE(WaitUntil([&] { return board_.Pulled(); }));
        board_.StopReading();
    }
    ASSERT_TRUE(WaitUntil([&] { return !Port().IsOpen(); }, kNoticeBound))
        << "a vanished device is treated as the port closing";
    EXPECT_FALSE(CloseComPort()) << "no port is left open in the process";
    EXPECT_EQ(ListComPorts(), "") << "the dead device is not offered again";

    // What the board read is what the program wrote, up to the fault.
    const std::string got = board_.Received();
    const std::string written = log_.Joined();
    ASSERT_LE(got.size(), written.size());
    EXPECT_TRUE(written.compare(0, got.size(), got) == 0)
        << "the board read a prefix of the writes";
    if (GetParam() == Pull::BetweenHandlers) {
        std::string before;
        for (std::size_t i = 0; i < writesAtPull; ++i) {
            before += log_.writes[i];
        }
        EXPECT_TRUE(got == before) << "every write before the pull arrived entire: " << got.size()
                                   << " of " << before.size() << " bytes";
        EXPECT_LE(log_.writes.size() - writesAtPull, 1u)
            << "at most the write that found the device gone was tried";
    }

    const DecodedStream stream = Decode(startup_ + got);
    if (GetParam() == Pull::BetweenHandlers) {
        // A frame is written by one handler in whole writes, so a pull between
        // handlers cannot cut one.
        EXPECT_TRUE(stream.errors.empty()) << stream.ErrorText();
    } else {
        // Bytes the pty held but the board had not read are lost with the
        // adapter: only the last frame may be cut, and only by the end.
        std::cout << "[ figures  ] pulled after " << got.size() << " sweep bytes; "
                  << (stream.errors.empty() ? "no frame cut" : stream.ErrorText()) << "\n";
        EXPECT_LE(stream.errors.size(), 1u) << stream.ErrorText();
        for (const auto& e : stream.errors) {
            EXPECT_TRUE(e.atEnd) << stream.ErrorText();
        }
    }
    const auto sweep = Decode(got).BurstWords(kDelay1Block + kDelayWordOffset);
    ASSERT_GT(sweep.size(), 10u);
    EXPECT_EQ(SweepProblem(sweep), "");

    // The event loop turns and the sweep goes on, dropped, without spinning.
    const std::size_t writesBefore = log_.writes.size();
    const double cpu0 = ProcessCpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    const TimerPace pace = MeasureTimerPace(kWatchSpan, kWatchTimer);
    const double cpu = ProcessCpuSeconds() - cpu0;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double share = cpu / wall;
    std::cout << "[ figures  ] CPU on a dead port: " << 100.0 * share << " % of one core; a "
              << kWatchTimer.count() << " ms timer fired " << pace.ticks << " times, longest gap "
              << pace.longestGap.count() << " ms\n";
    RecordProperty("cpu_percent_dead_port", static_cast<int>(100.0 * share + 0.5));
    EXPECT_LT(share, kIdleCpuShare) << "the poll must not spin on a dead port";
    EXPECT_LT(pace.longestGap, kLongestTimerGap);
    EXPECT_GE(pace.ticks, kFewestTicks);
    EXPECT_TRUE(window_->FController->Engine().Moving()) << "the sweep kept running";

    // The user can still work every control; nothing reaches any port.
    QTest::mouseClick(window_->btMute(), Qt::LeftButton);
    EXPECT_EQ(window_->btMute()->text(), QStringLiteral("Unmute"));
    QTest::mouseClick(window_->btMove(), Qt::LeftButton);
    EXPECT_EQ(window_->btMove()->text(), QStringLiteral("Move It !"));
    EXPECT_TRUE(window_->tbDelay1()->isEnabled());
    window_->tbDelay1()->setValue(0);
    EXPECT_EQ(window_->lbDel1()->text(), QStringLiteral("1000 ms"));
    QTest::mouseClick(window_->btReset(), Qt::LeftButton);
    RunEventLoop(100ms);
    EXPECT_EQ(log_.writes.size(), writesBefore) << "every later command is dropped";
}

INSTANTIATE_TEST_SUITE_P(Pulled, PortPulledTest,
                         ::testing::Values(Pull::BetweenHandlers, Pull::WhileWriting),
                         [](const auto& info) {
                             return info.param == Pull::BetweenHandlers ? "BetweenHandlers"
                                                                        : "WhileWriting";
                         });

using PortReplugTest = SweepingProgram;

// Once the adapter is back, the user's way back is "Reset", which asks for the
// port again and sets the board up anew; a restart finds the port free too.
TEST_F(PortReplugTest, ResetChoosesThePortAgainAndARestartGetsItBack) {
    ASSERT_TRUE(SweepFor(kSweepBytesBeforePull));
    board_.StopReading();
    com1_.CloseMaster();
    ASSERT_TRUE(WaitUntil([&] { return !Port().IsOpen(); }, kNoticeBound));

    PtyPair replugged;
    dir_.Link(1, replugged.SlavePath());
    RunEventLoop(200ms);
    EXPECT_FALSE(Port().IsOpen());
    EXPECT_EQ(replugged.ReadAvailable(), "") << "the running program grabs no device by itself";

    QTest::mouseClick(window_->btMove(), Qt::LeftButton);  // stop the sweep: a quiet stream
    QTest::mouseClick(window_->btMute(), Qt::LeftButton);  // muted while unplugged
    log_.writes.clear();
    QTest::mouseClick(window_->btReset(), Qt::LeftButton);
    ASSERT_TRUE(Port().IsOpen()) << "Reset after a lost port connects again";
    {
        const std::string sent = log_.Joined();
        const std::string got = replugged.ReadExactly(sent.size());
        EXPECT_TRUE(got == sent) << got.size() << " of " << sent.size() << " bytes";
        const DecodedStream stream = Decode(got);
        EXPECT_TRUE(stream.errors.empty()) << stream.ErrorText();
        EXPECT_EQ(stream.runs, 2u) << "both codecs set up again";
        EXPECT_NE(got.find(wire::MuteFrame(true)), std::string::npos)
            << "the board is muted as the window shows";
        std::string load;
        const TDelayEngine& e = window_->FController->Engine();
        for (const std::string& w : wire::ProgramLoad({kDelayProgram.begin(), kDelayProgram.end()},
                                                      e.Delay1(), e.Delay2(), e.Wet())) {
            load += w;
        }
        EXPECT_NE(got.find(load), std::string::npos)
            << "the program and both blocks reloaded with the sweep's last delays";
    }

    window_.reset();  // the user closes the program: nothing is sent
    log_.writes.clear();
    TfrmMain restarted;
    QString listed;
    auto seen = AnswerPortDialog([&](TfrmComSelect& form) {
        listed = form.cbComPort->currentText();
        QTest::mouseClick(form.btOK, Qt::LeftButton);
    });
    restarted.FormCreate();
    ASSERT_TRUE(*seen);
    EXPECT_EQ(listed, QStringLiteral("COM1"));
    ASSERT_TRUE(restarted.FController->PortOpen());
    const std::string all = log_.Joined();
    const std::string got = replugged.ReadExactly(all.size());
    EXPECT_TRUE(got == all) << got.size() << " of " << all.size() << " start-up bytes";
    const DecodedStream stream = Decode(got);
    EXPECT_TRUE(stream.errors.empty()) << stream.ErrorText();
    EXPECT_EQ(stream.runs, 2u) << "both codec set-up runs";
}

}  // namespace
}  // namespace zarn::test
