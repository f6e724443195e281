// SPDX-License-Identifier: MIT
// Changes of the sound-shaping settings with the time they arrived: kept in
// memory for the render, and written one line each to a file for later study.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/board_model.h"

namespace zarn::sim {

struct TimelineEntry {
    double timeUs = 0;  // since the first byte of the stream
    SettingChange change;
};

class Timeline {
  public:
    explicit Timeline(bool keep) : keep_(keep) {}
    ~Timeline();
    Timeline(const Timeline&) = delete;
    Timeline& operator=(const Timeline&) = delete;

    // Lines "<microseconds> <delay1|delay2|wet|mute> <value>", flushed as they come.
    bool OpenFile(const std::string& path, std::string& error);
    // Added to the times in the file only, e.g. to turn them into another clock.
    void SetFileOffset(double offset_us) { fileOffsetUs_ = offset_us; }
    // Repeats go to the file only: the kept entries are real changes. False
    // for the write to the file that fails, which FileError() then says;
    // later ones are dropped quietly.
    bool Record(double time_us, const SettingChange& change);
    const std::vector<TimelineEntry>& Entries() const { return entries_; }
    bool FileFailed() const { return !fileError_.empty(); }
    const std::string& FileError() const { return fileError_; }

  private:
    bool keep_;
    std::vector<TimelineEntry> entries_;
    std::string path_;
    std::FILE* file_ = nullptr;
    std::string fileError_;
    double fileOffsetUs_ = 0;
};

}  // namespace zarn::sim
