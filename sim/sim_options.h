// SPDX-License-Identifier: MIT
// The command line of zarn-board-sim.
#pragma once

#include <string>
#include <vector>

#include "sim/output_path.h"

namespace zarn::sim {

struct SimOptions {
    bool help = false;
    bool version = false;
    bool pty = false;
    std::string link;   // with pty
    std::string input;  // "-" = stdin
    long baud = 0;      // 0: as fast as the bytes come
    bool hex = false;
    bool quiet = false;
    bool verbose = false;  // every command, not only changes of the board's state
    bool clock = false;    // monitor times on the wall clock
    bool strict = false;   // faults in the stream make the exit status non-zero
    std::string recordFile;
    std::string plotFile;
    std::string stateFile;
    std::string timelineFile;
    bool timelineMonotonic = false;  // times on CLOCK_MONOTONIC, not since the first byte
    bool timelineRepeats = false;
    std::string renderIn;
    std::string renderOut;
    std::string playSource;  // empty: no live sound
    double speed = 1;        // a recording's pace under --play
};

inline constexpr long kDefaultBaud = 115200;
inline constexpr long kMinBaud = 50;
inline constexpr long kMaxBaud = 4000000;
inline constexpr double kMinSpeed = 0.01;
inline constexpr double kMaxSpeed = 1000;
inline constexpr const char* kDefaultPlaySource = "clicks";
// Exit status with --strict when the stream had faults.
inline constexpr int kExitFaults = 3;

// False with one line in `error` for a bad command line.
bool ParseSimOptions(const std::vector<std::string>& args, SimOptions& options, std::string& error);
std::string SimUsage();
// The files read and the files written, named for messages, to check that
// no output is an input or another output.
std::vector<NamedFile> InputFiles(const SimOptions& options);
std::vector<NamedFile> OutputFiles(const SimOptions& options);
// Where the bytes come from, for titles: the input file or the pty's link.
std::string SourceName(const SimOptions& options);

}  // namespace zarn::sim
