// SPDX-License-Identifier: MIT
#include "tests/sim/sim_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// Starts a child process with its standard streams tied to files in a private temporary folder,
// polls it until it exits, and turns the exit status and those files into a ProcessResult. Spawn
// sets pid_; after that Running collects the child and fills status_ and usage_, while Wait and
// the destructor collect it themselves when they have to kill it. The reaped_ flag records that
// this has happened and keeps later calls off a pid that may belong to another process. The file
// helpers and WaitFor serve the tests as well as SimProcess.
extern char** environ;

namespace zarn::sim::test {

namespace {

constexpr auto kPollStep = 10ms;

}  // namespace

TempDir::TempDir() {
    // mkdtemp replaces the XXXXXX in place, so it needs this writable string, which holds the real
    // folder name afterwards.
    std::string tmpl = (std::filesystem::temp_directory_path() / "zarn-sim-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    }
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form reports a failed removal through ec; an exception leaving a destructor
    // would end the test program.
    std::filesystem::remove_all(path_, ec);
}

std::string TakeTempFile(std::FILE* f) {
    // The writer left the position at the end, where the first fread would find nothing.
    std::rewind(f);
    std::string text;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        text.append(buf, n);
    }
    std::fclose(f);
    return text;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

// A last line without a newline still counts, and a closing newline adds no empty line: "a\nb" and
// "a\nb\n" both give two lines, empty text gives none.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool WaitFor(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the deadline, so even a zero timeout gets one check, and the
    // last sleep is followed by another check before giving up.
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(kPollStep);
    }
    return true;
}

void WriteToPort(const std::string& path, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    // ASSERT_GE returns from this function only; the caller goes on after a failure.
    ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A terminal may take only part of the data: if 60 of 100 bytes go out, the next write
        // starts at byte 60 with 40 left.
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        ASSERT_GT(n, 0) << std::strerror(errno);
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

SimProcess::SimProcess(const std::vector<std::string>& args, const std::string& stdin_data) {
    WriteFile(dir_.File("stdin"), stdin_data);
    Spawn(ZARN_SIM_EXE, false, args, dir_.File("stdin"));
}

SimProcess::SimProcess(const std::vector<std::string>& args, const StdinFile& stdin_file) {
    Spawn(ZARN_SIM_EXE, false, args, stdin_file.path);
}

SimProcess::SimProcess(const Program& program, const std::vector<std::string>& args) {
    // An empty file gives the program end of input at once, instead of the test's own stdin.
    WriteFile(dir_.File("stdin"), "");
    Spawn(program.name, true, args, dir_.File("stdin"));
}

void SimProcess::Spawn(const std::string& program, bool on_path,
                       const std::vector<std::string>& args, const std::string& stdin_path) {
    std::vector<std::string> argv{program};
    // argv must be complete before the loop below takes pointers into its strings, since growing
    // the vector could move them.
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) {
        cargv.push_back(a.data());
    }
    cargv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string& in = stdin_path;
    const std::string out = dir_.File("stdout");
    const std::string err = dir_.File("stderr");
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int rc = on_path ? ::posix_spawnp(&pid_, cargv[0], &actions, nullptr, cargv.data(), environ)
                     : ::posix_spawn(&pid_, cargv[0], &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number instead of setting errno. Throwing here leaves the
    // constructor unfinished, so ~SimProcess does not run, but dir_ is still removed.
    if (rc != 0) {
        throw std::runtime_error(program + ": posix_spawn: " + std::strerror(rc));
    }
}

// The child is killed and collected here, before dir_ is destroyed and deletes the files it writes
// to.
SimProcess::~SimProcess() {
    if (!reaped_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
    }
}

bool SimProcess::Running() {
    if (reaped_) {
        return false;
    }
    // With WNOHANG, wait4 returns 0 while the child lives; returning pid_ means it has ended and
    // has now been collected, which can happen only once.
    pid_t r = ::wait4(pid_, &status_, WNOHANG, &usage_);
    if (r == pid_) {
        reaped_ = true;
        return false;
    }
    return true;
}

void SimProcess::Signal(int sig) {
    // A child that has exited but is not yet collected keeps its pid, so the signal cannot reach a
    // stranger; after collection the number may be reused.
    if (!reaped_) {
        ::kill(pid_, sig);
    }
}

bool SimProcess::Stop(std::chrono::milliseconds timeout) {
    Signal(SIGSTOP);
    const std::string stat = "/proc/" + std::to_string(pid_) + "/stat";
    return WaitFor(
        [&] {
            // "pid (name) S ...": the state follows the name's last ')'.
            const std::string line = ReadFile(stat);
            const std::size_t end = line.rfind(')');
            // The length check covers an empty or short read. A process that has ended never shows
            // 'T', so Stop then polls until the timeout and returns false.
            return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'T';
        },
        timeout);
}

ProcessResult SimProcess::Wait(std::chrono::milliseconds timeout) {
    ProcessResult result;
    // Polling through Running also collects the child, so status_ and usage_ are set on success. A
    // second Wait returns at once with the same status.
    if (!WaitFor([this] { return !Running(); }, timeout)) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
        reaped_ = true;
        result.timedOut = true;
    }
    result.maxRssKb = usage_.ru_maxrss;
    result.exited = WIFEXITED(status_);
    // A child ended by a signal has no exit code, hence -1.
    result.exitCode = result.exited ? WEXITSTATUS(status_) : -1;
    // Read only after the child is gone, so its output is complete.
    result.out = ReadFile(dir_.File("stdout"));
    result.err = ReadFile(dir_.File("stderr"));
    return result;
}

::testing::AssertionResult RefusedWithOneLine(const ProcessResult& r, int exit_code) {
    if (!r.exited || r.exitCode != exit_code) {
        return ::testing::AssertionFailure()
               << "exit code " << r.exitCode << ", not " << exit_code << "; stderr: " << r.err;
    }
    const auto lines = Lines(r.err);
    if (lines.size() != 1 || lines[0].rfind("zarn-board-sim: ", 0) != 0) {
        return ::testing::AssertionFailure() << "not one line on stderr: " << r.err;
    }
    // unsigned char matters: as a signed char, a UTF-8 byte such as 0xC3 would be negative, fall
    // below 0x20 and be taken for a control character.
    for (unsigned char c : lines[0]) {
        if (c < 0x20 || c == 0x7F) {
            return ::testing::AssertionFailure() << "a control character on stderr: " << r.err;
        }
    }
    if (!r.out.empty()) {
        return ::testing::AssertionFailure() << "stdout: " << r.out;
    }
    return ::testing::AssertionSuccess();
}

ProcessResult RunSim(const std::vector<std::string>& args, const std::string& stdin_data,
                     std::chrono::milliseconds timeout) {
    SimProcess p(args, stdin_data);
    return p.Wait(timeout);
}

ProcessResult RunSim(const std::vector<std::string>& args, const StdinFile& stdin_file) {
    SimProcess p(args, stdin_file);
    return p.Wait();
}

}  // namespace zarn::sim::test
