// SPDX-License-Identifier: MIT
// What the link harness needs of the system: one clock that the simulator's
// timeline shares, the process's own CPU time and memory, and child processes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace zarn::bench {

// CLOCK_MONOTONIC in microseconds: zarn-board-sim --timeline-monotonic writes
// the same clock.
double MonotonicUs();

// User + system CPU time of this process so far, in microseconds.
double ProcessCpuUs();
// Largest resident set of this process so far (ru_maxrss), in KiB.
long PeakRssKb();
// A "Vm...:" line of /proc/self/status in KiB, -1 when absent.
long StatusKb(const char* field);
// The same of another process, /proc/PID/status.
long ProcStatusKb(pid_t pid, const char* field);

// Starts `args[0]` with `args`; each "NAME=value" of `env` replaces that
// variable. The child's standard input, output and error are `in`, `out` and
// `err` (a descriptor left -1 stays the parent's). -1 on failure.
pid_t SpawnWith(const std::vector<std::string>& args, const std::vector<std::string>& env, int in,
                int out, int err);
// SpawnWith, reading /dev/null, stdout and stderr to `logPath` (appended).
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& logPath);
// Waits for the exit; kills the process when `timeout` passes. True with the
// exit code when it exited by itself.
bool WaitExit(pid_t pid, std::chrono::milliseconds timeout, int& exitCode);
void SendSignal(pid_t pid, int sig);

bool PathExists(const std::string& path);
// A fresh folder under $TMPDIR (or /tmp); empty on failure.
std::string MakeTempDir(const std::string& prefix);
void RemoveTree(const std::string& path);
// Renames `from` to `to`, replacing `to` and making its parent folders.
bool MoveTree(const std::string& from, const std::string& to);
// The running executable's path.
std::string SelfExe();

}  // namespace zarn::bench
