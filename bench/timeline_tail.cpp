// SPDX-License-Identifier: MIT
#include "bench/timeline_tail.h"

#include <fstream>
#include <sstream>
#include <thread>

namespace zarn::bench {

namespace {
// Follows a text file while another process appends to it. Poll turns finished lines into entries,
// Find scans those from the caller's index, and WaitFor alternates the two until its deadline.
// Returned pointers lead into entries_, so a later Poll that adds entries can invalidate them.
constexpr auto kTimelinePoll = std::chrono::microseconds(200);
}

void TimelineTail::Poll() {
    std::ifstream in(path_);
    if (!in) {
        return;
    }
    in.seekg(static_cast<std::streamoff>(offset_));
    std::string line;
    while (std::getline(in, line)) {
        // offset_ stays at the start of this line, so the next Poll reads it again in full.
        if (in.eof()) {  // a line the simulator has not finished
            break;
        }
        // Counts the newline that getline removed: 12 characters advance it by 13.
        offset_ += line.size() + 1;
        std::istringstream f(line);
        Entry e;
        if (f >> e.us >> e.kind >> e.value) {
            entries_.push_back(e);
        }
    }
}

const TimelineTail::Entry* TimelineTail::Find(const std::string& kind, std::size_t& from) const {
    for (; from < entries_.size(); ++from) {
        if (entries_[from].kind == kind) {
            return &entries_[from++];
        }
    }
    return nullptr;
}

const TimelineTail::Entry* TimelineTail::WaitFor(const std::string& kind, std::size_t& from,
                                                 std::chrono::steady_clock::duration timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (const Entry* e = Find(kind, from)) {
            return e;
        }
        if (std::chrono::steady_clock::now() > until) {
            return nullptr;
        }
        std::this_thread::sleep_for(kTimelinePoll);
        Poll();
    }
}

}  // namespace zarn::bench
