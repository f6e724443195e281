// SPDX-License-Identifier: MIT
#include "bench/link_bench_os.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace zarn::bench {

namespace {

// Wraps the POSIX clocks, /proc, process control and file system calls that the harness uses.
// Spawn opens a log and /dev/null and passes them to SpawnWith, which builds the argument and
// environment arrays, forks and execs. The pid that comes back goes to WaitExit, which polls until
// the child is reaped or the timeout kills it. After that the pid is spent and must not be
// signalled. The functions share no state of their own.
constexpr auto kExitPoll = std::chrono::milliseconds(5);
// A failed exec shows only as this exit code: WaitExit then returns true with 127.
constexpr int kExecFailed = 127;

double MicrosOf(const timeval& tv) {
    return static_cast<double>(tv.tv_sec) * 1e6 + static_cast<double>(tv.tv_usec);
}

// "A=1" gives "A"; an entry without '=' comes back whole, since substr accepts npos as a length.
std::string NameOf(const std::string& entry) {
    return entry.substr(0, entry.find('='));
}

}  // namespace

double MonotonicUs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

double ProcessCpuUs() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return MicrosOf(ru.ru_utime) + MicrosOf(ru.ru_stime);
}

long PeakRssKb() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

long StatusKb(const char* field) {
    return ProcStatusKb(::getpid(), field);
}

long ProcStatusKb(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    const std::string key = std::string(field) + ":";
    std::string line;
    while (std::getline(in, line)) {
        // Matches only at the start of the line, and the colon in the key keeps a longer field
        // name from matching.
        if (line.rfind(key, 0) == 0) {
            // strtol skips the padding before the number and stops at the unit after it.
            return std::strtol(line.c_str() + key.size(), nullptr, 10);
        }
    }
    // Also reached when the process is gone: the stream fails to open and the loop never runs.
    return -1;
}

pid_t SpawnWith(const std::vector<std::string>& args, const std::vector<std::string>& env, int in,
                int out, int err) {
    // Everything the child needs is made before fork: after it only
    // async-signal-safe calls.
    std::vector<char*> argv;
    for (const auto& a : args) {
        // execve wants non-const pointers but leaves the text alone. They point into `args`, which
        // outlives the fork.
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    // An inherited variable that `env` names goes: getenv takes the first.
    std::vector<std::string> envStore;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        for (const auto& mine : env) {
            replaced = replaced || NameOf(mine) == NameOf(entry);
        }
        if (!replaced) {
            envStore.push_back(entry);
        }
    }
    envStore.insert(envStore.end(), env.begin(), env.end());
    // Pointers are taken only once envStore is complete, because a growing vector would move its
    // strings.
    std::vector<char*> envp;
    for (auto& e : envStore) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int targets[] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
        const int sources[] = {in, out, err};
        for (int i = 0; i < 3; ++i) {
            // A negative source leaves the inherited descriptor in place.
            if (sources[i] >= 0) {
                ::dup2(sources[i], targets[i]);
            }
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(kExecFailed);
    }
    return pid;
}

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& logPath) {
    // O_CLOEXEC closes the originals at exec, while the copies made by dup2 stay open as the
    // child's standard streams.
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid = SpawnWith(args, env, devnull, log, log);
    for (const int fd : {log, devnull}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    return pid;
}

bool WaitExit(pid_t pid, std::chrono::milliseconds timeout, int& exitCode) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        // With WNOHANG, waitpid returns 0 while the child still runs, so only its own pid means it
        // was reaped. Death by a signal counts as failure, with code -1.
        if (r == pid) {
            if (WIFEXITED(status)) {
                exitCode = WEXITSTATUS(status);
                return true;
            }
            exitCode = -1;
            return false;
        }
        if (r < 0) {
            exitCode = -1;
            return false;
        }
        // Checked after waitpid, so even a zero timeout looks at the child once. The blocking
        // waitpid after SIGKILL reaps it and leaves no zombie.
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            exitCode = -1;
            return false;
        }
        std::this_thread::sleep_for(kExitPoll);
    }
}

void SendSignal(pid_t pid, int sig) {
    // kill gives zero and negative pids a wider meaning, such as a whole process group, so the -1
    // of a failed spawn must not get through.
    if (pid > 0) {
        ::kill(pid, sig);
    }
}

bool PathExists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a dangling symlink still exists here.
    return ::lstat(path.c_str(), &st) == 0;
}

std::string MakeTempDir(const std::string& prefix) {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp writes the final name over the six X's in place, hence a mutable string.
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        return {};
    }
    return pattern;
}

void RemoveTree(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

bool MoveTree(const std::string& from, const std::string& to) {
    std::error_code ec;
    // Cleared first because rename cannot replace a folder that has contents.
    std::filesystem::remove_all(to, ec);
    std::filesystem::create_directories(std::filesystem::path(to).parent_path(), ec);
    std::filesystem::rename(from, to, ec);
    // Each call overwrites `ec`, so the result is that of the rename alone.
    return !ec;
}

std::string SelfExe() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

}  // namespace zarn::bench
