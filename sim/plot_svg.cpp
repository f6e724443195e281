// SPDX-License-Identifier: MIT
#include "sim/plot_svg.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "sim/atomic_file.h"
#include "sim/audio_core.h"
#include "sim/board_model.h"
#include "sim/change_monitor.h"
#include "sim/text_util.h"

namespace zarn::sim {

namespace {

// The three panels stack downwards with 30 px gaps: the delay panel runs from 70 to 340, wet from
// 370 to 490 and mute from 520 to 550, while the plot area is 1000 - 80 - 30 = 890 px wide. The
// tops follow from one another, but kHeight does not: a taller panel needs it raised too, as the
// time labels reach 40 px below kAxisBottom.
constexpr double kWidth = 1000;
constexpr double kHeight = 620;
constexpr double kLeft = 80;
constexpr double kRight = 30;
constexpr double kPlotWidth = kWidth - kLeft - kRight;
constexpr double kDelayTop = 70;
constexpr double kDelayHeight = 270;
constexpr double kWetTop = kDelayTop + kDelayHeight + 30;
constexpr double kWetHeight = 120;
constexpr double kMuteTop = kWetTop + kWetHeight + 30;
constexpr double kMuteHeight = 30;
constexpr double kAxisBottom = kMuteTop + kMuteHeight;
// Floors for the two scales, so that an empty session still has a span above zero to divide by and
// to take a logarithm of. With no delay at all the panel top becomes 12 ms: 10 x 1.05 = 10.5,
// rounded up to a step of 2.
constexpr double kMinSeconds = 1;
constexpr double kMinDelayMs = 10;
constexpr int kMaxTicks = 10;
constexpr double kMinTickPx = 24;  // between value labels

constexpr const char* kDelay1Colour = "#1f77b4";
constexpr const char* kDelay2Colour = "#ff7f0e";
constexpr const char* kWetColour = "#2ca02c";
constexpr const char* kMuteColour = "#7f7f7f";
constexpr double kPointerPx = 4;  // half the width of a mark's pointer
constexpr const char* kSweepColour = "#fde9a9";
constexpr double kSweepLabelPx = 100;  // room for the ranges under the name
constexpr double kMinBarPx = 2;        // a sweep band is never narrower
constexpr double kMergePx = 1;         // bars closer than this are drawn as one
constexpr const char* kClipColour = "#c2185b";
constexpr double kClipLabelPx = 60;  // spans this wide say how high they went
constexpr double kClipArrowPx = 5;
// The delay panel goes no higher than the board's longest delay shows.
constexpr double kLongestDelayMs = kMaxDelaySamples * 1000.0 / BoardModel::kSampleRate;

struct MarkStyle {
    MarkKind kind;
    const char* colour;
    const char* dash;
    const char* label;
};
// The legend lists the marks in this order. An empty dash draws a solid line, and the first entry
// also serves as the style of a kind that is not in the table.
constexpr MarkStyle kMarkStyles[] = {
    {MarkKind::ProgramLoad, "#9467bd", "6 3", "program load"},
    {MarkKind::CodecSetup, "#17becf", "2 3", "codec set-up"},
    {MarkKind::Fault, "#d62728", "", "stream fault"},
};

struct Point {
    double t;  // seconds
    double v;
};

// A step from 1, 2 or 5 times a power of ten, giving at most kMaxTicks ticks.
double TickStep(double span, int ticks = kMaxTicks) {
    // The span must be above zero, since its logarithm is taken. A span of 42 with 10 ticks gives
    // raw 4.2 and power 1, so 1 and 2 are too small and the step is 5.
    const double raw = span / ticks;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        if (m * power >= raw) {
            return m * power;
        }
    }
    // Reached only if rounding in the logarithm or the power leaves ten times the power just below
    // raw.
    return 10 * power;
}

// Rounds up to a whole number of tick steps, so that the edge of a panel falls on a tick: 47.3 has
// a step of 5 and becomes 50. As in TickStep, the value must be above zero.
double NiceCeiling(double v) {
    const double step = TickStep(v);
    return std::ceil(v / step) * step;
}

// Pixels to a thousandth, scales to a millionth: enough to read values back.
std::string Number(double v, int digits = 3) {
    // Stripping the zeros relies on there being a decimal point, so digits must be at least 1:
    // with 0, "100" would shrink to "1". As it is, "12.500" becomes "12.5" and "100.000" becomes
    // "100." and then "100".
    std::string s = Printf("%.*f", digits, v);
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') {
        s.pop_back();
    }
    // A tiny negative value such as -0.0001 prints as "-0.000" and is stripped to "-0".
    return s == "-0" ? "0" : s;
}

// The step function of one setting, from 0 at time 0 to `end` seconds. A long
// one keeps, per pixel column, the value entering it, its range and the value
// leaving it: the drawing looks the same, the file stays small.
std::vector<Point> Steps(const PlotSeries& series, double scale, double end) {
    // The leading point makes the line start at zero even when the first change comes later;
    // `value` always holds the level the line has reached so far.
    std::vector<Point> points{{0, 0}};
    double value = 0;
    if (series.Exact()) {
        for (const auto& step : series.Steps()) {
            const double t = step.timeUs / 1e6;
            const double v = static_cast<double>(step.value) * scale;
            // Two points at the same time, the old level and then the new one, give a vertical
            // edge instead of a slope. A change from 0 to 5 at 2 s adds (2, 0) and (2, 5).
            points.push_back({t, value});
            points.push_back({t, v});
            value = v;
        }
        // Holds the last level up to the right edge, as there is no further change to draw it to.
        points.push_back({end, value});
        return points;
    }
    // Seconds per pixel: with an end of 89 s a column is 0.1 s. With at most four points to a
    // column, the polyline stays near 3,600 points however many buckets come in.
    const double column = end / kPlotWidth;
    std::optional<double> columnStart;
    double entering = 0;
    double low = 0;
    double high = 0;
    // Writes the open column as four points at its start time. The entering value comes first, to
    // meet the line from the left, and the leaving value last, to carry on to the right; low and
    // high between them draw the full vertical extent. It reads `value`, so it must run before the
    // next column's bucket overwrites that.
    auto closeColumn = [&] {
        if (columnStart) {
            for (double v : {entering, low, high, value}) {
                points.push_back({*columnStart, v});
            }
        }
        columnStart.reset();
    };
    // Each bucket is finer than a column: it falls in the column it starts in.
    for (const auto& b : series.Buckets()) {
        const double t = static_cast<double>(b.index) * series.BucketUs() / 1e6;
        // Buckets of one column get the same number from the same arithmetic, so the exact
        // comparison of doubles below holds.
        const double start = std::floor(t / column) * column;
        if (!columnStart || start != *columnStart) {
            closeColumn();
            columnStart = start;
            // The range starts from the entering value, not from zero, which would pull a line
            // down to the axis in a column whose changes all lie higher.
            entering = low = high = static_cast<double>(b.entering) * scale;
        }
        value = static_cast<double>(b.leaving) * scale;
        low = std::min(low, static_cast<double>(b.low) * scale);
        high = std::max(high, static_cast<double>(b.high) * scale);
    }
    // The last column has no successor to close it.
    closeColumn();
    points.push_back({end, value});
    return points;
}

// A run of points above the panel's top, from..to seconds, and the highest.
struct ClipSpan {
    double from;
    double to;
    double peak;
};

// Holds the points to the panel: what lies above it is drawn on its top edge
// and returned, to be marked there.
std::vector<ClipSpan> Clip(std::vector<Point>& points, double top) {
    // A run lasts from the first point above the top to the last one before the line comes back.
    // For a wet level of 120 from 2 s to 3 s, the points (2, 120), (3, 120) and (3, 50) give a
    // span from 2 to 3 with a peak of 120. A value equal to the top is not clipped.
    std::vector<ClipSpan> spans;
    bool inSpan = false;
    for (auto& p : points) {
        if (p.v <= top) {
            inSpan = false;
            continue;
        }
        if (!inSpan) {
            spans.push_back({p.t, p.t, p.v});
            inSpan = true;
        }
        spans.back().to = p.t;
        // The peak has to be taken before the point is lowered to the top, since the real height
        // is lost after that.
        spans.back().peak = std::max(spans.back().peak, p.v);
        p.v = top;
    }
    return spans;
}

// Maps a panel's data (seconds across, `unit` upwards) to pixels.
struct Axes {
    // `end` and `topValue` are divisors and must not be zero; PlotSvg gets them from NiceCeiling
    // or from constants.
    double top;
    double height;
    double end;       // seconds at the right edge
    double topValue;  // value at the top edge

    // Time 0 lies at x = 80 and `end` at x = 970.
    double X(double seconds) const { return kLeft + seconds / end * kPlotWidth; }
    // SVG counts y downwards, so zero sits on the panel's bottom edge and topValue on its top
    // edge.
    double Y(double value) const { return top + height - value / topValue * height; }
    double PxPerSecond() const { return kPlotWidth / end; }
    double PxPerUnit() const { return height / topValue; }
};

// The group says how its pixels map to data, so the file can be read back.
std::string DataGroupOpen(const char* id, const Axes& a, const char* unit) {
    // A reader gets seconds as (x - x0) / px-per-s and a value as (y0 - y) / px-per-unit. With 10
    // px per second, x = 580 is 50 s. The scales carry more digits because their error grows with
    // the distance from the origin. The group is left open: the caller adds the closing tag after
    // the content.
    return Printf(R"~(<g id="%s" data-unit="%s" data-x0="%s" data-px-per-s="%s" )~"
                  R"~(data-y0="%s" data-px-per-unit="%s">)~",
                  id, unit, Number(kLeft).c_str(), Number(a.PxPerSecond(), 6).c_str(),
                  Number(a.top + a.height).c_str(), Number(a.PxPerUnit(), 6).c_str());
}

// Nothing is held to the panel here, so points above the top must have been through Clip first.
std::string Series(const char* id, const std::vector<Point>& points, const Axes& a,
                   const char* colour) {
    std::string attr;
    for (const auto& p : points) {
        if (!attr.empty()) {
            attr += ' ';
        }
        attr += Number(a.X(p.t)) + "," + Number(a.Y(p.v));
    }
    return Printf(R"~(<polyline id="%s" points="%s" fill="none" stroke="%s" stroke-width="2" )~"
                  R"~(stroke-linejoin="round"/>)~",
                  id, attr.c_str(), colour);
}

// The text goes in as it is, so whatever may hold markup characters has to pass Escape first.
// `extra` follows a closing quote directly and therefore has to begin with a space.
std::string Text(double x, double y, const std::string& text, const char* anchor = "start",
                 const char* extra = "") {
    return Printf(R"~(<text x="%s" y="%s" text-anchor="%s"%s>%s</text>)~", Number(x).c_str(),
                  Number(y).c_str(), anchor, extra, text.c_str());
}

// A line along the top edge over each clipped span, an arrow at its start and,
// where there is room, how high it went.
std::string ClipMarks(const char* series, const std::vector<ClipSpan>& spans, const Axes& a,
                      const char* unit, int digits) {
    std::string out;
    for (const auto& c : spans) {
        const double x = a.X(c.from);
        // A peak that lasts no time at all would have zero width; the minimum keeps its line
        // visible. The path then adds a triangle with its tip at (x, y) and its base 10 px lower,
        // pointing at the edge that was crossed.
        const double width = std::max(a.X(c.to) - x, kMinBarPx);
        const double y = a.top;
        const std::string peak = Number(c.peak, digits) + " " + unit;
        out += Printf(R"~(<path class="clipped" data-series="%s" data-from="%s" data-to="%s" )~"
                      R"~(data-peak="%s" d="M%s,%s h%s M%s,%s l%s,%s l%s,%s z" stroke="%s" )~"
                      R"~(stroke-width="2" fill="%s"><title>%s above the panel from %s s )~"
                      R"~(to %s s, up to %s</title></path>)~",
                      series, Number(c.from, 6).c_str(), Number(c.to, 6).c_str(),
                      Number(c.peak, digits).c_str(), Number(x).c_str(), Number(y).c_str(),
                      Number(width).c_str(), Number(x - kClipArrowPx).c_str(),
                      Number(y + 2 * kClipArrowPx).c_str(), Number(kClipArrowPx).c_str(),
                      Number(-2 * kClipArrowPx).c_str(), Number(kClipArrowPx).c_str(),
                      Number(2 * kClipArrowPx).c_str(), kClipColour, kClipColour, series,
                      Number(c.from).c_str(), Number(c.to).c_str(), peak.c_str());
        if (width >= kClipLabelPx) {
            out += Text(x + 2 * kClipArrowPx, y + 14, "up to " + peak, "start",
                        Printf(R"~( font-size="11" fill="%s")~", kClipColour).c_str());
        }
    }
    return out;
}

// Works character by character on the input, so the ampersands it writes are not escaped again.
// Apostrophes pass unchanged, which suits element text and the double-quoted attributes written
// here.
std::string Escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Muted spans as pixel extents, spans closer than kMergePx as one bar.
std::vector<std::pair<double, double>> MuteBars(const PlotData& data, const Axes& a) {
    // Compares a span only with the last bar, so the spans must come in time order. If a bar ends
    // at 200, a span starting at 200.8 extends it and one starting at 201.5 begins a new bar.
    std::vector<std::pair<double, double>> bars;
    auto add = [&](double since, double to) {
        const double x0 = a.X(since);
        const double x1 = a.X(to);
        if (x1 <= x0) {
            return;
        }
        if (!bars.empty() && x0 <= bars.back().second + kMergePx) {
            // The maximum keeps a shorter span inside the last bar from cutting that bar back.
            bars.back().second = std::max(bars.back().second, x1);
        } else {
            bars.emplace_back(x0, x1);
        }
    };
    for (const auto& span : data.Muted()) {
        add(span.fromUs / 1e6, span.toUs / 1e6);
    }
    // A mute still on at the end is drawn to the right edge of the panel, which may lie past the
    // last byte because `end` is rounded up. It is added last, as it starts after the closed
    // spans.
    if (const auto since = data.MutedSinceUs()) {
        add(*since / 1e6, a.end);
    }
    return bars;
}

// Bands that would touch on the picture are drawn as one, over both ranges.
std::vector<SweepSpan> MergeSweeps(const std::vector<SweepSpan>& sweeps, const Axes& a) {
    std::vector<SweepSpan> out;
    for (const auto& s : sweeps) {
        // The previous band is measured as it will be drawn, at least kMinBarPx wide. One from 300
        // to 300.5 is painted up to 302, so with kMergePx added a sweep starting at 303 or earlier
        // joins it.
        if (!out.empty() &&
            a.X(s.fromUs / 1e6) <=
                std::max(a.X(out.back().toUs / 1e6), a.X(out.back().fromUs / 1e6) + kMinBarPx) +
                    kMergePx) {
            out.back().Take(s);
        } else {
            out.push_back(s);
        }
    }
    return out;
}

// One mark per kind and pixel column, with how many more it stands for.
std::vector<std::pair<PlotMark, std::size_t>> ThinMarks(std::span<const PlotMark> marks,
                                                        double end) {
    std::vector<std::pair<PlotMark, std::size_t>> out;
    // Runs parallel to `out`: index i is the same mark in both. The search below goes back three
    // entries because there are three kinds, so a column keeps at most three marks; a new MarkKind
    // needs that number raised.
    std::vector<std::pair<MarkKind, long long>> columns;  // of the kept marks
    for (const auto& m : marks) {
        const auto column = static_cast<long long>(std::floor(m.timeUs / 1e6 / end * kPlotWidth));
        std::size_t i = 0;
        // Marks come in time order: a column's kin are among the last three kept.
        for (i = columns.size() >= 3 ? columns.size() - 3 : 0; i < columns.size(); ++i) {
            if (columns[i] == std::pair{m.kind, column}) {
                break;
            }
        }
        if (i < columns.size()) {
            // The first mark of a column is kept and the rest are only counted: five faults in one
            // column leave one mark with a count of 4.
            ++out[i].second;
        } else {
            columns.emplace_back(m.kind, column);
            out.emplace_back(m, 0);
        }
    }
    return out;
}

// Frame, horizontal grid lines and value labels of one panel.
std::string Panel(double top, double height, double top_value, const std::string& label,
                  bool grid) {
    // Short panels get fewer labels: 270 px allows 11 ticks and 120 px allows 5, which puts the
    // wet labels 20 apart.
    const int ticks = static_cast<int>(height / kMinTickPx);
    std::string out =
        Printf(R"~(<rect x="%s" y="%s" width="%s" height="%s" fill="#fafafa" stroke="#444"/>)~",
               Number(kLeft).c_str(), Number(top).c_str(), Number(kPlotWidth).c_str(),
               Number(height).c_str());
    if (grid) {
        const double step = TickStep(top_value, ticks);
        // Adding the step repeatedly gathers rounding error; the half step of slack keeps the line
        // at the top value from being lost to it.
        for (double v = 0; v <= top_value + step / 2; v += step) {
            const double y = top + height - v / top_value * height;
            out += Printf(R"~(<line x1="%s" y1="%s" x2="%s" y2="%s" stroke="#ddd"/>)~",
                          Number(kLeft).c_str(), Number(y).c_str(),
                          Number(kLeft + kPlotWidth).c_str(), Number(y).c_str());
            out += Text(kLeft - 6, y + 4, Number(v), "end");
        }
    }
    // The label turns about its own anchor, so the 18 and the middle height must be the same in
    // the position and in the rotation.
    out += Text(
        18, top + height / 2, label, "middle",
        Printf(R"~( transform="rotate(-90 18 %s)")~", Number(top + height / 2).c_str()).c_str());
    return out;
}

}  // namespace

// The names end up as the class of the mark's line in the file. Without a default case a compiler
// can warn when a new kind is not handled; the return after the switch covers values outside the
// enumeration.
const char* MarkKindName(MarkKind kind) {
    switch (kind) {
        case MarkKind::ProgramLoad:
            return "program";
        case MarkKind::CodecSetup:
            return "codec";
        case MarkKind::Fault:
            return "fault";
    }
    return "unknown";
}

// Condenses the timeline into PlotData first, so both ways in share one drawing path.
std::string PlotSvg(const PlotInput& in) {
    return PlotSvg(in.title, PlotDataOf(in.timeline), in.marks, in.endUs);
}

std::string PlotSvg(const std::string& title, const PlotData& data, std::span<const PlotMark> marks,
                    double end_us) {
    // The axis reaches to the latest of the given end, the last change and the marks, so none of
    // them falls to the right of the panels.
    double endUs = std::max(end_us, data.LastUs());
    for (const auto& m : marks) {
        endUs = std::max(endUs, m.timeUs);
    }
    const double end = NiceCeiling(std::max(endUs / 1e6, kMinSeconds));
    const double msPerSample = 1000.0 / BoardModel::kSampleRate;
    auto delay1 = Steps(data.Series(Setting::Delay1), msPerSample, end);
    auto delay2 = Steps(data.Series(Setting::Delay2), msPerSample, end);
    auto wet = Steps(data.Series(Setting::Wet), 100.0 / BoardModel::kWetFull, end);
    // Each point counts only up to kLongestDelayMs, so one excessive value cannot flatten the rest
    // of the curve; it is clipped and marked later instead.
    double maxDelay = kMinDelayMs;
    for (const auto* s : {&delay1, &delay2}) {
        for (const auto& p : *s) {
            maxDelay = std::max(maxDelay, std::min(p.v, kLongestDelayMs));
        }
    }
    // Leaves about 5% of room above the longest delay: 40 ms gives 42, which rounds up to 45.
    const double delayTop = NiceCeiling(maxDelay * 1.05);
    const double wetTop = 100;
    // The same mapping as Axes::X. The time grid and the marks use this one and the curves use the
    // other, so a change to either must be made in both.
    auto xOf = [&](double seconds) { return kLeft + seconds / end * kPlotWidth; };

    std::string svg = Printf(
        R"~(<svg xmlns="http://www.w3.org/2000/svg" width="%s" height="%s" viewBox="0 0 %s %s" )~"
        R"~(font-family="sans-serif" font-size="13">)~"
        "\n",
        Number(kWidth).c_str(), Number(kHeight).c_str(), Number(kWidth).c_str(),
        Number(kHeight).c_str());
    svg += R"~(<rect width="100%" height="100%" fill="white"/>)~";
    svg += "\n";
    // Escaping comes last, so that the entities it writes reach the file as they are.
    svg += Text(kLeft, 24, Escape(PrintableText(title)), "start",
                R"~( font-size="16" font-weight="bold")~");
    svg += "\n";

    // Legend: one row under the title.
    double lx = kLeft;
    // The swatch is built from the current lx before the call moves it on. Widths are estimated at
    // 8 px per character: "wet" takes 26 + 24 + 22 = 72 px. The eight entries together end at 968
    // of 1000 px, so another one would not fit in the row.
    auto legend = [&](const std::string& swatch, const char* label) {
        svg += swatch;
        svg += Text(lx + 26, 52, label);
        lx += 26 + 8 * static_cast<double>(std::strlen(label)) + 22;
    };
    auto lineSwatch = [&](const char* colour, const char* dash, double width) {
        return Printf(
            R"~(<line x1="%s" y1="48" x2="%s" y2="48" stroke="%s" stroke-width="%s"%s/>)~",
            Number(lx).c_str(), Number(lx + 20).c_str(), colour, Number(width).c_str(),
            *dash ? Printf(R"~( stroke-dasharray="%s")~", dash).c_str() : "");
    };
    legend(lineSwatch(kDelay1Colour, "", 2), "delay 1");
    legend(lineSwatch(kDelay2Colour, "", 2), "delay 2");
    legend(lineSwatch(kWetColour, "", 2), "wet");
    legend(Printf(R"~(<rect x="%s" y="42" width="20" height="12" fill="%s"/>)~", Number(lx).c_str(),
                  kMuteColour),
           "muted");
    legend(Printf(R"~(<rect x="%s" y="42" width="20" height="12" fill="%s" stroke="#c9a227"/>)~",
                  Number(lx).c_str(), kSweepColour),
           "sweep");
    for (const auto& style : kMarkStyles) {
        legend(lineSwatch(style.colour, style.dash, 1.5), style.label);
    }
    svg += "\n";

    // SVG paints in document order, so the panels' backgrounds have to come before the grid,
    // bands, curves and marks that lie on them.
    svg += Panel(kDelayTop, kDelayHeight, delayTop, "delay (ms)", true) + "\n";
    svg += Panel(kWetTop, kWetHeight, wetTop, "wet (%)", true) + "\n";
    svg += Panel(kMuteTop, kMuteHeight, 1, "mute", false) + "\n";

    // Time axis: vertical grid lines through every panel, labels below.
    const double step = TickStep(end);
    for (double t = 0; t <= end + step / 2; t += step) {
        const double x = xOf(t);
        // Only the delay and wet panels get the vertical lines.
        for (auto [top, height] : {std::pair{kDelayTop, kDelayHeight}, {kWetTop, kWetHeight}}) {
            svg += Printf(R"~(<line x1="%s" y1="%s" x2="%s" y2="%s" stroke="#ddd"/>)~",
                          Number(x).c_str(), Number(top).c_str(), Number(x).c_str(),
                          Number(top + height).c_str());
        }
        svg += Text(x, kAxisBottom + 18, Number(t), "middle");
    }
    svg +=
        Text(kLeft + kPlotWidth / 2, kAxisBottom + 40, "time since the first byte (s)", "middle");
    svg += "\n";

    const Axes delayAxes{kDelayTop, kDelayHeight, end, delayTop};
    const Axes wetAxes{kWetTop, kWetHeight, end, wetTop};
    const Axes muteAxes{kMuteTop, kMuteHeight, end, 1};
    // Sweeps behind the delays they explain, their ranges written on them.
    for (const auto& sweep : MergeSweeps(data.Sweeps(), delayAxes)) {
        const double x = delayAxes.X(sweep.fromUs / 1e6);
        const double width = std::max(delayAxes.X(sweep.toUs / 1e6) - x, kMinBarPx);
        // The band starts 1 px lower and is 2 px shorter than the panel, which leaves the frame's
        // outline uncovered.
        svg += Printf(R"~(<rect class="sweep" data-from="%s" data-to="%s" x="%s" y="%s" )~"
                      R"~(width="%s" height="%s" fill="%s"/>)~",
                      Number(sweep.fromUs / 1e6, 6).c_str(), Number(sweep.toUs / 1e6, 6).c_str(),
                      Number(x).c_str(), Number(kDelayTop + 1).c_str(), Number(width).c_str(),
                      Number(kDelayHeight - 2).c_str(), kSweepColour);
        // The ranges stacked under the name where the band is wide enough.
        std::vector<std::string> label{"sweep"};
        if (width >= kSweepLabelPx) {
            label.push_back(Printf("delay 1: %lld-%lld", static_cast<long long>(sweep.low1),
                                   static_cast<long long>(sweep.high1)));
            label.push_back(Printf("delay 2: %lld-%lld", static_cast<long long>(sweep.low2),
                                   static_cast<long long>(sweep.high2)));
            label.push_back("samples");
        }
        for (std::size_t i = 0; i < label.size(); ++i) {
            svg += Text(x + 4, kDelayTop + 16 + 15 * static_cast<double>(i), label[i], "start",
                        R"~( font-size="12" fill="#7a5c00")~");
        }
    }
    svg += "\n";
    // Clip changes the points in place, so it runs after the scale was chosen from the real values
    // and before the curves are written.
    const auto clipped1 = Clip(delay1, delayTop);
    const auto clipped2 = Clip(delay2, delayTop);
    const auto clippedWet = Clip(wet, wetTop);
    // Both delays share one group because they share one pair of scales.
    svg += DataGroupOpen("delays", delayAxes, "ms");
    svg += Series("delay1", delay1, delayAxes, kDelay1Colour);
    svg += Series("delay2", delay2, delayAxes, kDelay2Colour);
    svg += ClipMarks("delay1", clipped1, delayAxes, "ms", 3);
    svg += ClipMarks("delay2", clipped2, delayAxes, "ms", 3);
    svg += "</g>\n";
    svg += DataGroupOpen("wet-panel", wetAxes, "%");
    svg += Series("wet", wet, wetAxes, kWetColour);
    svg += ClipMarks("wet", clippedWet, wetAxes, "%", 1);
    svg += "</g>\n";

    // Mute: one bar per muted span, spans less than a pixel apart as one.
    svg += DataGroupOpen("mute", muteAxes, "on");
    for (const auto& [x0, x1] : MuteBars(data, muteAxes)) {
        svg += Printf(R"~(<rect class="muted" x="%s" y="%s" width="%s" height="%s" fill="%s"/>)~",
                      Number(x0).c_str(), Number(kMuteTop).c_str(), Number(x1 - x0).c_str(),
                      Number(kMuteHeight).c_str(), kMuteColour);
    }
    svg += "</g>\n";

    svg += R"~(<g id="marks">)~";
    for (const auto& [m, more] : ThinMarks(marks, end)) {
        // The fallback for a kind without a style, so the pointer is never null.
        const MarkStyle* style = &kMarkStyles[0];
        for (const auto& s : kMarkStyles) {
            if (s.kind == m.kind) {
                style = &s;
            }
        }
        // The mark stands at the exact time of the first one in its column, not at the column's
        // edge.
        const double x = xOf(m.timeUs / 1e6);
        const std::string also = more == 0 ? "" : Printf(" and %zu more in this pixel", more);
        svg +=
            Printf(R"~(<line class="%s" data-t="%s" x1="%s" y1="%s" x2="%s" y2="%s" stroke="%s" )~"
                   R"~(stroke-width="1.5"%s><title>%s at %s s%s</title></line>)~",
                   MarkKindName(m.kind), Number(m.timeUs / 1e6, 6).c_str(), Number(x).c_str(),
                   Number(kDelayTop).c_str(), Number(x).c_str(), Number(kAxisBottom).c_str(),
                   style->colour,
                   *style->dash ? Printf(R"~( stroke-dasharray="%s")~", style->dash).c_str() : "",
                   style->label, Number(m.timeUs / 1e6).c_str(), also.c_str());
        // A pointer above the panel, so marks on the axis itself show too.
        svg += Printf(R"~(<polygon points="%s,%s %s,%s %s,%s" fill="%s"/>)~",
                      Number(x - kPointerPx).c_str(), Number(kDelayTop - 2 * kPointerPx).c_str(),
                      Number(x + kPointerPx).c_str(), Number(kDelayTop - 2 * kPointerPx).c_str(),
                      Number(x).c_str(), Number(kDelayTop - 1).c_str(), style->colour);
    }
    svg += "</g>\n</svg>\n";
    return svg;
}

bool WritePlot(const std::string& path, const std::string& svg, std::string& error) {
    return WriteAtomically(path, "the plot", svg, error);
}

}  // namespace zarn::sim
