// SPDX-License-Identifier: MIT
// The board simulator stops reading (its process is stopped) for longer than
// the stall bound, in the middle of the start-up, of InitCodecs or of the sweep,
// and then reads again: the window's controller never waits on the line, shows
// the board as not responding meanwhile, and the simulator ends with no stream
// fault and in the window's state.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "app/delay_controller.h"
#include "app/delay_engine.h"
#include "app/status_line.h"
#include "board/fpga_com_base.h"
#include "serial/serial_port.h"
#include "serial/simple232.h"
#include "tests/sim/json_lite.h"
#include "tests/sim/sim_process.h"
#include "tests/support/controller_link.h"
#include "tests/support/pty_pair.h"
#include "tests/support/recording_view.h"
#include "tests/support/startup_writes.h"

namespace zarn::test {
namespace {

using namespace std::chrono_literals;
using sim::test::JsonValue;
using sim::test::ParseJson;
using sim::test::ReadFile;
using sim::test::SimProcess;
using sim::test::TempDir;
using Ms = std::chrono::milliseconds;

constexpr Ms kStallBound{1000};
// Generous: only a broken program waits this long.
constexpr Ms kPatience{30000};
// Far below the stall bound, yet generous for a loaded machine: an event loop
// that waited on the line for the bound would show.
constexpr Ms kLongestFreeze{400};
constexpr std::size_t kCodecRunBytes = 585;
// A harmless frame to fill the line with: mute off, as the board starts.
const std::string kFillerFrame("\x1B\x00\xF1\x02\x00\x00\x1B\x01", 8);

void SpinFor(Ms span) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < span.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

bool SpinUntil(const std::function<bool()>& ready, Ms timeout = kPatience) {
    QElapsedTimer t;
    t.start();
    while (!ready()) {
        if (t.elapsed() > timeout.count()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The longest gap between the ticks of a 2 ms timer while `body` runs the loop.
Ms LongestGap(const std::function<void()>& body) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    probe.start(2);
    body();
    probe.stop();
    return Ms(std::max(longest, clock.elapsed() - last));
}

// Fills the line towards the simulator with harmless frames until about
// `room` bytes are left; returns the filler's size.
std::size_t FillLeaving(const std::string& link, std::size_t room) {
    const std::size_t capacity = PtyCapacity();
    const int fd = ::open(link.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 || capacity <= room) {
        return 0;
    }
    MakeRaw(fd);
    const std::size_t frames = (capacity - room) / kFillerFrame.size();
    const std::size_t written = Fill(fd, kFillerFrame, frames * kFillerFrame.size());
    std::cout << "[ figures  ] a pty holds " << capacity << " bytes; " << written
              << " of filler went in\n";
    ::close(fd);
    return written;
}

JsonValue State(const std::string& path) {
    try {
        return ParseJson(ReadFile(path));
    } catch (const std::exception&) {
        return {};
    }
}

enum class Moment { StartUp, InitCodecs, Sweep };

struct StuckCase {
    const char* name;
    Moment moment;
};

void PrintTo(const StuckCase& c, std::ostream* os) {
    *os << c.name;
}

class StuckLineOnSim : public ::testing::TestWithParam<StuckCase> {
  protected:
    void SetUp() override {
        detail::SetWriteStallTimeout(kStallBound);
        state_ = dir_.File("board.json");
        link_ = dir_.File("com1");
        sim_ = std::make_unique<SimProcess>(std::vector<std::string>{
            "--pty", "--link", link_, "--baud", "115200", "--state-file", state_, "--quiet"});
        ASSERT_TRUE(sim::test::WaitFor([&] { return sim::test::Exists(link_); }, 10s));
        ::setenv("ZARN_PORT_DIR", dir_.Path().c_str(), 1);
    }
    void TearDown() override {
        if (stopped_) {
            sim_->Signal(SIGCONT);
        }
        controller_.reset();
        sim_.reset();
        ::setenv("ZARN_PORT_DIR", "", 1);
        detail::SetWriteStallTimeout(kWriteStallTimeout);
    }

    void StopBoard() {
        stopped_ = true;
        ASSERT_TRUE(sim_->Stop());
    }
    void ResumeBoard() {
        sim_->Signal(SIGCONT);
        stopped_ = false;
    }
    TFPGACOMBase& Link() { return LinkOf(*controller_); }
    const std::string& Status() const {
        static const std::string none;
        return view_.statuses.empty() ? none : view_.statuses.back();
    }

    TempDir dir_;
    std::string state_;
    std::string link_;
    std::unique_ptr<SimProcess> sim_;
    bool stopped_ = false;
    RecordingView view_;
    std::unique_ptr<TDelayController> controller_;
};

TEST_P(StuckLineOnSim, BoardCatchesUpWithTheWindowWithoutAStreamFault) {
    const StuckCase& c = GetParam();
    controller_ = std::make_unique<TDelayController>(view_);
    std::size_t filler = 0;
    if (c.moment == Moment::Sweep) {
        controller_->FormCreate();
        controller_->btMoveClick();
        SpinFor(300ms);
        StopBoard();
    } else {
        StopBoard();
        // The line takes nothing, or only the first part of the first codec run.
        filler = FillLeaving(link_, c.moment == Moment::InitCodecs ? 300 : 0);
        ASSERT_GT(filler, 0u);
        controller_->FormCreate();
        if (c.moment == Moment::InitCodecs) {
            // Owed: the start-up from inside the first run on, the second run whole.
            EXPECT_GT(ComBytesOwed(), kCodecRunBytes);
            EXPECT_LT(ComBytesOwed(), Link().BytesSent()) << "the line took none of the run";
        }
    }
    ASSERT_TRUE(controller_->StartedUp());
    ASSERT_TRUE(Link().Port().IsOpen());

    // The window goes on while the board does not read; the status line says so.
    const Ms freeze = LongestGap([&] {
        ASSERT_TRUE(SpinUntil([&] { return Link().Stuck(); }));
        EXPECT_EQ(Status(), "Board not responding (COM1)");
        controller_->btMuteClick();
        controller_->tbDelay1Change(TSlider::Wet, 40);
        if (c.moment != Moment::Sweep) {
            controller_->tbDelay1Change(TSlider::Delay1, 200);
        }
        SpinFor(kStallBound + 200ms);
        EXPECT_TRUE(Link().Stuck());
    });
    std::cout << "[ figures  ] " << c.name << ": longest event-loop gap " << freeze.count()
              << " ms, " << Link().BytesHeld() << " bytes held while stuck\n";
    EXPECT_LT(freeze, kLongestFreeze);
    EXPECT_LT(Link().BytesHeld(), 4096u) << "commands piled up behind the stuck line";

    ResumeBoard();
    ASSERT_TRUE(SpinUntil([&] { return !Link().Stuck(); }));
    // Back to what the line says when the board reads: the port, or what it holds.
    EXPECT_EQ(Status().find(kNotRespondingText), std::string::npos) << Status();
    EXPECT_FALSE(Status().empty());
    if (controller_->Moving()) {
        controller_->btMoveClick();
    }
    const TDelayEngine& engine = controller_->Engine();
    const auto matches = [&](const JsonValue& s) {
        return s.type == JsonValue::Type::Object &&
               static_cast<std::uint64_t>(s["bytes"].Int()) == filler + Link().BytesSent() &&
               s["delay1"].Int() == engine.Delay1() && s["delay2"].Int() == engine.Delay2() &&
               s["wet"].Int() == engine.Wet() && s["mute"].boolean == controller_->Muted();
    };
    const bool caughtUp = SpinUntil([&] { return matches(State(state_)); });
    const JsonValue s = State(state_);
    ASSERT_TRUE(caughtUp) << ReadFile(state_);
    EXPECT_EQ(s["error_count"].Int(), 0LL) << ReadFile(state_);
    EXPECT_EQ(s["codec_runs"].Int(), 2LL);
    EXPECT_TRUE(controller_->Muted());
    const std::vector<std::uint32_t> program = Program();
    ASSERT_EQ(s["program"].array.size(), program.size());
    for (std::size_t i = 0; i < program.size(); ++i) {
        EXPECT_EQ(static_cast<std::uint32_t>(s["program"].array[i].number), program[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(Moments, StuckLineOnSim,
                         ::testing::Values(StuckCase{"MidStartUp", Moment::StartUp},
                                           StuckCase{"MidInitCodecs", Moment::InitCodecs},
                                           StuckCase{"MidSweep", Moment::Sweep}),
                         [](const auto& info) { return std::string(info.param.name); });

// The issue a user met: the simulator reads slowly (a slow line behind a full
// pty), the sweep runs, the window closes, and the program starts again. The
// close lets the line take the rest of the command in progress; before, it
// gave up after 100 ms and the board got the head of a frame, which it
// reported once the second start-up came.
TEST(SlowLineOnSim, CloseFinishesTheCommandInProgressAndTheNextStartUpIsClean) {
    // Room for the program in steps about 0.27 s apart; the backlog the pty
    // holds then takes 10 s to read.
    constexpr const char* kSlowBaud = "19200";
    TempDir dir;
    const std::string state = dir.File("board.json");
    const std::string link = dir.File("com1");
    SimProcess sim(
        {"--pty", "--link", link, "--baud", kSlowBaud, "--state-file", state, "--quiet"});
    ASSERT_TRUE(sim::test::WaitFor([&] { return sim::test::Exists(link); }, 10s));
    ::setenv("ZARN_PORT_DIR", dir.Path().c_str(), 1);
    // Fills the pty with harmless frames, so the line is slow from the start.
    const std::size_t filler = FillLeaving(link, 0);
    ASSERT_GT(filler, 0u);
    std::uint64_t sent = 0;
    {
        RecordingView view;
        TDelayController controller(view);
        controller.FormCreate();
        controller.btMoveClick();
        TFPGACOMBase& line = LinkOf(controller);
        // The line shows its pace: a command goes out after a step, and the
        // next one's tail is owed at once. The window closes right then.
        std::uint64_t before = line.BytesSent();
        ASSERT_TRUE(SpinUntil([&] {
            const bool stepped = line.BytesSent() > before && line.Port().Owing();
            before = line.BytesSent();
            return stepped && line.BytesSent() > 4000;
        }));
        ASSERT_FALSE(line.Stuck());
        sent = line.BytesSent();
    }
    RecordingView view;
    TDelayController again(view);
    again.FormCreate();
    // The start-up's last command (the mute) may still wait in the link for
    // the slow line: what the board must get is known once nothing is held.
    const auto total = [&] { return filler + sent + LinkOf(again).BytesSent(); };
    const auto arrived = [&] {
        const JsonValue s = State(state);
        return LinkOf(again).BytesHeld() == 0 && s.type == JsonValue::Type::Object &&
               (static_cast<std::uint64_t>(s["bytes"].Int()) >= total() ||
                s["error_count"].Int() > 0);
    };
    ASSERT_TRUE(SpinUntil(arrived, 60s)) << ReadFile(state);
    const JsonValue s = State(state);
    EXPECT_EQ(static_cast<std::uint64_t>(s["bytes"].Int()), total()) << "bytes dropped or added";
    EXPECT_EQ(s["error_count"].Int(), 0LL) << ReadFile(state);
    ::unsetenv("ZARN_PORT_DIR");
}

}  // namespace
}  // namespace zarn::test
