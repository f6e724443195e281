#include "output_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zarn::sim {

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
    const auto slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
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

}  // namespace zarn::sim
