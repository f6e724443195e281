// SPDX-License-Identifier: MIT
// A file descriptor closed once, whatever way its owner goes, and the errno
// test that non-blocking descriptors share. Unix only.
#pragma once

namespace zarn::posix {

class TUniqueFd {
  public:
    TUniqueFd() = default;
    explicit TUniqueFd(int fd) : FFd(fd) {}
    ~TUniqueFd() { Reset(); }
    TUniqueFd(TUniqueFd&& other) noexcept;
    TUniqueFd& operator=(TUniqueFd&& other) noexcept;
    TUniqueFd(const TUniqueFd&) = delete;
    TUniqueFd& operator=(const TUniqueFd&) = delete;

    int Get() const { return FFd; }
    bool Valid() const { return FFd >= 0; }
    // Hands the descriptor on: it is no longer closed here.
    int Release();
    // Closes the descriptor held, if any.
    void Reset();

  private:
    int FFd = -1;
};

// EAGAIN or EWOULDBLOCK (the same on Linux, not everywhere): no fault, the
// descriptor has nothing or no room right now.
bool WouldBlock(int err);

}  // namespace zarn::posix
