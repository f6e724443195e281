// SPDX-License-Identifier: MIT
#include "sim/plot_data.h"

#include <algorithm>
#include <cmath>

#include "sim/change_monitor.h"

namespace zarn::sim {

namespace {

// Spans this close (or closer) are one; the rest in time order.
template <typename Span, typename Merge>
void MergeClose(std::vector<Span>& spans, double gap_us, Merge merge) {
    std::vector<Span> out;
    for (const auto& s : spans) {
        // The gap is measured from the end of the merged span, so a chain of close spans becomes
        // one: with a gap of 5, 0-10, 15-20 and 24-30 end up as 0-30.
        if (!out.empty() && s.fromUs - out.back().toUs <= gap_us) {
            merge(out.back(), s);
        } else {
            out.push_back(s);
        }
    }
    spans = std::move(out);
}

// Past `most`, twice as coarse until it fits.
template <typename Span, typename Merge>
void Bound(std::vector<Span>& spans, double& gap_us, std::size_t most, Merge merge) {
    while (spans.size() > most) {
        // The caller's gap is changed for good, so later spans are merged at the same coarseness.
        // It has to start above zero, or doubling would never bring the count down.
        gap_us *= 2;
        MergeClose(spans, gap_us, merge);
    }
}

void MergeMuted(TimeSpan& into, const TimeSpan& s) {
    into.toUs = std::max(into.toUs, s.toUs);
}

void MergeSweep(SweepSpan& into, const SweepSpan& s) {
    into.Take(s);
}

}  // namespace

void PlotSeries::Add(double time_us, std::int64_t value) {
    ++changes_;
    if (Exact()) {
        steps_.push_back({time_us, value});
    } else if (!steps_.empty()) {
        steps_ = {};  // thinned from here on
    }
    // Times never go back; should one, it joins the latest bucket.
    auto index = static_cast<std::int64_t>(std::floor(std::max(time_us, 0.0) / bucketUs_));
    if (!buckets_.empty()) {
        index = std::max(index, buckets_.back().index);
    }
    if (buckets_.empty() || buckets_.back().index != index) {
        // value_ still holds the value from before this change, which the new bucket records next
        // to its own low, high and leaving values. That is why value_ is updated only further
        // down.
        buckets_.push_back({index, value_, value, value, value});
    }
    Bucket& b = buckets_.back();
    b.low = std::min(b.low, value);
    b.high = std::max(b.high, value);
    b.leaving = value;
    value_ = value;
    if (buckets_.size() > kMaxBuckets) {
        Coarsen();
    }
}

void PlotSeries::Coarsen() {
    while (buckets_.size() > kMaxBuckets) {
        bucketUs_ *= 2;
        std::vector<Bucket> out;
        for (Bucket b : buckets_) {
            // Halving the index matches the doubled width: buckets 6 and 7 both become 3, while 8
            // becomes 4. Indices are never negative, so the division rounds down.
            b.index /= 2;
            if (!out.empty() && out.back().index == b.index) {
                Bucket& m = out.back();
                m.low = std::min(m.low, b.low);
                m.high = std::max(m.high, b.high);
                // The later bucket supplies the leaving value; the value on entry stays that of
                // the earlier one.
                m.leaving = b.leaving;
            } else {
                out.push_back(b);
            }
        }
        buckets_ = std::move(out);
    }
}

// fromUs is left alone, so the span passed in must not start before this one.
void SweepSpan::Take(const SweepSpan& s) {
    toUs = std::max(toUs, s.toUs);
    low1 = std::min(low1, s.low1);
    high1 = std::max(high1, s.high1);
    low2 = std::min(low2, s.low2);
    high2 = std::max(high2, s.high2);
}

void PlotData::Add(const TimelineEntry& e) {
    // Repeats are dropped before lastUs_ moves, so they do not lengthen the plot's time either.
    if (e.change.repeat) {
        return;
    }
    lastUs_ = std::max(lastUs_, e.timeUs);
    switch (e.change.setting) {
        case Setting::Delay1:
            series_[0].Add(e.timeUs, e.change.value);
            // Held until a Delay2 arrives to pair with it; another Delay1 before that replaces it.
            delay1_ = e;
            break;
        case Setting::Delay2:
            series_[1].Add(e.timeUs, e.change.value);
            PairDelays(e);
            break;
        case Setting::Wet:
            series_[2].Add(e.timeUs, e.change.value);
            break;
        case Setting::Mute:
            // A second mute while muted keeps the first start time, and an unmute with no mute
            // before it does nothing. The span is stored only once it ends.
            if (e.change.value != 0 && !mutedSince_) {
                mutedSince_ = e.timeUs;
            } else if (e.change.value == 0 && mutedSince_) {
                AddMuted({*mutedSince_, e.timeUs});
                mutedSince_.reset();
            }
            break;
    }
}

const PlotSeries& PlotData::Series(Setting setting) const {
    // Settings other than the two delays get the third series, which Add fills from Wet alone.
    return series_[setting == Setting::Delay1 ? 0 : setting == Setting::Delay2 ? 1 : 2];
}

void PlotData::AddMuted(const TimeSpan& span) {
    if (span.toUs <= span.fromUs) {
        return;  // nothing to draw
    }
    muted_.push_back(span);
    // The new span is already at the back, so size() - 2 is the one before it. When the two are
    // close, the new one is taken off again and its end given to its neighbour.
    if (muted_.size() >= 2 && span.fromUs - muted_[muted_.size() - 2].toUs <= mutedMergeUs_) {
        muted_.pop_back();
        MergeMuted(muted_.back(), span);
    }
    Bound(muted_, mutedMergeUs_, kMaxSpans, MergeMuted);
}

void PlotData::PairDelays(const TimelineEntry& e) {
    // A Delay2 without a recent Delay1 changes nothing: an open sweep stays open and its end does
    // not move.
    if (!delay1_ || e.timeUs - delay1_->timeUs > ChangeMonitor::kPairUs) {
        return;
    }
    if (openSweep_ && e.timeUs - openSweep_->toUs > ChangeMonitor::kSweepGapUs) {
        // A single pair is one setting of the delays and not a sweep, so it is dropped when the
        // pause closes it.
        if (openPairs_ >= 2) {
            AddSweep(*openSweep_);
        }
        openSweep_.reset();
        openPairs_ = 0;
    }
    if (!openSweep_) {
        // Only the times are set here; Take below brings in the first pair's delay values.
        openSweep_ = SweepSpan{e.timeUs, e.timeUs};
    }
    SweepSpan pair{e.timeUs,       e.timeUs,      delay1_->change.value, delay1_->change.value,
                   e.change.value, e.change.value};
    openSweep_->Take(pair);
    ++openPairs_;
    // Each Delay1 is used for one pair at most.
    delay1_.reset();
}

void PlotData::AddSweep(const SweepSpan& sweep) {
    // sweepMergeUs_ may have been doubled by Bound, so late in a long session sweeps further apart
    // are joined too.
    if (!sweeps_.empty() && sweep.fromUs - sweeps_.back().toUs <= sweepMergeUs_) {
        sweeps_.back().Take(sweep);
    } else {
        sweeps_.push_back(sweep);
    }
    Bound(sweeps_, sweepMergeUs_, kMaxSpans, MergeSweep);
}

std::vector<SweepSpan> PlotData::Sweeps() const {
    std::vector<SweepSpan> out = sweeps_;
    // The sweep still running is added to the copy alone, so this can be called midway and later
    // pairs still extend it.
    if (openSweep_ && openPairs_ >= 2) {
        out.push_back(*openSweep_);
    }
    return out;
}

std::size_t PlotData::Kept() const {
    // A sweep still open and a mute not yet ended are left out of the count.
    std::size_t n = muted_.size() + sweeps_.size();
    for (const auto& s : series_) {
        n += s.Kept();
    }
    return n;
}

PlotData PlotDataOf(std::span<const TimelineEntry> timeline) {
    PlotData data;
    for (const auto& e : timeline) {
        data.Add(e);
    }
    return data;
}

}  // namespace zarn::sim
