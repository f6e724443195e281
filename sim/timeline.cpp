// SPDX-License-Identifier: MIT
#include "sim/timeline.h"

#include <cerrno>
#include <cmath>
#include <cstring>

namespace zarn::sim {

// Records setting changes in memory, in a text file, or in both. Record writes lines only after
// OpenFile has succeeded; without a file it just keeps entries, if asked to. The first failed
// write sets fileError_, which stops later writes but not the keeping, and the destructor closes
// the file.
Timeline::~Timeline() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

bool Timeline::OpenFile(const std::string& path, std::string& error) {
    path_ = path;
    file_ = std::fopen(path.c_str(), "w");
    if (file_ == nullptr) {
        error = "cannot write the timeline file " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool Timeline::Record(double time_us, const SettingChange& change) {
    if (keep_ && !change.repeat) {
        entries_.push_back({time_us, change});
    }
    if (file_ == nullptr || FileFailed()) {
        return true;
    }
    const double at = time_us + fileOffsetUs_;
    // Cleared so that an older error is not reported for this write; EIO stands in when the
    // failing call sets none.
    errno = 0;
    const int n = std::fprintf(file_, "%lld %s %lld\n", static_cast<long long>(std::llround(at)),
                               SettingName(change.setting), static_cast<long long>(change.value));
    if (n < 0 || std::fflush(file_) != 0) {
        fileError_ = "cannot write the timeline file " + path_ + ": " +
                     std::strerror(errno != 0 ? errno : EIO);
        return false;
    }
    return true;
}

}  // namespace zarn::sim
