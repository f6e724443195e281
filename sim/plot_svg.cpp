#include "plot_svg.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "board_model.h"
#include "change_monitor.h"
#include "text_util.h"

namespace zarn::sim {

namespace {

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

struct MarkStyle {
    MarkKind kind;
    const char* colour;
    const char* dash;
    const char* label;
};
constexpr MarkStyle kMarkStyles[] = {
    {MarkKind::ProgramLoad, "#9467bd", "6 3", "program load"},
    {MarkKind::CodecSetup, "#17becf", "2 3", "codec set-up"},
    {MarkKind::Fault, "#d62728", "", "stream fault"},
};

struct Point {
    double t;  // seconds
    double v;
};

// A sweep as the monitor sees it: updates that move both delays, close together.
struct SweepSpan {
    double from = 0;  // seconds
    double to = 0;
    std::int64_t low1 = INT64_MAX, high1 = 0, low2 = INT64_MAX, high2 = 0;
};

std::vector<SweepSpan> Sweeps(const std::vector<TimelineEntry>& timeline) {
    std::vector<SweepSpan> spans;
    bool haveDelay1 = false;  // a delay 1 change waits for its delay 2
    TimelineEntry delay1{};
    std::optional<SweepSpan> open;
    std::size_t pairs = 0;
    auto close = [&] {
        if (open && pairs >= 2) {
            spans.push_back(*open);
        }
        open.reset();
        pairs = 0;
    };
    for (const auto& e : timeline) {
        if (e.change.repeat) {
            continue;
        }
        if (e.change.setting == Setting::Delay1) {
            delay1 = e;
            haveDelay1 = true;
            continue;
        }
        if (e.change.setting != Setting::Delay2 || !haveDelay1 ||
            e.timeUs - delay1.timeUs > ChangeMonitor::kPairUs) {
            continue;
        }
        const double t = e.timeUs / 1e6;
        if (open && t - open->to > ChangeMonitor::kSweepGapUs / 1e6) {
            close();
        }
        if (!open) {
            open = SweepSpan{t, t};
        }
        open->to = t;
        open->low1 = std::min(open->low1, delay1.change.value);
        open->high1 = std::max(open->high1, delay1.change.value);
        open->low2 = std::min(open->low2, e.change.value);
        open->high2 = std::max(open->high2, e.change.value);
        ++pairs;
        haveDelay1 = false;
    }
    close();
    return spans;
}

// A step from 1, 2 or 5 times a power of ten, giving at most kMaxTicks ticks.
double TickStep(double span, int ticks = kMaxTicks) {
    const double raw = span / ticks;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        if (m * power >= raw) {
            return m * power;
        }
    }
    return 10 * power;
}

double NiceCeiling(double v) {
    const double step = TickStep(v);
    return std::ceil(v / step) * step;
}

// Pixels to a thousandth, scales to a millionth: enough to read values back.
std::string Number(double v, int digits = 3) {
    std::string s = Printf("%.*f", digits, v);
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') {
        s.pop_back();
    }
    return s == "-0" ? "0" : s;
}

// The step function of one setting, from 0 at time 0 to `end` seconds.
std::vector<Point> Steps(const std::vector<TimelineEntry>& timeline, Setting setting, double scale,
                         double end) {
    std::vector<Point> points{{0, 0}};
    for (const auto& e : timeline) {
        if (e.change.setting != setting || e.change.repeat) {
            continue;
        }
        const double t = e.timeUs / 1e6;
        points.push_back({t, points.back().v});
        points.push_back({t, static_cast<double>(e.change.value) * scale});
    }
    points.push_back({end, points.back().v});
    return points;
}

// Long series keep, per pixel column, the value entering it, its range and the
// value leaving it: the drawing looks the same, the file stays small.
std::vector<Point> Thin(const std::vector<Point>& points, double end) {
    if (points.size() <= 2 * kPlotMaxSteps) {
        return points;
    }
    const double column = end / kPlotWidth;
    std::vector<Point> out{points.front()};
    std::size_t i = 1;
    while (i < points.size()) {
        const double start = std::floor(points[i].t / column) * column;
        double low = points[i].v;
        double high = points[i].v;
        double last = points[i].v;
        std::size_t j = i;
        for (; j < points.size() && points[j].t < start + column; ++j) {
            low = std::min(low, points[j].v);
            high = std::max(high, points[j].v);
            last = points[j].v;
        }
        if (j == i) {  // a point exactly on the end
            out.push_back(points[i]);
            ++i;
            continue;
        }
        const double entering = out.back().v;
        out.push_back({start, entering});
        out.push_back({start, low});
        out.push_back({start, high});
        out.push_back({start, last});
        i = j;
    }
    return out;
}

// Maps a panel's data (seconds across, `unit` upwards) to pixels.
struct Axes {
    double top;
    double height;
    double end;       // seconds at the right edge
    double topValue;  // value at the top edge

    double X(double seconds) const { return kLeft + seconds / end * kPlotWidth; }
    double Y(double value) const { return top + height - value / topValue * height; }
    double PxPerSecond() const { return kPlotWidth / end; }
    double PxPerUnit() const { return height / topValue; }
};

// The group says how its pixels map to data, so the file can be read back.
std::string DataGroupOpen(const char* id, const Axes& a, const char* unit) {
    return Printf(R"~(<g id="%s" data-unit="%s" data-x0="%s" data-px-per-s="%s" )~"
                  R"~(data-y0="%s" data-px-per-unit="%s">)~",
                  id, unit, Number(kLeft).c_str(), Number(a.PxPerSecond(), 6).c_str(),
                  Number(a.top + a.height).c_str(), Number(a.PxPerUnit(), 6).c_str());
}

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

std::string Text(double x, double y, const std::string& text, const char* anchor = "start",
                 const char* extra = "") {
    return Printf(R"~(<text x="%s" y="%s" text-anchor="%s"%s>%s</text>)~", Number(x).c_str(),
                  Number(y).c_str(), anchor, extra, text.c_str());
}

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

// Frame, horizontal grid lines and value labels of one panel.
std::string Panel(double top, double height, double top_value, const std::string& label,
                  bool grid) {
    const int ticks = static_cast<int>(height / kMinTickPx);
    std::string out =
        Printf(R"~(<rect x="%s" y="%s" width="%s" height="%s" fill="#fafafa" stroke="#444"/>)~",
               Number(kLeft).c_str(), Number(top).c_str(), Number(kPlotWidth).c_str(),
               Number(height).c_str());
    if (grid) {
        const double step = TickStep(top_value, ticks);
        for (double v = 0; v <= top_value + step / 2; v += step) {
            const double y = top + height - v / top_value * height;
            out += Printf(R"~(<line x1="%s" y1="%s" x2="%s" y2="%s" stroke="#ddd"/>)~",
                          Number(kLeft).c_str(), Number(y).c_str(),
                          Number(kLeft + kPlotWidth).c_str(), Number(y).c_str());
            out += Text(kLeft - 6, y + 4, Number(v), "end");
        }
    }
    out += Text(
        18, top + height / 2, label, "middle",
        Printf(R"~( transform="rotate(-90 18 %s)")~", Number(top + height / 2).c_str()).c_str());
    return out;
}

}  // namespace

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

std::string PlotSvg(const PlotInput& in) {
    double endUs = in.endUs;
    for (const auto& e : in.timeline) {
        endUs = std::max(endUs, e.timeUs);
    }
    for (const auto& m : in.marks) {
        endUs = std::max(endUs, m.timeUs);
    }
    const double end = NiceCeiling(std::max(endUs / 1e6, kMinSeconds));
    const double msPerSample = 1000.0 / BoardModel::kSampleRate;
    const auto delay1 = Steps(in.timeline, Setting::Delay1, msPerSample, end);
    const auto delay2 = Steps(in.timeline, Setting::Delay2, msPerSample, end);
    const auto wet = Steps(in.timeline, Setting::Wet, 100.0 / BoardModel::kWetFull, end);
    const auto mute = Steps(in.timeline, Setting::Mute, 1, end);
    double maxDelay = kMinDelayMs;
    for (const auto* s : {&delay1, &delay2}) {
        for (const auto& p : *s) {
            maxDelay = std::max(maxDelay, p.v);
        }
    }
    const double delayTop = NiceCeiling(maxDelay * 1.05);
    const double wetTop = 100;
    auto xOf = [&](double seconds) { return kLeft + seconds / end * kPlotWidth; };

    std::string svg = Printf(
        R"~(<svg xmlns="http://www.w3.org/2000/svg" width="%s" height="%s" viewBox="0 0 %s %s" )~"
        R"~(font-family="sans-serif" font-size="13">)~"
        "\n",
        Number(kWidth).c_str(), Number(kHeight).c_str(), Number(kWidth).c_str(),
        Number(kHeight).c_str());
    svg += R"~(<rect width="100%" height="100%" fill="white"/>)~";
    svg += "\n";
    svg += Text(kLeft, 24, Escape(in.title), "start", R"~( font-size="16" font-weight="bold")~");
    svg += "\n";

    // Legend: one row under the title.
    double lx = kLeft;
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

    svg += Panel(kDelayTop, kDelayHeight, delayTop, "delay (ms)", true) + "\n";
    svg += Panel(kWetTop, kWetHeight, wetTop, "wet (%)", true) + "\n";
    svg += Panel(kMuteTop, kMuteHeight, 1, "mute", false) + "\n";

    // Time axis: vertical grid lines through every panel, labels below.
    const double step = TickStep(end);
    for (double t = 0; t <= end + step / 2; t += step) {
        const double x = xOf(t);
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
    for (const auto& sweep : Sweeps(in.timeline)) {
        const double x = delayAxes.X(sweep.from);
        const double width = std::max(delayAxes.X(sweep.to) - x, 2.0);
        svg += Printf(R"~(<rect class="sweep" data-from="%s" data-to="%s" x="%s" y="%s" )~"
                      R"~(width="%s" height="%s" fill="%s"/>)~",
                      Number(sweep.from, 6).c_str(), Number(sweep.to, 6).c_str(), Number(x).c_str(),
                      Number(kDelayTop + 1).c_str(), Number(width).c_str(),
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
    svg += DataGroupOpen("delays", delayAxes, "ms");
    svg += Series("delay1", Thin(delay1, end), delayAxes, kDelay1Colour);
    svg += Series("delay2", Thin(delay2, end), delayAxes, kDelay2Colour);
    svg += "</g>\n";
    svg += DataGroupOpen("wet-panel", wetAxes, "%");
    svg += Series("wet", Thin(wet, end), wetAxes, kWetColour);
    svg += "</g>\n";

    // Mute: one bar per muted span.
    svg += DataGroupOpen("mute", muteAxes, "on");
    for (std::size_t i = 0; i + 1 < mute.size(); ++i) {
        if (mute[i].v > 0 && mute[i + 1].t > mute[i].t) {
            svg +=
                Printf(R"~(<rect class="muted" x="%s" y="%s" width="%s" height="%s" fill="%s"/>)~",
                       Number(muteAxes.X(mute[i].t)).c_str(), Number(kMuteTop).c_str(),
                       Number(muteAxes.X(mute[i + 1].t) - muteAxes.X(mute[i].t)).c_str(),
                       Number(kMuteHeight).c_str(), kMuteColour);
        }
    }
    svg += "</g>\n";

    svg += R"~(<g id="marks">)~";
    for (const auto& m : in.marks) {
        const MarkStyle* style = &kMarkStyles[0];
        for (const auto& s : kMarkStyles) {
            if (s.kind == m.kind) {
                style = &s;
            }
        }
        const double x = xOf(m.timeUs / 1e6);
        svg +=
            Printf(R"~(<line class="%s" data-t="%s" x1="%s" y1="%s" x2="%s" y2="%s" stroke="%s" )~"
                   R"~(stroke-width="1.5"%s><title>%s at %s s</title></line>)~",
                   MarkKindName(m.kind), Number(m.timeUs / 1e6, 6).c_str(), Number(x).c_str(),
                   Number(kDelayTop).c_str(), Number(x).c_str(), Number(kAxisBottom).c_str(),
                   style->colour,
                   *style->dash ? Printf(R"~( stroke-dasharray="%s")~", style->dash).c_str() : "",
                   style->label, Number(m.timeUs / 1e6).c_str());
        // A pointer above the panel, so marks on the axis itself show too.
        svg += Printf(R"~(<polygon points="%s,%s %s,%s %s,%s" fill="%s"/>)~",
                      Number(x - kPointerPx).c_str(), Number(kDelayTop - 2 * kPointerPx).c_str(),
                      Number(x + kPointerPx).c_str(), Number(kDelayTop - 2 * kPointerPx).c_str(),
                      Number(x).c_str(), Number(kDelayTop - 1).c_str(), style->colour);
    }
    svg += "</g>\n</svg>\n";
    return svg;
}

bool WritePlot(const std::string& path, const PlotInput& input, std::string& error) {
    const std::string svg = PlotSvg(input);
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        error = "cannot write the plot " + path + ": " + std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(svg.data(), 1, svg.size(), f) == svg.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        error = "cannot write the plot " + path;
    }
    return ok;
}

}  // namespace zarn::sim
