// SPDX-License-Identifier: MIT
// What the control-channel harness needs of the system beyond the link
// harness's: a child on pipes, another process's descriptors, and a
// client's socket to the channel.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "posix/write_all.h"  // WriteAll, for the pipes and the socket

namespace zarn::bench {

// A line-oriented pipe pair to a child: its standard input and output.
struct PipedChild {
    pid_t pid = -1;
    int in = -1;   // we write the child's orders here
    int out = -1;  // and read its answers here
};

// Starts `args[0]` with `args`; each "NAME=value" of `env` replaces that
// variable. Standard error goes to `logPath`. pid -1 on failure.
PipedChild SpawnPiped(const std::vector<std::string>& args, const std::vector<std::string>& env,
                      const std::string& logPath);
void ClosePipes(PipedChild& child);

// Reads one line ('\n' dropped) from `fd`, keeping what came after it in
// `pending`. False at the end of the stream, on an error or after `timeout`.
bool ReadLine(int fd, std::string& pending, std::string& line, std::chrono::milliseconds timeout);

// Open descriptors of `pid` (entries of /proc/PID/fd), -1 when unreadable.
long FdCount(pid_t pid);

// A connected Unix stream socket to `path`, blocking; -1 on failure.
int ConnectUnix(const std::string& path);
void SetNonBlocking(int fd);
void CloseFd(int fd);

// One poll round on a client socket: waits up to `timeoutMs` for it to be
// readable or (with `wantWrite`) writable.
struct Ready {
    bool read = false;
    bool write = false;
    bool hangup = false;
};
Ready PollSocket(int fd, bool wantWrite, int timeoutMs);
// Non-blocking I/O: bytes moved, 0 when it would block, -1 on an error or the end.
long ReadSome(int fd, std::string& appendTo);
long WriteSome(int fd, const char* data, std::size_t size);

}  // namespace zarn::bench
