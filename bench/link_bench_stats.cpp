// SPDX-License-Identifier: MIT
#include "bench/link_bench_stats.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

namespace zarn::bench {

namespace {

// Each line of `path` to `take`, as a stream of its fields; false when the
// file cannot be opened.
template <typename Take>
bool ForEachLine(const std::string& path, Take take) {
    std::ifstream in(path);
    if (!in) {
        return false;
    }
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        take(fields);
    }
    return true;
}

}  // namespace

// Takes the values by copy, so sorting leaves the caller's order alone. An empty set gives NaN.
double Percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    std::sort(values.begin(), values.end());
    // Nearest rank, without interpolation: of 10 values, p = 95 gives ceil(9.5) = 10, the largest,
    // and p = 50 gives the fifth. The clamp makes p = 0 the smallest value instead of index -1.
    const double rank = std::ceil(p / 100.0 * static_cast<double>(values.size()));
    const auto i = static_cast<std::size_t>(std::clamp(rank, 1.0, double(values.size()))) - 1;
    return values[i];
}

// Appends to `out` without clearing it. Lines that do not start with a number, a word and an
// integer are skipped, as are other kinds.
bool ReadTimeline(const std::string& path, BoardTimeline& out) {
    return ForEachLine(path, [&](std::istringstream& fields) {
        double us = 0;
        std::string kind;
        long long value = 0;
        if (!(fields >> us >> kind >> value)) {
            return;
        }
        if (kind == "delay1") {
            out.delay1.push_back(us);
        } else if (kind == "delay2") {
            out.delay2.push_back(us);
        } else if (kind == "wet") {
            out.wet.push_back(us);
        }
    });
}

double ChildReport::Get(const std::string& key) const {
    auto it = values.find(key);
    // NaN marks a missing key and carries through any arithmetic done with it.
    return it == values.end() ? std::numeric_limits<double>::quiet_NaN() : it->second;
}

bool ReadReport(const std::string& path, ChildReport& out) {
    const bool opened = ForEachLine(path, [&](std::istringstream& fields) {
        std::string key;
        // On a blank line the key stays empty and the last branch fails to read a value, so
        // nothing is stored.
        fields >> key;
        double v = 0;
        if (key == "move") {
            MoveRecord m;
            int changed = 0;
            // A move line cut short is dropped whole.
            if (fields >> m.schedUs >> m.handledUs >> m.stateIndex >> m.value >> changed) {
                m.changed = changed != 0;
                out.moves.push_back(m);
            }
        } else if (key == "series") {
            std::string name;
            if (fields >> name >> v) {
                out.series[name].push_back(v);
            }
        } else if (key == "hand") {
            if (fields >> v) {
                out.handed.push_back(v);
            }
        } else if (fields >> v) {
            // A repeated key keeps its last value.
            out.values[key] = v;
        }
    });
    // RunChild writes "done" last, so a child that died midway yields false, though `out` keeps
    // what was read.
    return opened && out.values.count("done") != 0;
}

// f_ is null when the open fails, and the writers below pass it straight to fprintf, so RunChild
// checks Ok() before its first Put.
Report::Report(const std::string& path) : f_(std::fopen(path.c_str(), "w")) {}

Report::~Report() {
    if (f_ != nullptr) {
        std::fclose(f_);
    }
}

void Report::Put(const char* key, double value) {
    // ReadReport tells lines apart by their first word, so a key must not be "move", "series" or
    // "hand".
    std::fprintf(f_, "%s %.3f\n", key, value);
}

void Report::Series(const char* name, double value) {
    std::fprintf(f_, "series %s %.3f\n", name, value);
}

void Report::Handed(double us) {
    std::fprintf(f_, "hand %.3f\n", us);
}

void Report::Move(double sched, double handled, std::size_t index, int value, bool changed) {
    // The field order must match the extraction in ReadReport, which reads `changed` back as an
    // integer.
    std::fprintf(f_, "move %.3f %.3f %zu %d %d\n", sched, handled, index, value, changed ? 1 : 0);
}

}  // namespace zarn::bench
