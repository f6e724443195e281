// SPDX-License-Identifier: MIT
#include "sim/output_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <tuple>

#include "sim/text_util.h"

namespace zarn::sim {

namespace {

// Links followed by hand, as the kernel does (its own limit is 40).
constexpr int kMaxLinks = 40;

// A file: its device and inode, and for a name that does not exist (yet) the
// name inside its folder's inode.
struct FileKey {
    dev_t dev = 0;
    ino_t ino = 0;
    std::string name;
    bool operator==(const FileKey& o) const {
        return std::tie(dev, ino, name) == std::tie(o.dev, o.ino, o.name);
    }
};

bool NameKey(const std::string& path, FileKey& key) {
    struct stat st {};
    if (::stat(PathFolder(path).c_str(), &st) != 0) {
        return false;
    }
    key = {st.st_dev, st.st_ino, PathName(path)};
    return true;
}

// The name itself, and what writing to it would write: the file it is or
// leads to, or the missing file at the end of a dangling link.
std::vector<FileKey> Keys(const std::string& path) {
    std::vector<FileKey> keys;
    FileKey key;
    if (NameKey(path, key)) {
        keys.push_back(key);
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        keys.push_back({st.st_dev, st.st_ino, {}});
        return keys;
    }
    std::string at = path;
    for (int i = 0; i < kMaxLinks && ::lstat(at.c_str(), &st) == 0 && S_ISLNK(st.st_mode); ++i) {
        char target[4096];
        const ssize_t n = ::readlink(at.c_str(), target, sizeof target - 1);
        if (n <= 0) {
            break;
        }
        const std::string to(target, static_cast<std::size_t>(n));
        at = to[0] == '/' ? to : PathFolder(at) + "/" + to;
    }
    if (at != path && NameKey(at, key)) {
        keys.push_back(key);
    }
    return keys;
}

std::vector<FileKey> Keys(const NamedFile& file) {
    struct stat st {};
    if (file.fd < 0) {
        return Keys(file.path);
    }
    if (::fstat(file.fd, &st) != 0) {
        return {};
    }
    return {{st.st_dev, st.st_ino, {}}};
}

// "the plot p.svg", or "standard input" for a file known by its descriptor.
std::string Named(const NamedFile& file) {
    return file.path.empty() ? file.what : file.what + " " + file.path;
}

bool Same(const std::vector<FileKey>& a, const std::vector<FileKey>& b) {
    for (const auto& x : a) {
        for (const auto& y : b) {
            if (x == y) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

bool CheckOutputPath(const std::string& path, const std::string& what, std::string& error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            error = "cannot write " + what + " " + path + ": it is a folder";
            return false;
        }
        if (::access(path.c_str(), W_OK) != 0) {
            error = "cannot write " + what + " " + path + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }
    const std::string folder = PathFolder(path);
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = "cannot write " + what + " " + path + ": no folder " + folder;
        return false;
    }
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        error = "cannot write " + what + " " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool CheckDistinctFiles(const std::vector<NamedFile>& inputs, const std::vector<NamedFile>& outputs,
                        std::string& error) {
    std::vector<std::vector<FileKey>> inputKeys;
    for (const auto& in : inputs) {
        inputKeys.push_back(Keys(in));
    }
    std::vector<std::vector<FileKey>> outputKeys;
    for (const auto& out : outputs) {
        const auto keys = Keys(out);
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            if (Same(keys, inputKeys[i])) {
                error = Named(out) + " would overwrite " + Named(inputs[i]) + " (the same file)";
                return false;
            }
        }
        for (std::size_t i = 0; i < outputKeys.size(); ++i) {
            if (Same(keys, outputKeys[i])) {
                error = Named(outputs[i]) + " and " + Named(out) + " are the same file";
                return false;
            }
        }
        outputKeys.push_back(keys);
    }
    return true;
}

}  // namespace zarn::sim
