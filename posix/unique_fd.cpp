// SPDX-License-Identifier: MIT
#include "posix/unique_fd.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace zarn::posix {

// Keeps one owner per descriptor: a move takes it through Release, which leaves -1 behind, so the
// emptied object's destructor closes nothing.
TUniqueFd::TUniqueFd(TUniqueFd&& other) noexcept : FFd(other.Release()) {}

TUniqueFd& TUniqueFd::operator=(TUniqueFd&& other) noexcept {
    // Without this test a self-move would close the descriptor it keeps.
    if (this != &other) {
        Reset();
        FFd = other.Release();
    }
    return *this;
}

int TUniqueFd::Release() {
    return std::exchange(FFd, -1);
}

void TUniqueFd::Reset() {
    if (FFd >= 0) {
        ::close(std::exchange(FFd, -1));
    }
}

bool WouldBlock(int err) {
#if EWOULDBLOCK != EAGAIN
    return err == EAGAIN || err == EWOULDBLOCK;
#else
    return err == EAGAIN;
#endif
}

}  // namespace zarn::posix
