// SPDX-License-Identifier: MIT
// The benches' command lines, read from one table per program: "--name value"
// options and bare flags, and the three every driver takes (--only, --sim,
// --keep).
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace zarn::bench {

struct Option {
    std::string name;  // "--samples"
    // Takes the value (empty for a flag); false refuses it.
    std::function<bool(const std::string&)> take;
    bool flag = false;  // no value follows
};

// Options of the table; false on a name it lacks or a missing or refused
// value. argv[0] is the program.
bool ParseOptions(int argc, char** argv, const std::vector<Option>& table);

// The option's value as a number into `to` (the value checks come after).
Option IntOption(const std::string& name, int& to);
Option DoubleOption(const std::string& name, double& to);
Option TextOption(const std::string& name, std::string& to);
Option FlagOption(const std::string& name, bool& to, bool whenGiven);

// The zarn-board-sim of this build; empty when it has none.
std::string BuiltSimulator();

// What each driver takes: the scenarios to run (all when empty), the
// simulator to start, and a folder that keeps each run's files.
struct DriverOptions {
    std::set<std::string> only;
    std::string sim = BuiltSimulator();
    std::string keep;
    bool Wanted(const std::string& scenario) const;
};
// --only (a comma-separated list of `scenarios`), --sim and --keep.
std::vector<Option> DriverTable(DriverOptions& o, const std::vector<std::string>& scenarios);

}  // namespace zarn::bench
