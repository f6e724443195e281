// SPDX-License-Identifier: MIT
// The timers on QTimers of the creating thread's event loop. Repeating timers
// whose intervals divide one another share one QTimer, a beat at the shortest
// interval on which each fires every n-th time: the window's 10 ms tick and
// the port's 20 ms poll wake the loop 100 times a second, not 150.
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <numeric>
#include <utility>
#include <vector>

#include "event_loop/poll_timer.h"

namespace zarn {
namespace {

struct TBeatMember {
    int intervalMs = 0;
    std::function<void()> onTick;
    std::uint64_t id = 0;  // tells a member from a later one at the same address
    int every = 1;         // beats from one tick to the next
    int count = 0;         // beats since the last tick
};

class TBeat {
  public:
    // The beat of this thread that an interval fits, or a new one.
    static std::shared_ptr<TBeat> For(int intervalMs);

    explicit TBeat(int intervalMs);
    TBeat(const TBeat&) = delete;
    TBeat& operator=(const TBeat&) = delete;

    void Join(TBeatMember& member);
    void Leave(TBeatMember& member);
    bool IsActive() const { return FTimer.isActive(); }

  private:
    bool Fits(int intervalMs) const;
    void Retime(int intervalMs);
    void Fire();

    QTimer FTimer;
    std::vector<TBeatMember*> FMembers;
    std::weak_ptr<TBeat> FSelf;
};

thread_local std::vector<std::weak_ptr<TBeat>> tBeats;
thread_local std::uint64_t tLastMemberId = 0;

std::shared_ptr<TBeat> TBeat::For(int intervalMs) {
    std::erase_if(tBeats, [](const std::weak_ptr<TBeat>& b) { return b.expired(); });
    for (const std::weak_ptr<TBeat>& weak : tBeats) {
        std::shared_ptr<TBeat> beat = weak.lock();
        if (beat->Fits(intervalMs)) {
            return beat;
        }
    }
    auto beat = std::make_shared<TBeat>(intervalMs);
    beat->FSelf = beat;
    tBeats.push_back(beat);
    return beat;
}

TBeat::TBeat(int intervalMs) {
    // A coarse timer may stretch 20 ms by up to 5 %; the poll keeps its pace.
    FTimer.setTimerType(Qt::PreciseTimer);
    FTimer.setInterval(intervalMs);
    QObject::connect(&FTimer, &QTimer::timeout, &FTimer, [this] { Fire(); });
    FTimer.start();
}

bool TBeat::Fits(int intervalMs) const {
    const int beat = FTimer.interval();
    return intervalMs > 0 && beat > 0 && (intervalMs % beat == 0 || beat % intervalMs == 0);
}

void TBeat::Join(TBeatMember& member) {
    if (member.intervalMs > 0 && member.intervalMs < FTimer.interval()) {
        Retime(member.intervalMs);
    }
    const int beat = FTimer.interval();
    member.id = ++tLastMemberId;
    member.every = beat > 0 ? member.intervalMs / beat : 1;
    member.count = 0;
    FMembers.push_back(&member);
    if (!FTimer.isActive()) {
        FTimer.start();  // the beat had lost its last member in a tick that still runs
    }
}

void TBeat::Leave(TBeatMember& member) {
    std::erase(FMembers, &member);
    if (FMembers.empty()) {
        FTimer.stop();
        return;
    }
    // The shortest one gone, the others need not wake the loop that often.
    int common = 0;
    for (const TBeatMember* m : FMembers) {
        common = std::gcd(common, m->intervalMs);
    }
    if (common > FTimer.interval()) {
        Retime(common);
    }
}

void TBeat::Retime(int intervalMs) {
    const int was = FTimer.interval();
    for (TBeatMember* m : FMembers) {
        m->every = m->intervalMs / intervalMs;
        m->count = std::min(m->count * was / intervalMs, m->every - 1);
    }
    FTimer.setInterval(intervalMs);  // restarts it
}

void TBeat::Fire() {
    // A tick may make or destroy timers, this beat's too: the due ones are
    // taken first, one that went away meanwhile is skipped, and the beat
    // lives until the last has run.
    const std::shared_ptr<TBeat> keep = FSelf.lock();
    std::vector<std::pair<TBeatMember*, std::uint64_t>> due;
    for (TBeatMember* m : FMembers) {
        if (++m->count >= m->every) {
            m->count = 0;
            due.emplace_back(m, m->id);
        }
    }
    for (const auto& [m, id] : due) {
        const bool here = std::find(FMembers.begin(), FMembers.end(), m) != FMembers.end();
        if (here && m->id == id && m->onTick) {
            m->onTick();
        }
    }
}

}  // namespace

struct TPollTimer::Impl {
    TBeatMember member;
    std::shared_ptr<TBeat> beat;
};

TPollTimer::TPollTimer(int intervalMs, std::function<void()> onTick) : d(std::make_unique<Impl>()) {
    d->member.intervalMs = intervalMs;
    d->member.onTick = std::move(onTick);
    d->beat = TBeat::For(intervalMs);
    d->beat->Join(d->member);
}

TPollTimer::~TPollTimer() {
    d->beat->Leave(d->member);
}

int TPollTimer::Interval() const {
    return d->member.intervalMs;
}

bool TPollTimer::IsActive() const {
    return d->beat->IsActive();
}

struct TOneShotTimer::Impl {
    QTimer timer;
};

TOneShotTimer::TOneShotTimer(std::function<void()> onFire) : d(std::make_unique<Impl>()) {
    d->timer.setSingleShot(true);
    d->timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&d->timer, &QTimer::timeout, &d->timer, [fire = std::move(onFire)] {
        if (fire) {
            fire();
        }
    });
}

TOneShotTimer::~TOneShotTimer() = default;

void TOneShotTimer::Start(int delayMs) {
    d->timer.start(delayMs);
}

void TOneShotTimer::Stop() {
    d->timer.stop();
}

bool TOneShotTimer::IsActive() const {
    return d->timer.isActive();
}

}  // namespace zarn
