// SPDX-License-Identifier: MIT
// What the two sides write (the child's report, the simulator's timeline),
// read back, and the order statistics the harness prints.
#pragma once

#include <cstddef>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace zarn::bench {

// Nearest rank: the smallest value with at least p % of the values at or below
// it. p = 50 is the median; with few values p = 99 is the largest. NaN if empty.
double Percentile(std::vector<double> values, double p);

// Arrival times (CLOCK_MONOTONIC µs) of the delay words and wet loads, one per
// write when the simulator ran with --timeline-repeats.
struct BoardTimeline {
    std::vector<double> delay1;
    std::vector<double> delay2;
    std::vector<double> wet;
};
bool ReadTimeline(const std::string& path, BoardTimeline& out);

struct MoveRecord {
    double schedUs = 0;
    double handledUs = 0;
    std::size_t stateIndex = 0;
    int value = 0;
    bool changed = false;
};

struct ChildReport {
    std::map<std::string, double> values;
    std::vector<MoveRecord> moves;
    std::vector<double> handed;  // when each delay/wet command was handed to the port
    std::map<std::string, std::vector<double>> series;  // "series NAME VALUE" lines
    // NaN when absent.
    double Get(const std::string& key) const;
};
bool ReadReport(const std::string& path, ChildReport& out);

// The child's side of the same file: what ReadReport reads back.
class Report {
  public:
    explicit Report(const std::string& path);
    ~Report();
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;
    bool Ok() const { return f_ != nullptr; }
    void Put(const char* key, double value);
    void Series(const char* name, double value);
    void Handed(double us);
    void Move(double sched, double handled, std::size_t index, int value, bool changed);

  private:
    std::FILE* f_;
};

}  // namespace zarn::bench
