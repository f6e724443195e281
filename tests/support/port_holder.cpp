// SPDX-License-Identifier: MIT
#include "tests/support/port_holder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

// Spawns a helper program with pipes on its standard input and output, and reads its one-line
// answer before the constructor returns. Closing the input pipe tells the helper to let go;
// Release does so and then reaps it, and both Kill and the destructor end in Release. Members set
// to -1 mark what is already gone, so a second Release does nothing and returns no status.
extern char** environ;

namespace zarn::test {
namespace {

// Only a holder that never answers waits this long.
constexpr int kHolderPatienceMs = 10000;

}  // namespace

PortHolder::PortHolder(const std::string& mode, const std::string& target) {
    int in[2];
    int out[2];
    // Close-on-exec keeps the parent's pipe ends out of the child, which would otherwise hold its
    // own input open; the dup2 copies lose the flag and survive.
    if (::pipe2(in, O_CLOEXEC) != 0) {
        return;
    }
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::string path = ZARN_PORT_HOLDER;
    std::string m = mode;
    std::string t = target;
    char* argv[] = {path.data(), m.data(), t.data(), nullptr};
    if (::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ) != 0) {
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
    answer_ = ReadAnswer();
}

PortHolder::~PortHolder() {
    Release();
}

void PortHolder::Kill() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
    }
    Release();
}

bool PortHolder::Alive() const {
    return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0;
}

std::optional<int> PortHolder::Release() {
    // Must come before waitpid: the holder runs until its input closes.
    if (toChild_ >= 0) {
        ::close(toChild_);
        toChild_ = -1;
    }
    if (fromChild_ >= 0) {
        ::close(fromChild_);
        fromChild_ = -1;
    }
    std::optional<int> status;
    if (pid_ > 0) {
        int s = 0;
        pid_t got;
        do {
            got = ::waitpid(pid_, &s, 0);
        } while (got < 0 && errno == EINTR);
        // A child ended by a signal, as after Kill, leaves the status empty.
        if (got == pid_ && WIFEXITED(s)) {
            status = WEXITSTATUS(s);
        }
        pid_ = -1;
    }
    return status;
}

std::string PortHolder::ReadAnswer() {
    std::string line;
    while (fromChild_ >= 0) {
        pollfd p{fromChild_, POLLIN, 0};
        // The limit applies to each byte, not the whole line.
        if (::poll(&p, 1, kHolderPatienceMs) <= 0) {
            break;
        }
        char c;
        if (::read(fromChild_, &c, 1) != 1 || c == '\n') {
            break;
        }
        line.push_back(c);
    }
    return line;
}

}  // namespace zarn::test
