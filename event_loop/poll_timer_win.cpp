// SPDX-License-Identifier: MIT
// The timers on the GUI thread's message loop (poll_timer_win.h). All of them
// share one waitable timer, armed for the earliest due tick. A repeating timer
// keeps its period on average: its next tick is due one interval after the
// last due time, not one interval after the late moment it ran.
#include "event_loop/poll_timer_win.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <ratio>
#include <utility>
#include <vector>

#include "event_loop/io_watch_win.h"
#include "event_loop/poll_timer.h"
#include "winapi/system_library_win.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace zarn {
namespace {

using Clock = std::chrono::steady_clock;
using FileTimeUnits = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;

// A tick later than this (a handler that blocked, a suspended machine) is not
// caught up: the timer starts afresh instead of firing a burst.
constexpr std::chrono::milliseconds kMaxCatchUp{50};
// For loops that are not ours (a window being moved or sized, a system menu):
// their WM_TIMER runs what is due, at SetTimer's coarse pace.
constexpr UINT kBackupTimerMs = USER_TIMER_MINIMUM;
constexpr UINT_PTR kBackupTimerId = 1;
// Asked of timeBeginPeriod where no high-resolution waitable timer exists.
constexpr UINT kFallbackPeriodMs = 1;
constexpr UINT kTimerNoError = 0;  // TIMERR_NOERROR
// MsgWaitForMultipleObjectsEx keeps one of MAXIMUM_WAIT_OBJECTS for messages.
constexpr std::size_t kMaxWaitHandles = MAXIMUM_WAIT_OBJECTS - 1;
// timeBeginPeriod and timeEndPeriod. winmm is no KnownDLL: it is loaded from
// System32 only, and only where it is needed.
using TimePeriodFn = UINT(WINAPI*)(UINT);

struct TimerEntry {
    std::chrono::milliseconds interval{0};
    std::function<void()> onTick;
    Clock::time_point due{};
    bool active = false;
    bool repeat = false;
};

struct HandleCloser {
    void operator()(HANDLE h) const {
        if (h != nullptr) {
            CloseHandle(h);
        }
    }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

LRESULT CALLBACK BackupWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_TIMER && wp == kBackupTimerId) {
        win::RunDueTimers();
        // A loop that is not ours waits without being alertable and on no
        // handle: run the channel's completed I/O and signalled watches here.
        SleepEx(0, TRUE);
        win::RunSignalledWatches();
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// Every timer of the GUI thread (there is one).
class TimerHub {
  public:
    static TimerHub& Get() {
        static TimerHub hub;
        return hub;
    }

    TimerHub(const TimerHub&) = delete;
    TimerHub& operator=(const TimerHub&) = delete;

    void Add(TimerEntry* e) {
        timers_.push_back(e);
        EnsureBackup();
    }
    void Remove(TimerEntry* e) { std::erase(timers_, e); }

    void RunDue() {
        const Clock::time_point now = Clock::now();
        // A handler may start, stop, make or destroy timers: work on a copy and
        // skip any that went away meanwhile.
        const std::vector<TimerEntry*> snapshot = timers_;
        for (TimerEntry* e : snapshot) {
            if (std::find(timers_.begin(), timers_.end(), e) == timers_.end() || !e->active ||
                e->due > now) {
                continue;
            }
            if (e->repeat) {
                e->due += e->interval;
                if (now - e->due > kMaxCatchUp) {
                    e->due = now + e->interval;
                }
            } else {
                e->active = false;
            }
            if (e->onTick) {
                e->onTick();
            }
        }
    }

    // Arms the waitable timer for the earliest due tick; returns the wait in
    // milliseconds, INFINITE when no timer is active.
    DWORD Arm() {
        Clock::time_point earliest = Clock::time_point::max();
        for (const TimerEntry* e : timers_) {
            if (e->active) {
                earliest = std::min(earliest, e->due);
            }
        }
        if (earliest == Clock::time_point::max()) {
            if (waitable_) {
                CancelWaitableTimer(waitable_.get());
            }
            return INFINITE;
        }
        const auto wait = std::max(Clock::duration::zero(), earliest - Clock::now());
        if (waitable_) {
            LARGE_INTEGER due{};
            // Negative: relative to now.
            due.QuadPart =
                -std::max<std::int64_t>(std::chrono::ceil<FileTimeUnits>(wait).count(), 1);
            SetWaitableTimer(waitable_.get(), &due, 0, nullptr, nullptr, FALSE);
        }
        return static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
    }

    HANDLE Waitable() const { return waitable_.get(); }
    bool HighResolution() const { return highResolution_; }

  private:
    TimerHub() {
        waitable_.reset(CreateWaitableTimerExW(
            nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS));
        highResolution_ = waitable_ != nullptr;
        if (!waitable_) {
            // Before Windows 10 1803 a waitable timer is as coarse as the
            // system's timer resolution: ask for 1 ms.
            winmm_ = std::make_unique<win::TSystemLibrary>(L"winmm.dll");
            const auto begin = winmm_->Function<TimePeriodFn>("timeBeginPeriod");
            timeEndPeriod_ = winmm_->Function<TimePeriodFn>("timeEndPeriod");
            periodRaised_ = begin != nullptr && timeEndPeriod_ != nullptr &&
                            begin(kFallbackPeriodMs) == kTimerNoError;
            waitable_.reset(CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS));
        }
    }

    ~TimerHub() {
        if (backup_ != nullptr) {
            DestroyWindow(backup_);
        }
        if (periodRaised_) {
            timeEndPeriod_(kFallbackPeriodMs);
        }
    }

    void EnsureBackup() {
        if (backup_ != nullptr) {
            return;
        }
        const HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSW wc{};
        wc.lpfnWndProc = BackupWindowProc;
        wc.hInstance = instance;
        wc.lpszClassName = L"ZarnTimerWindow";
        RegisterClassW(&wc);
        backup_ = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  instance, nullptr);
        if (backup_ != nullptr) {
            SetTimer(backup_, kBackupTimerId, kBackupTimerMs, nullptr);
        }
    }

    std::vector<TimerEntry*> timers_;
    UniqueHandle waitable_;
    bool highResolution_ = false;
    std::unique_ptr<win::TSystemLibrary> winmm_;
    TimePeriodFn timeEndPeriod_ = nullptr;
    bool periodRaised_ = false;
    HWND backup_ = nullptr;
};

}  // namespace

namespace win {

void RunDueTimers() {
    TimerHub::Get().RunDue();
}

bool HighResolutionTimer() {
    return TimerHub::Get().HighResolution();
}

int RunMessageLoop(const MessageFilter& filter, const std::function<bool()>& stop) {
    TimerHub& hub = TimerHub::Get();
    std::vector<HANDLE> handles;
    for (;;) {
        hub.RunDue();
        if (stop && stop()) {
            return 0;
        }
        const DWORD waitMs = hub.Arm();
        handles.clear();
        HANDLE waitable = hub.Waitable();
        if (waitable != nullptr) {
            handles.push_back(waitable);
        }
        const std::size_t firstWatch = handles.size();
        win::CollectWatchedHandles(handles, kMaxWaitHandles);
        // Alertable: the control channel's completion routines run in here.
        const DWORD woke = MsgWaitForMultipleObjectsEx(
            static_cast<DWORD>(handles.size()), handles.empty() ? nullptr : handles.data(),
            waitable != nullptr ? INFINITE : waitMs, QS_ALLINPUT,
            MWMO_INPUTAVAILABLE | MWMO_ALERTABLE);
        if (woke >= WAIT_OBJECT_0 + firstWatch && woke < WAIT_OBJECT_0 + handles.size()) {
            win::RunWatch(handles[woke - WAIT_OBJECT_0]);
        }
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                const int code = static_cast<int>(msg.wParam);
                if (stop) {
                    PostQuitMessage(code);
                }
                return code;
            }
            if (!filter || !filter(msg)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            // A stream of messages must not hold the ticks back.
            hub.RunDue();
            if (stop && stop()) {
                return 0;
            }
        }
    }
}

}  // namespace win

struct TPollTimer::Impl {
    TimerEntry entry;
};

TPollTimer::TPollTimer(int intervalMs, std::function<void()> onTick) : d(std::make_unique<Impl>()) {
    d->entry.interval = std::chrono::milliseconds(intervalMs);
    d->entry.onTick = std::move(onTick);
    d->entry.repeat = true;
    d->entry.active = true;
    d->entry.due = Clock::now() + d->entry.interval;
    TimerHub::Get().Add(&d->entry);
}

TPollTimer::~TPollTimer() {
    TimerHub::Get().Remove(&d->entry);
}

int TPollTimer::Interval() const {
    return static_cast<int>(d->entry.interval.count());
}

bool TPollTimer::IsActive() const {
    return d->entry.active;
}

struct TOneShotTimer::Impl {
    TimerEntry entry;
};

TOneShotTimer::TOneShotTimer(std::function<void()> onFire) : d(std::make_unique<Impl>()) {
    d->entry.onTick = std::move(onFire);
    TimerHub::Get().Add(&d->entry);
}

TOneShotTimer::~TOneShotTimer() {
    TimerHub::Get().Remove(&d->entry);
}

void TOneShotTimer::Start(int delayMs) {
    d->entry.due = Clock::now() + std::chrono::milliseconds(delayMs);
    d->entry.active = true;
}

void TOneShotTimer::Stop() {
    d->entry.active = false;
}

bool TOneShotTimer::IsActive() const {
    return d->entry.active;
}

}  // namespace zarn
