// SPDX-License-Identifier: MIT
// Runs the zarn-board-sim executable from tests: to completion, or in the
// background for the pseudo-terminal tests. Output goes to files in a private
// temporary folder, so no pipe can fill up.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zarn::sim::test {

using namespace std::chrono_literals;

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

std::string ReadFile(const std::string& path);  // empty if unreadable
// Everything written to `f` (a std::tmpfile()), which it then closes.
std::string TakeTempFile(std::FILE* f);
void WriteFile(const std::string& path, const std::string& data);
bool Exists(const std::string& path);
std::vector<std::string> Lines(const std::string& text);  // lstat: a dangling link exists too
// Polls `ready` until it holds or the timeout passes.
bool WaitFor(const std::function<bool()>& ready, std::chrono::milliseconds timeout);

// The terminal side as the program uses it: opened, written, closed.
void WriteToPort(const std::string& path, const std::string& bytes);

struct ProcessResult {
    bool exited = false;  // normally, with exitCode
    int exitCode = -1;
    bool timedOut = false;
    long maxRssKb = 0;  // the most memory it held (0 when killed on a timeout)
    std::string out;
    std::string err;
};

// Another program, looked for on PATH.
struct Program {
    std::string name;
};

// A file to be the simulator's standard input itself (not a copy of it).
struct StdinFile {
    std::string path;
};

class SimProcess {
  public:
    // Starts the simulator with `args`; stdin from `stdin_data`.
    SimProcess(const std::vector<std::string>& args, const std::string& stdin_data = "");
    SimProcess(const std::vector<std::string>& args, const StdinFile& stdin_file);
    SimProcess(const Program& program, const std::vector<std::string>& args);
    ~SimProcess();  // kills it if still running
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    pid_t Pid() const { return pid_; }
    bool Running();
    void Signal(int sig);
    // SIGSTOP, and back once it has stopped: a signal only asks, and a
    // simulator that is scheduled late reads on meanwhile (up to a second of
    // the line at once). False when it never stopped.
    bool Stop(std::chrono::milliseconds timeout = 60s);
    // Waits for the exit; on timeout kills it (timedOut).
    ProcessResult Wait(std::chrono::milliseconds timeout = 60s);
    std::string Out() const { return ReadFile(dir_.File("stdout")); }
    std::string Err() const { return ReadFile(dir_.File("stderr")); }

  private:
    void Spawn(const std::string& program, bool on_path, const std::vector<std::string>& args,
               const std::string& stdin_path);

    TempDir dir_;
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    struct rusage usage_ {};
};

// Exited with `exit_code`, printing nothing but one "zarn-board-sim: ..." line
// of printable text on stderr.
::testing::AssertionResult RefusedWithOneLine(const ProcessResult& r, int exit_code);

// Runs to the end and returns what it printed.
ProcessResult RunSim(const std::vector<std::string>& args, const std::string& stdin_data = "",
                     std::chrono::milliseconds timeout = 60s);
ProcessResult RunSim(const std::vector<std::string>& args, const StdinFile& stdin_file);

}  // namespace zarn::sim::test
