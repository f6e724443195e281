// SPDX-License-Identifier: MIT
// What the plot keeps of a session while it runs: the three series, the muted
// spans and the sweeps, each bounded however long the session. Past
// kPlotMaxSteps changes a series keeps, per time bucket, the value entering
// it, its range and the value leaving it. Buckets, muted spans and sweeps
// start a microsecond fine and grow twice as coarse, neighbours merged,
// whenever there would be more than a fixed number of them; they stay finer
// than a pixel column of the picture, so the drawing looks as it would from
// every change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/board_model.h"
#include "sim/timeline.h"

namespace zarn::sim {

// Above this many steps a series is drawn thinned to its range per pixel column.
inline constexpr std::size_t kPlotMaxSteps = 2000;

// One setting's changes: every step while there are few, then buckets.
class PlotSeries {
  public:
    static constexpr std::size_t kMaxBuckets = 16384;

    struct Step {
        double timeUs;
        std::int64_t value;
    };
    struct Bucket {
        std::int64_t index;  // starts at index x BucketUs()
        std::int64_t entering;
        std::int64_t low;  // of the changes in it
        std::int64_t high;
        std::int64_t leaving;
    };

    void Add(double time_us, std::int64_t value);
    // Every step is kept: at most kPlotMaxSteps changes.
    bool Exact() const { return changes_ <= kPlotMaxSteps; }
    const std::vector<Step>& Steps() const { return steps_; }
    const std::vector<Bucket>& Buckets() const { return buckets_; }
    double BucketUs() const { return bucketUs_; }
    std::size_t Kept() const { return steps_.size() + buckets_.size(); }

  private:
    void Coarsen();

    std::uint64_t changes_ = 0;
    std::int64_t value_ = 0;
    std::vector<Step> steps_;
    std::vector<Bucket> buckets_;
    double bucketUs_ = 1;
};

struct TimeSpan {
    double fromUs;
    double toUs;
};

// A sweep as the monitor sees it: updates that move both delays, close together.
struct SweepSpan {
    double fromUs = 0;
    double toUs = 0;
    std::int64_t low1 = INT64_MAX, high1 = 0, low2 = INT64_MAX, high2 = 0;
    void Take(const SweepSpan& other);  // both as one, over both ranges
};

class PlotData {
  public:
    static constexpr std::size_t kMaxSpans = 2048;  // muted spans and sweeps, each

    // Changes in time order; repeats are not drawn.
    void Add(const TimelineEntry& entry);
    const PlotSeries& Series(Setting setting) const;
    // Muted spans, and since when it is muted at the end, if it is.
    const std::vector<TimeSpan>& Muted() const { return muted_; }
    std::optional<double> MutedSinceUs() const { return mutedSince_; }
    // The sweeps, one still open at the end among them.
    std::vector<SweepSpan> Sweeps() const;
    double LastUs() const { return lastUs_; }
    // Steps, buckets and spans held: bounded whatever the session's length.
    std::size_t Kept() const;

  private:
    void AddMuted(const TimeSpan& span);
    void AddSweep(const SweepSpan& sweep);
    void PairDelays(const TimelineEntry& delay2);

    PlotSeries series_[3];  // delay 1, delay 2, wet
    std::vector<TimeSpan> muted_;
    std::optional<double> mutedSince_;
    double mutedMergeUs_ = 1;  // muted spans this close are one
    std::vector<SweepSpan> sweeps_;
    double sweepMergeUs_ = 1;
    std::optional<TimelineEntry> delay1_;  // waits for its delay 2
    std::optional<SweepSpan> openSweep_;
    std::size_t openPairs_ = 0;
    double lastUs_ = 0;
};

PlotData PlotDataOf(std::span<const TimelineEntry> timeline);

}  // namespace zarn::sim
