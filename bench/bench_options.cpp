// SPDX-License-Identifier: MIT
#include "bench/bench_options.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

// The path of the simulator target, given by bench/CMakeLists.txt.
#ifndef ZARN_SIM_EXE
#define ZARN_SIM_EXE ""
#endif

namespace zarn::bench {

// Turns a command line into values through a table of options. Each builder wraps a reference to
// its target in a callback, and ParseOptions finds the entry by its exact name and calls it. The
// targets must therefore outlive the table. Parsing stops at the first failure, and what was
// stored before it stays.
std::string BuiltSimulator() {
    return ZARN_SIM_EXE;
}

bool ParseOptions(int argc, char** argv, const std::vector<Option>& table) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        const auto it = std::find_if(table.begin(), table.end(),
                                     [&](const Option& o) { return o.name == name; });
        if (it == table.end()) {
            return false;
        }
        if (it->flag) {
            if (!it->take({})) {
                return false;
            }
            continue;
        }
        // The next argument is taken as the value whatever it looks like, even when it starts with
        // "--".
        if (i + 1 >= argc || !it->take(argv[++i])) {
            return false;
        }
    }
    return true;
}

Option IntOption(const std::string& name, int& to) {
    return {name, [&to](const std::string& v) {
                // Text that is no number gives 0 and "12x" gives 12; neither is refused.
                to = std::atoi(v.c_str());
                return true;
            }};
}

Option DoubleOption(const std::string& name, double& to) {
    return {name, [&to](const std::string& v) {
                to = std::atof(v.c_str());
                return true;
            }};
}

Option TextOption(const std::string& name, std::string& to) {
    return {name, [&to](const std::string& v) {
                to = v;
                return true;
            }};
}

Option FlagOption(const std::string& name, bool& to, bool whenGiven) {
    return {name,
            [&to, whenGiven](const std::string&) {
                to = whenGiven;
                return true;
            },
            true};
}

bool DriverOptions::Wanted(const std::string& scenario) const {
    return only.empty() || only.count(scenario) > 0;
}

std::vector<Option> DriverTable(DriverOptions& o, const std::vector<std::string>& scenarios) {
    return {{"--only",
             [&o, scenarios](const std::string& v) {
                 std::istringstream list(v);
                 // Repeated --only options add up. An empty entry, as in "a,,b", is looked up like
                 // any name, but a comma at the end adds none.
                 for (std::string name; std::getline(list, name, ',');) {
                     if (std::find(scenarios.begin(), scenarios.end(), name) == scenarios.end()) {
                         return false;
                     }
                     o.only.insert(name);
                 }
                 return true;
             }},
            TextOption("--sim", o.sim),
            TextOption("--keep", o.keep)};
}

}  // namespace zarn::bench
