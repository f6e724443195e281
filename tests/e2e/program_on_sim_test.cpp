// SPDX-License-Identifier: MIT
// The whole program against the board simulator: the window starts on COM1, a
// pseudo-terminal the simulator serves, and the simulator's own view of the board
// must match what the window shows.
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <fstream>

#include "app/delay_engine.h"
#include "app/qt/delay_demo.h"
#include "tests/sim/json_lite.h"
#include "tests/sim/sim_process.h"

using namespace std::chrono_literals;
using zarn::TfrmMain;
using zarn::sim::test::JsonValue;
using zarn::sim::test::ParseJson;
using zarn::sim::test::ReadFile;
using zarn::sim::test::SimProcess;
using zarn::sim::test::TempDir;
using zarn::sim::test::WaitFor;

namespace {

constexpr auto kSettle = 10s;  // generous: the state file is rewritten every 50 ms

struct TimelineEntry {
    long long us = 0;
    std::string kind;
    long long value = 0;
};

std::vector<TimelineEntry> ReadTimeline(const std::string& path) {
    std::vector<TimelineEntry> out;
    std::ifstream in(path);
    TimelineEntry e;
    while (in >> e.us >> e.kind >> e.value) {
        out.push_back(e);
    }
    return out;
}

// The state file, or an empty object while it is missing or being replaced.
JsonValue State(const std::string& path) {
    try {
        return ParseJson(ReadFile(path));
    } catch (const std::exception&) {
        return {};
    }
}

// Spins the event loop until the simulator's state satisfies `ready`.
bool WaitForState(const std::string& path, const std::function<bool(const JsonValue&)>& ready) {
    return QTest::qWaitFor(
        [&] {
            const JsonValue s = State(path);
            return s.type == JsonValue::Type::Object && ready(s);
        },
        static_cast<int>(std::chrono::milliseconds(kSettle).count()));
}

}  // namespace

class ProgramOnSim : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void startUpLeavesTheBoardAsTheWindowShows();
    void sweepWritesOnlySweepDelays();
    void cancelledAtStartThenResetSetsTheBoardUp();
    void mutedThenClosedTheNextStartUnmutesTheBoard();

  private:
    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<SimProcess> sim_;
    std::string state_;
    std::string timeline_;
};

void ProgramOnSim::init() {
    dir_ = std::make_unique<TempDir>();
    state_ = dir_->File("board.json");
    timeline_ = dir_->File("timeline.txt");
    const std::string link = dir_->File("com1");
    sim_ = std::make_unique<SimProcess>(std::vector<std::string>{
        "--pty", "--link", link, "--state-file", state_, "--timeline", timeline_, "--quiet"});
    QVERIFY(WaitFor([&] { return zarn::sim::test::Exists(link); }, 10s));
    ::setenv("ZARN_PORT_DIR", dir_->Path().c_str(), 1);
}

void ProgramOnSim::cleanup() {
    ::unsetenv("ZARN_PORT_DIR");
    sim_.reset();
    dir_.reset();
}

void ProgramOnSim::startUpLeavesTheBoardAsTheWindowShows() {
    TfrmMain window;
    window.FormCreate([](int& port, int&) { return port == 1; });
    window.show();

    const bool settled = WaitForState(state_, [](const JsonValue& s) {
        return s["delay1"].Int() == 18000 && s["delay2"].Int() == 24000 &&
               s["wet"].Int() == 4194304;
    });
    const JsonValue s = State(state_);
    QVERIFY2(settled, ReadFile(state_).c_str());

    QCOMPARE(s["error_count"].Int(), 0LL);
    QCOMPARE(s["errors"].array.size(), std::size_t{0});
    QCOMPARE(s["codec_runs"].Int(), 2LL);
    QCOMPARE(s["mute"].boolean, false);

    const std::vector<long long> program = {
        0x20000000, 0x20100100, 0x32040000, 0x80E40000, 0x20F00200, 0x32150808, 0x80E50000,
        0x20F10300, 0x50000000, 0x90000000, 0x90000002, 0x00F00000, 0x20F00400, 0x50000000,
        0x90000001, 0x90000003, 0x00F10000, 0x20F10500, 0x30F00004, 0x30F10005, 0x01000000};
    QCOMPARE(s["program"].array.size(), program.size());
    for (std::size_t i = 0; i < program.size(); ++i) {
        QCOMPARE(static_cast<long long>(s["program"].array[i].number), program[i]);
    }

    // The eleven registers; R15 (reset) clears what came before it, so the
    // ten written after it remain, with codec 0 the interface master.
    const std::map<std::string, long long> common = {{"0", 0x117}, {"1", 0x117}, {"2", 0x1F9},
                                                     {"3", 0x1F9}, {"4", 0x012}, {"5", 0x001},
                                                     {"6", 0x000}, {"8", 0x000}, {"9", 0x001}};
    for (const auto& [codec, r7] : {std::pair{"codec0", 0x046LL}, std::pair{"codec1", 0x006LL}}) {
        const JsonValue& regs = s[codec];
        for (const auto& [reg, value] : common) {
            QVERIFY2(regs.Has(reg), (std::string(codec) + " R" + reg).c_str());
            QCOMPARE(regs[reg].Int(), value);
        }
        QCOMPARE(regs["7"].Int(), r7);
    }

    QCOMPARE(window.lbDel1()->text(), QString("375 ms"));
    QCOMPARE(window.lbDel2()->text(), QString("500 ms"));
    QCOMPARE(window.lbWet()->text(), QString("25 %"));
}

void ProgramOnSim::sweepWritesOnlySweepDelays() {
    TfrmMain window;
    window.FormCreate([](int&, int&) { return true; });
    window.show();
    QVERIFY(WaitForState(state_, [](const JsonValue& s) { return s["wet"].Int() == 4194304; }));
    const std::size_t before = ReadTimeline(timeline_).size();

    QTest::mouseClick(window.btMove(), Qt::LeftButton);
    QCOMPARE(window.btMove()->text(), QString("Stop"));
    // From 100 up to 241, then down again for a while.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return window.FController->Engine().SweepDirection() < 0 &&
                   window.FController->Engine().SweepPos() < 230;
        },
        30000));
    QTest::mouseClick(window.btMove(), Qt::LeftButton);
    QCOMPARE(window.btMove()->text(), QString("Move It !"));

    // Both lines of the last step: the state file may be written between them.
    const int d1 = window.FController->Engine().Delay1();
    const int d2 = window.FController->Engine().Delay2();
    QVERIFY(WaitForState(state_, [&](const JsonValue& s) {
        return s["delay1"].Int() == d1 && s["delay2"].Int() == d2;
    }));

    const std::vector<TimelineEntry> all = ReadTimeline(timeline_);
    int delayWrites = 0;
    int turns = 0;
    long long last1 = -1;
    int dir = 0;
    for (std::size_t i = before; i < all.size(); ++i) {
        const TimelineEntry& e = all[i];
        if (e.kind != "delay1" && e.kind != "delay2") {
            continue;
        }
        ++delayWrites;
        QVERIFY2(e.value >= 9 && e.value <= 246, std::to_string(e.value).c_str());
        if (e.kind == "delay1") {
            QVERIFY(e.value >= 9 && e.value <= 241);
            if (last1 >= 0) {
                const int step = e.value > last1 ? 1 : -1;
                QCOMPARE(std::llabs(e.value - last1), 1LL);  // one sample a tick
                turns += (dir != 0 && step != dir);
                dir = step;
            }
            last1 = e.value;
        }
    }
    QVERIFY2(delayWrites > 100, std::to_string(delayWrites).c_str());
    QVERIFY(turns >= 1);  // from 100 up past 241 and back
    const JsonValue s = State(state_);
    QCOMPARE(s["delay1"].Int() + s["delay2"].Int(), 255LL);
    QCOMPARE(s["error_count"].Int(), 0LL);
}

// Start-up without a port sends nothing; Reset then asks again and, on OK,
// leaves the board exactly as a start-up on the port would.
void ProgramOnSim::cancelledAtStartThenResetSetsTheBoardUp() {
    TfrmMain window;
    int asked = 0;
    window.FormCreate([&](int&, int&) { return ++asked > 1; });
    window.show();
    QCOMPARE(asked, 1);
    QCOMPARE(window.lbStatus()->text(), QString("No port open: press Reset to choose one"));
    QTest::qWait(200);
    QCOMPARE(ReadTimeline(timeline_).size(), std::size_t{0});

    QTest::mouseClick(window.btReset(), Qt::LeftButton);
    QCOMPARE(asked, 2);
    QVERIFY(window.lbStatus()->text().startsWith("COM1 \u00B7 "));
    const bool settled = WaitForState(state_, [](const JsonValue& s) {
        return s["codec_runs"].Int() == 2 && s["delay1"].Int() == 18000 &&
               s["delay2"].Int() == 24000 && s["wet"].Int() == 4194304;
    });
    QVERIFY2(settled, ReadFile(state_).c_str());
    const JsonValue s = State(state_);
    QCOMPARE(s["error_count"].Int(), 0LL);
    QCOMPARE(s["program"].array.size(), std::size_t{21});
    QCOMPARE(s["mute"].boolean, false);
}

// The board keeps its mute when the program closes; the next start shows
// "Mute", so it tells the board so, after the whole start-up stream.
void ProgramOnSim::mutedThenClosedTheNextStartUnmutesTheBoard() {
    {
        TfrmMain window;
        window.FormCreate([](int&, int&) { return true; });
        window.show();
        QTest::mouseClick(window.btMute(), Qt::LeftButton);
        QCOMPARE(window.btMute()->text(), QString("Unmute"));
        QVERIFY2(WaitForState(state_, [](const JsonValue& s) { return s["mute"].boolean; }),
                 ReadFile(state_).c_str());
    }
    TfrmMain window;
    window.FormCreate([](int&, int&) { return true; });
    window.show();
    QCOMPARE(window.btMute()->text(), QString("Mute"));
    const bool settled = WaitForState(state_, [](const JsonValue& s) {
        return s["codec_runs"].Int() == 4 && s["wet"].Int() == 4194304 && !s["mute"].boolean;
    });
    QVERIFY2(settled, ReadFile(state_).c_str());
    QCOMPARE(State(state_)["error_count"].Int(), 0LL);

    // Mute and Unmute still work as before.
    QTest::mouseClick(window.btMute(), Qt::LeftButton);
    QVERIFY(WaitForState(state_, [](const JsonValue& s) { return s["mute"].boolean; }));
}

QTEST_MAIN(ProgramOnSim)
#include "program_on_sim_test.moc"
