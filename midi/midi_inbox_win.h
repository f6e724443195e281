// SPDX-License-Identifier: MIT
// Between a WinMM input's callback, on a thread of WinMM's where little may
// be called, and the GUI thread: the callback appends the packed message to
// a queue under a lock and signals an event; the message loop, which waits
// on that event (io_watch.h), hands everything queued since its last
// wake-up on as one batch of bytes.
#pragma once

#include <windows.h>
// After windows.h:
#include <mmsystem.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zarn {

class TIoWatch;

class TMidiInbox {
  public:
    // `onBatch` runs on the loop with the bytes of every message queued
    // since the last time (running status spelled out: whole messages).
    explicit TMidiInbox(std::function<void(const std::string& bytes)> onBatch);
    ~TMidiInbox();
    TMidiInbox(const TMidiInbox&) = delete;
    TMidiInbox& operator=(const TMidiInbox&) = delete;

    // From any thread: queues one packed short message and wakes the loop.
    void Post(std::uint32_t packed);
    // Drops what is queued and not yet handed on (the last device's).
    void Clear();

    // For midiInOpen with CALLBACK_FUNCTION and the inbox as the instance.
    static void CALLBACK InputCallback(HMIDIIN input, UINT message, DWORD_PTR instance,
                                       DWORD_PTR param1, DWORD_PTR param2);

  private:
    std::vector<std::uint32_t> TakeAll();
    void Deliver();

    struct THandleCloser {
        void operator()(HANDLE h) const { CloseHandle(h); }
    };

    SRWLOCK FLock = SRWLOCK_INIT;
    std::vector<std::uint32_t> FQueued;
    // Auto-reset: each wake-up takes all there is.
    std::unique_ptr<void, THandleCloser> FEvent;
    std::function<void(const std::string&)> FOnBatch;
    std::unique_ptr<TIoWatch> FWatch;
};

}  // namespace zarn
