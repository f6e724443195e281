// SPDX-License-Identifier: MIT
#include "posix/write_all.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace zarn::posix {

// Calls write() until the whole string is out. `done` counts the bytes accepted, so a short write
// resumes there; an empty string succeeds without a call.
bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace zarn::posix
