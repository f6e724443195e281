// SPDX-License-Identifier: MIT
#include "bench/link_bench_stats.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

namespace zarn::bench {

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    std::sort(values.begin(), values.end());
    const double rank = std::ceil(p / 100.0 * static_cast<double>(values.size()));
    const auto i = static_cast<std::size_t>(std::clamp(rank, 1.0, double(values.size()))) - 1;
    return values[i];
}

bool ReadTimeline(const std::string& path, BoardTimeline& out) {
    std::ifstream in(path);
    if (!in) {
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        double us = 0;
        std::string kind;
        long long value = 0;
        if (!(fields >> us >> kind >> value)) {
            continue;
        }
        if (kind == "delay1") {
            out.delay1.push_back(us);
        } else if (kind == "delay2") {
            out.delay2.push_back(us);
        } else if (kind == "wet") {
            out.wet.push_back(us);
        }
    }
    return true;
}

double ChildReport::Get(const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? std::numeric_limits<double>::quiet_NaN() : it->second;
}

bool ReadReport(const std::string& path, ChildReport& out) {
    std::ifstream in(path);
    if (!in) {
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        if (key == "move") {
            MoveRecord m;
            int changed = 0;
            if (fields >> m.schedUs >> m.handledUs >> m.stateIndex >> m.value >> changed) {
                m.changed = changed != 0;
                out.moves.push_back(m);
            }
            continue;
        }
        double v = 0;
        if (key == "series") {
            std::string name;
            if (fields >> name >> v) {
                out.series[name].push_back(v);
            }
            continue;
        }
        if (key == "hand") {
            if (fields >> v) {
                out.handed.push_back(v);
            }
            continue;
        }
        if (fields >> v) {
            out.values[key] = v;
        }
    }
    return out.values.count("done") != 0;
}

}  // namespace zarn::bench
