// SPDX-License-Identifier: MIT
#include "midi/midi_inbox_win.h"

#include <utility>

#include "event_loop/io_watch.h"
#include "midi/midi_message.h"

namespace zarn {
namespace {

// Room kept for what comes between two wake-ups, so that the callback
// seldom allocates.
constexpr std::size_t kQueueReserve = 1024;

}  // namespace

TMidiInbox::TMidiInbox(std::function<void(const std::string&)> onBatch)
    : FEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)), FOnBatch(std::move(onBatch)) {
    FQueued.reserve(kQueueReserve);
    FWatch = std::make_unique<TIoWatch>(reinterpret_cast<std::intptr_t>(FEvent.get()),
                                        TIoWatch::TReady::Signalled, [this] { Deliver(); });
}

TMidiInbox::~TMidiInbox() = default;

void TMidiInbox::Post(std::uint32_t packed) {
    AcquireSRWLockExclusive(&FLock);
    FQueued.push_back(packed);
    ReleaseSRWLockExclusive(&FLock);
    SetEvent(FEvent.get());
}

void TMidiInbox::Clear() {
    TakeAll();
}

void CALLBACK TMidiInbox::InputCallback(HMIDIIN /*input*/, UINT message, DWORD_PTR instance,
                                        DWORD_PTR param1, DWORD_PTR /*param2*/) {
    // MIM_LONGDATA (SysEx) never comes: no buffers are given; MIM_ERROR is
    // a message the driver could not make sense of.
    if (message == MIM_DATA) {
        reinterpret_cast<TMidiInbox*>(instance)->Post(static_cast<std::uint32_t>(param1));
    }
}

std::vector<std::uint32_t> TMidiInbox::TakeAll() {
    std::vector<std::uint32_t> taken;
    taken.reserve(kQueueReserve);
    AcquireSRWLockExclusive(&FLock);
    taken.swap(FQueued);
    ReleaseSRWLockExclusive(&FLock);
    return taken;
}

void TMidiInbox::Deliver() {
    std::string bytes;
    for (const std::uint32_t packed : TakeAll()) {
        bytes += ShortMessageBytes(packed);
    }
    if (!bytes.empty() && FOnBatch) {
        FOnBatch(bytes);
    }
}

}  // namespace zarn
