// SPDX-License-Identifier: MIT
// Slider changes against the line's speed: the window's account of the line
// (TWireClock), and a burst of moves that must neither pile up behind the line
// nor lose the last position.
#include <QElapsedTimer>
#include <QLabel>
#include <QSlider>
#include <QTest>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "app/delay_engine.h"
#include "app/qt/delay_demo.h"
#include "app/wire_clock.h"
#include "board/fpga_com_base.h"
#include "tests/app/app_test_util.h"
#include "tests/support/pty_pair.h"
#include "tests/support/startup_writes.h"

using namespace zarn;
using namespace zarn::test;
using namespace std::chrono_literals;

namespace {

// 48 bytes at 11,520 bytes per second.
constexpr auto kUpdateWire = std::chrono::microseconds(4167);
// Longer than the start-up stream's 132 ms on the line.
constexpr int kStartupDrainMs = 300;
constexpr int kFlushWaitMs = 5000;
constexpr int kQuietMs = 100;
// Past the start-up stream's time on the line: the link is idle again.
struct Started : StartedWindow {
    Started() : StartedWindow({}, kStartupDrainMs) {}
};

struct Moved {
    int position;
    std::uint32_t delay1;  // what the engine made of it
};

// Which of the moves each UpdateDelays in `writes` carries, in order; -1 for
// one that matches none.
std::vector<int> SentPositions(const Writes& writes, const std::vector<Moved>& moves) {
    std::vector<int> out;
    for (std::size_t at = 0; at + wire::kUpdateDelaysWrites <= writes.size();
         at += wire::kUpdateDelaysWrites) {
        const Writes one(
            writes.begin() + static_cast<std::ptrdiff_t>(at),
            writes.begin() + static_cast<std::ptrdiff_t>(at + wire::kUpdateDelaysWrites));
        int found = -1;
        for (const Moved& m : moves) {
            if (FirstDifference(one, wire::UpdateDelays(m.delay1, kStartDelay2, kStartWet))
                    .isEmpty()) {
                found = m.position;
                break;
            }
        }
        out.push_back(found);
    }
    return out;
}

}  // namespace

class SliderPacingTest : public QObject {
    Q_OBJECT

  private slots:
    void wireClock_data();
    void wireClock();
    void spacedMovesEachSendAtOnce();
    void burstSendsFirstAndLatestOnly();
};

void SliderPacingTest::wireClock_data() {
    QTest::addColumn<int>("gapUs");       // idle time between the two hand-overs
    QTest::addColumn<int>("secondAtUs");  // when the second goes onto the line
    QTest::addColumn<int>("idleAtUs");
    // 48 bytes take 4,166.7 us at 115,200 baud: back to back, the second waits.
    QTest::newRow("back to back") << 0 << 4166 << 8333;
    QTest::newRow("while the first is on the line") << 1000 << 4166 << 8333;
    QTest::newRow("after the line went idle") << 10000 << 10000 << 14166;
}

void SliderPacingTest::wireClock() {
    QFETCH(int, gapUs);
    QFETCH(int, secondAtUs);
    QFETCH(int, idleAtUs);
    using C = TWireClock::Clock;
    const C::time_point t0 = C::now();
    auto us = [&](C::time_point t) {
        return static_cast<int>(
            std::chrono::duration_cast<std::chrono::microseconds>(t - t0).count());
    };
    TWireClock clock(LinkBaudRate);
    QCOMPARE(us(clock.Queue(48, t0)), 0);
    QCOMPARE(us(clock.Queue(48, t0 + std::chrono::microseconds(gapUs))), secondAtUs);
    QCOMPARE(us(clock.IdleAt()), idleAtUs);
    // Nothing handed over: only asks when the line would take it.
    QCOMPARE(us(clock.Queue(0, t0)), idleAtUs);
    QCOMPARE(us(clock.IdleAt()), idleAtUs);
}

// While the line has room every move goes out at once, write for write.
void SliderPacingTest::spacedMovesEachSendAtOnce() {
    Started s;
    for (int p : {100, 200, 300, 400, 500}) {
        const std::size_t before = s.log.writes.size();
        s.window.tbDelay1()->setValue(p);
        const auto delay1 = static_cast<std::uint32_t>(s.window.FController->Engine().Delay1());
        const QString diff = FirstDifference(Slice(s.log.writes, before),
                                             wire::UpdateDelays(delay1, kStartDelay2, kStartWet));
        QVERIFY2(diff.isEmpty(), qPrintable(QStringLiteral("position %1: %2").arg(p).arg(diff)));
        // Longer than one UpdateDelays on the line, also on a slow machine.
        QTest::qWait(20);
    }
    const std::string all = s.log.Joined();
    QCOMPARE(ToHex(s.com1.ReadExactly(all.size())), ToHex(all));
}

// A burst faster than the line: the first moves go at once, the ones passed
// over are never sent, and the last one follows as soon as the line takes it.
void SliderPacingTest::burstSendsFirstAndLatestOnly() {
    Started s;
    std::vector<Moved> moves;
    QElapsedTimer burst;
    burst.start();
    for (int p = 10; p <= 500; p += 10) {
        s.window.tbDelay1()->setValue(p);
        moves.push_back({p, static_cast<std::uint32_t>(s.window.FController->Engine().Delay1())});
    }
    const auto took = std::chrono::milliseconds(burst.elapsed() + 1);
    QCOMPARE(s.window.lbDel1()->text(), QStringLiteral("500 ms"));
    const std::size_t atOnce = s.log.writes.size() / wire::kUpdateDelaysWrites;
    QCOMPARE(s.log.writes.size() % wire::kUpdateDelaysWrites, std::size_t{0});
    QVERIFY(atOnce >= 1);
    // One on the line, one waiting, and one more for each UpdateDelays the line
    // could have carried while the burst ran.
    const auto carried = static_cast<std::size_t>(took / kUpdateWire);
    QVERIFY2(atOnce <= 2 + carried,
             qPrintable(QStringLiteral("%1 at once in %2 ms").arg(atOnce).arg(took.count())));

    QTRY_VERIFY_WITH_TIMEOUT(!SentPositions(s.log.writes, moves).empty() &&
                                 SentPositions(s.log.writes, moves).back() == 500,
                             kFlushWaitMs);
    QTest::qWait(kQuietMs);
    const std::vector<int> sent = SentPositions(s.log.writes, moves);
    QCOMPARE(sent.front(), 10);
    QCOMPARE(sent.back(), 500);
    for (std::size_t i = 1; i < sent.size(); ++i) {
        QVERIFY2(sent[i] > sent[i - 1], "positions go out in the order moved, each once");
    }
    QVERIFY2(sent.size() <= atOnce + 1,
             qPrintable(QStringLiteral("%1 sent for %2 moves").arg(sent.size()).arg(moves.size())));
    const std::string all = s.log.Joined();
    QCOMPARE(ToHex(s.com1.ReadExactly(all.size())), ToHex(all));
}

QTEST_MAIN(SliderPacingTest)
#include "slider_pacing_test.moc"
