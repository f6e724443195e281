// SPDX-License-Identifier: MIT
#include "settings/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "posix/unique_fd.h"
#include "posix/write_all.h"

namespace zarn {

namespace {

constexpr const char* kFolderName = "zarn-delay-demo";
// Only the user may enter a folder the program makes: the settings are theirs.
constexpr mode_t kFolderMode = 0700;
constexpr std::size_t kReadChunk = 4096;

std::string SystemError(const std::string& what, int error) {
    return what + ": " + std::strerror(error) + " (errno " + std::to_string(error) + ")";
}

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string Folder(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// mkdir -p: each missing folder on the way made for the user alone; those
// that are there stay as they are.
std::string MakeFolders(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode) ? "" : SystemError("cannot use " + folder, ENOTDIR);
    }
    if (errno != ENOENT) {
        return SystemError("cannot use " + folder, errno);
    }
    const std::string parent = Folder(folder);
    if (parent != folder) {
        if (std::string problem = MakeFolders(parent); !problem.empty()) {
            return problem;
        }
    }
    if (::mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST) {
        return SystemError("cannot make the folder " + folder, errno);
    }
    return {};
}

}  // namespace

std::string SettingsFolder() {
    // A relative $XDG_CONFIG_HOME is to be ignored.
    const std::string config = Env("XDG_CONFIG_HOME");
    if (!config.empty() && config.front() == '/') {
        return config + "/" + kFolderName;
    }
    const std::string home = Env("HOME");
    if (!home.empty()) {
        return home + "/.config/" + kFolderName;
    }
    return {};
}

char PathSeparator() {
    return '/';
}

TFileRead ReadSettingsFile(const std::string& path) {
    const posix::TUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) {
        if (errno == ENOENT) {
            return {};
        }
        return {std::nullopt, SystemError("cannot read " + path, errno)};
    }
    std::string bytes;
    std::vector<char> chunk(kReadChunk);
    for (;;) {
        const ssize_t n = ::read(fd.Get(), chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return {std::nullopt, SystemError("cannot read " + path, errno)};
        }
        if (n == 0) {
            return {std::move(bytes), {}};
        }
        bytes.append(chunk.data(), static_cast<std::size_t>(n));
    }
}

std::string WriteFileAtomically(const std::string& path, const std::string& bytes) {
    const std::string folder = Folder(path);
    if (std::string problem = MakeFolders(folder); !problem.empty()) {
        return problem;
    }
    // Beside the file, so the rename stays on one file system; mkstemp makes
    // it anew (O_EXCL), readable by the user alone.
    std::string temp = path + ".XXXXXX";
    posix::TUniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.Get() < 0) {
        return SystemError("cannot write in " + folder, errno);
    }
    const auto fail = [&](const std::string& what) {
        const int error = errno;
        ::unlink(temp.c_str());
        return SystemError(what, error);
    };
    if (!posix::WriteAll(fd.Get(), bytes)) {
        return fail("cannot write " + temp);
    }
    if (::fsync(fd.Get()) != 0) {
        return fail("cannot write " + temp);
    }
    if (::close(fd.Release()) != 0) {  // closed here, for the error a close can report
        return fail("cannot write " + temp);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        return fail("cannot replace " + path);
    }
    // The rename itself reaches the disk with the folder.
    const posix::TUniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() < 0 || ::fsync(dir.Get()) != 0) {
        return SystemError("cannot flush the folder " + folder, errno);
    }
    return {};
}

std::string SetAside(const std::string& path) {
    const std::string aside = path + ".broken";
    if (::rename(path.c_str(), aside.c_str()) != 0) {
        return SystemError("cannot rename " + path + " to " + aside, errno);
    }
    return {};
}

}  // namespace zarn
