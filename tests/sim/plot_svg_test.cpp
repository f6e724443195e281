// SPDX-License-Identifier: MIT
// The plot read back from the SVG itself: the drawn points turned into data
// through the scales the file states, compared with what the stream set.
#include "sim/plot_svg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "sim/simulator.h"
#include "sim/text_util.h"
#include "tests/sim/stream_builder.h"

namespace zarn::sim::test {
namespace {

constexpr double kBytesPerSecond = 11520;

// Plain string search: std::regex is far too slow for long point lists.
std::string Attr(const std::string& element, const std::string& name) {
    const std::string key = " " + name + "=\"";
    const auto at = element.find(key);
    if (at == std::string::npos) {
        return {};
    }
    const auto from = at + key.size();
    return element.substr(from, element.find('"', from) - from);
}

// Every <tag ...> start tag whose attribute `key` is `value`.
std::vector<std::string> Elements(const std::string& svg, const std::string& tag,
                                  const std::string& key, const std::string& value) {
    std::vector<std::string> out;
    const std::string open = "<" + tag + " ";
    for (auto at = svg.find(open); at != std::string::npos; at = svg.find(open, at + 1)) {
        const std::string element = svg.substr(at, svg.find('>', at) + 1 - at);
        if (Attr(element, key) == value) {
            out.push_back(element);
        }
    }
    return out;
}

struct Point {
    double t;
    double v;
};

// A group's scales, from its data-* attributes.
struct Scales {
    double x0, pxPerS, y0, pxPerUnit;
    explicit Scales(const std::string& group)
        : x0(std::stod(Attr(group, "data-x0"))),
          pxPerS(std::stod(Attr(group, "data-px-per-s"))),
          y0(std::stod(Attr(group, "data-y0"))),
          pxPerUnit(std::stod(Attr(group, "data-px-per-unit"))) {}
    double T(double x) const { return (x - x0) / pxPerS; }
    double V(double y) const { return (y0 - y) / pxPerUnit; }
};

std::vector<Point> Series(const std::string& svg, const char* group, const char* id) {
    const auto groups = Elements(svg, "g", "id", group);
    const auto lines = Elements(svg, "polyline", "id", id);
    EXPECT_EQ(groups.size(), 1u) << group;
    EXPECT_EQ(lines.size(), 1u) << id;
    if (groups.size() != 1 || lines.size() != 1) {
        return {};
    }
    const Scales s(groups[0]);
    std::vector<Point> out;
    std::istringstream in(Attr(lines[0], "points"));
    double x = 0;
    double y = 0;
    char comma = 0;
    while (in >> x >> comma >> y) {
        out.push_back({s.T(x), s.V(y)});
    }
    return out;
}

// The step function a setting should draw: 0 until its first change.
std::vector<Point> Expected(const std::vector<TimelineEntry>& timeline, Setting setting,
                            double scale, double end) {
    std::vector<Point> out{{0, 0}};
    for (const auto& e : timeline) {
        if (e.change.setting == setting) {
            out.push_back({e.timeUs / 1e6, out.back().v});
            out.push_back({e.timeUs / 1e6, static_cast<double>(e.change.value) * scale});
        }
    }
    out.push_back({end, out.back().v});
    return out;
}

void ExpectNear(const std::vector<Point>& got, const std::vector<Point>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].t, want[i].t, 1e-3) << what << " point " << i;
        EXPECT_NEAR(got[i].v, want[i].v, 1e-2) << what << " point " << i;
    }
}

std::string Filler(double seconds) {
    std::string s;
    while (s.size() < seconds * kBytesPerSecond) {
        s += Mute(false);
    }
    return s;
}

TEST(SimPlot, SeriesAndMarksReadBackFromTheFile) {
    const std::string stream = CodecRun(RegisterWriteStates(0, 7, 0x046)) +
                               Burst(0x0000, std::vector<std::uint32_t>(21, 7)) +
                               Update(18000, 24000, 4194304) + Filler(1) + Mute(true) +
                               Filler(0.5) + Update(15000, 24000, 8388608) + Mute(false) +
                               Filler(2) + Hex("1B 05");
    SimulatorConfig config;
    config.virtualBytesPerSecond = kBytesPerSecond;
    config.keepTimeline = true;
    config.plot = true;
    config.diagnostics = nullptr;
    Simulator sim(config);
    std::string error;
    ASSERT_TRUE(sim.Start(error));
    sim.Feed(stream);
    ASSERT_TRUE(sim.Finish(error));
    const auto& timeline = sim.Changes().Entries();
    const std::string svg = sim.Plot("a session");

    // The time axis ends at a round number past the last byte.
    const double lastByte = (stream.size() - 1) / kBytesPerSecond;
    const auto delay1 = Series(svg, "delays", "delay1");
    ASSERT_FALSE(delay1.empty());
    const double end = delay1.back().t;
    EXPECT_GE(end, lastByte);
    EXPECT_LT(end, 2 * lastByte);

    ExpectNear(delay1, Expected(timeline, Setting::Delay1, 1000.0 / 48000, end), "delay 1");
    ExpectNear(Series(svg, "delays", "delay2"),
               Expected(timeline, Setting::Delay2, 1000.0 / 48000, end), "delay 2");
    ExpectNear(Series(svg, "wet-panel", "wet"),
               Expected(timeline, Setting::Wet, 100.0 / (1 << 24), end), "wet");
    EXPECT_NEAR(delay1[3].v, 375.0, 1e-2);

    // One muted span, from mute on to mute off.
    const auto muteGroup = Elements(svg, "g", "id", "mute");
    ASSERT_EQ(muteGroup.size(), 1u);
    const Scales ms(muteGroup[0]);
    const auto bars = Elements(svg, "rect", "class", "muted");
    ASSERT_EQ(bars.size(), 1u);
    double on = -1;
    double off = -1;
    for (const auto& e : timeline) {
        if (e.change.setting == Setting::Mute) {
            (e.change.value != 0 ? on : off) = e.timeUs / 1e6;
        }
    }
    const double x = std::stod(Attr(bars[0], "x"));
    EXPECT_NEAR(ms.T(x), on, 1e-3);
    EXPECT_NEAR(ms.T(x + std::stod(Attr(bars[0], "width"))), off, 1e-3);

    // Marks: the codec run, the program load, the fault, at their times.
    const struct {
        const char* kind;
        double t;
    } marks[] = {// last bytes: the run's 0x04 after 1B + 53 states; the program frame
                 // 1B 00 F1 00 00 00, 84 data bytes, 1B 01 right after it
                 {"codec", 54 / kBytesPerSecond},
                 {"program", (54 + 92) / kBytesPerSecond},
                 {"fault", lastByte}};
    for (const auto& m : marks) {
        const auto lines = Elements(svg, "line", "class", m.kind);
        ASSERT_EQ(lines.size(), 1u) << m.kind;
        EXPECT_NEAR(std::stod(Attr(lines[0], "data-t")), m.t, 1e-5) << m.kind;
    }
    // Readable: axes named with their units, a legend entry per series and mark.
    for (const char* label :
         {"delay (ms)", "wet (%)", "mute", "time since the first byte (s)", "delay 1", "delay 2",
          "muted", "program load", "codec set-up", "stream fault"}) {
        EXPECT_NE(svg.find(std::string(">") + label + "</text>"), std::string::npos) << label;
    }
}

TEST(SimPlot, LongSeriesAreThinnedButKeepTheirRange) {
    PlotInput in;
    in.title = "sweep";
    constexpr int kSteps = 30000;  // 300 s of the demo's sweep
    std::vector<TimelineEntry> timeline;
    for (int k = 0; k < kSteps; ++k) {
        const std::int64_t v = 9 + k % 233;
        timeline.push_back({k * 10'000.0, {Setting::Delay1, v, false}});
    }
    timeline.push_back({kSteps * 10'000.0, {Setting::Delay1, 24000, false}});
    in.timeline = timeline;
    in.endUs = kSteps * 10'000.0 + 1;
    const std::string svg = PlotSvg(in);
    const auto points = Series(svg, "delays", "delay1");
    ASSERT_FALSE(points.empty());
    EXPECT_LE(points.size(), 4u * 1000);
    double low = 1e9;
    double high = 0;
    // Between the first column (from 0) and the last two (to 500 ms, the end).
    for (std::size_t i = 5; i + 9 < points.size(); ++i) {
        low = std::min(low, points[i].v);
        high = std::max(high, points[i].v);
    }
    for (std::size_t i = 1; i < points.size(); ++i) {
        ASSERT_GE(points[i].t, points[i - 1].t - 1e-9) << i;
    }
    EXPECT_NEAR(low, 9 / 48.0, 1e-2);
    EXPECT_NEAR(high, 241 / 48.0, 1e-2);
    EXPECT_NEAR(points.back().v, 500.0, 1e-2);
    EXPECT_LT(svg.size(), 200'000u);
}

// Updates moving both delays, 10 ms apart, are shaded as a sweep; a slider
// moving one delay as fast is not.
TEST(SimPlot, SweepsAreShaded) {
    PlotInput in;
    in.title = "sweep";
    std::vector<TimelineEntry> timeline;
    for (int k = 0; k < 100; ++k) {
        const double t = 2e6 + k * 10'000.0;
        timeline.push_back({t, {Setting::Delay1, 100 + k, false}});
        timeline.push_back({t + 100, {Setting::Delay2, 155 - k, false}});
    }
    for (int k = 0; k < 100; ++k) {
        timeline.push_back({5e6 + k * 10'000.0, {Setting::Delay1, 1000 + k, false}});
    }
    in.timeline = timeline;
    in.endUs = 7e6;
    const std::string svg = PlotSvg(in);
    const auto bands = Elements(svg, "rect", "class", "sweep");
    ASSERT_EQ(bands.size(), 1u);
    EXPECT_NEAR(std::stod(Attr(bands[0], "data-from")), 2.0001, 1e-6);
    EXPECT_NEAR(std::stod(Attr(bands[0], "data-to")), 2.9901, 1e-6);
    EXPECT_NE(svg.find(">delay 1: 100-199</text>"), std::string::npos);
    EXPECT_NE(svg.find(">delay 2: 56-155</text>"), std::string::npos);
}

struct Rect {
    double y, height;
};

// The panels' frames, top to bottom: delays, wet, mute.
std::vector<Rect> Panels(const std::string& svg) {
    std::vector<Rect> out;
    for (const auto& e : Elements(svg, "rect", "fill", "#fafafa")) {
        out.push_back({std::stod(Attr(e, "y")), std::stod(Attr(e, "height"))});
    }
    return out;
}

std::vector<double> PointYs(const std::string& svg, const char* id) {
    const auto lines = Elements(svg, "polyline", "id", id);
    EXPECT_EQ(lines.size(), 1u) << id;
    std::vector<double> ys;
    std::istringstream in(lines.empty() ? "" : Attr(lines[0], "points"));
    double x = 0;
    double y = 0;
    char comma = 0;
    while (in >> x >> comma >> y) {
        ys.push_back(y);
    }
    return ys;
}

// A wet load of 200 % and a delay word with flipped bits stay in their
// panels, drawn at the top and marked there.
TEST(SimPlot, ValuesOutOfRangeAreClippedToTheirPanelAndMarked) {
    const std::vector<TimelineEntry> timeline{{1e6, {Setting::Delay1, 18000, false}},
                                              {1.5e6, {Setting::Delay2, 0x7FFF0000, false}},
                                              {2e6, {Setting::Wet, std::int64_t{2} << 24, false}},
                                              {3e6, {Setting::Wet, 1 << 23, false}},
                                              {3.5e6, {Setting::Delay2, 24000, false}}};
    const std::string svg = PlotSvg({"out of range", timeline, {}, 4e6});
    const auto panels = Panels(svg);
    ASSERT_EQ(panels.size(), 3u);
    for (auto [id, panel] : {std::pair{"delay1", 0}, {"delay2", 0}, {"wet", 1}}) {
        const Rect& r = panels[static_cast<std::size_t>(panel)];
        for (double y : PointYs(svg, id)) {
            EXPECT_GE(y, r.y) << id;
            EXPECT_LE(y, r.y + r.height) << id;
        }
    }
    // The delays keep their scale: 375 ms reads back.
    EXPECT_NEAR(Series(svg, "delays", "delay1")[3].v, 375.0, 1e-2);
    const auto wet = Elements(svg, "path", "data-series", "wet");
    ASSERT_EQ(wet.size(), 1u);
    EXPECT_EQ(Attr(wet[0], "data-from"), "2");
    EXPECT_EQ(Attr(wet[0], "data-to"), "3");
    EXPECT_EQ(Attr(wet[0], "data-peak"), "200");
    const auto delay2 = Elements(svg, "path", "data-series", "delay2");
    ASSERT_EQ(delay2.size(), 1u);
    EXPECT_EQ(Attr(delay2[0], "data-from"), "1.5");
    EXPECT_EQ(Attr(delay2[0], "data-to"), "3.5");
    EXPECT_TRUE(Elements(svg, "path", "data-series", "delay1").empty());
}

// 10 MB of mute toggles, thousands of short sweeps and faults: the file is
// bounded by the picture, not by the input.
TEST(SimPlot, OutputIsBoundedByThePictureWhateverTheInput) {
    std::vector<TimelineEntry> timeline;
    constexpr int kMuteFrames = 10'000'000 / 8;
    for (int k = 0; k < kMuteFrames; ++k) {
        timeline.push_back({k * 100.0, {Setting::Mute, k % 2, false}});
    }
    // Sweeps of two updates each, a gap between them long enough to part them.
    const double sweepsFrom = kMuteFrames * 100.0;
    constexpr int kSweeps = 20000;
    for (int k = 0; k < kSweeps; ++k) {
        for (int u = 0; u < 2; ++u) {
            const double t = sweepsFrom + k * 300'000.0 + u * 10'000.0;
            timeline.push_back({t, {Setting::Delay1, 100 + u + k % 2, false}});
            timeline.push_back({t + 100, {Setting::Delay2, 155 - u, false}});
        }
    }
    std::vector<PlotMark> marks;
    for (int k = 0; k < 10000; ++k) {
        marks.push_back({k * 10.0, MarkKind::Fault});
    }
    const double end = sweepsFrom + kSweeps * 300'000.0;
    const std::string svg = PlotSvg({"flood", timeline, marks, end});
    constexpr double kPlotWidthPx = 890;
    EXPECT_LE(Elements(svg, "rect", "class", "muted").size(), kPlotWidthPx);
    EXPECT_LE(Elements(svg, "rect", "class", "sweep").size(), kPlotWidthPx / 2);
    EXPECT_LE(Elements(svg, "line", "class", "fault").size(), kPlotWidthPx);
    EXPECT_LT(svg.size(), 1'000'000u);
}

// What a session keeps for its plot is bounded by the picture, not by the
// session: counted, so that it holds on any machine.
TEST(SimPlot, KeptDataIsBoundedWhateverTheSessionsLength) {
    constexpr std::size_t kBound =
        3 * (PlotSeries::kMaxBuckets + kPlotMaxSteps) + 2 * PlotData::kMaxSpans;
    for (std::int64_t updates : {1'000LL, 100'000LL, 3'000'000LL}) {
        PlotData data;
        // The sweep of "Move It !" at 100 updates a second, a mute toggle
        // and a wet step each update.
        for (std::int64_t k = 0; k < updates; ++k) {
            const double t = static_cast<double>(k) * 10'000.0;
            data.Add({t, {Setting::Delay1, 100 + k % 100, false}});
            data.Add({t + 100, {Setting::Delay2, 155 - k % 100, false}});
            data.Add({t + 200, {Setting::Wet, k % 7, false}});
            data.Add({t + 300 + static_cast<double>(k % 3) * 1000, {Setting::Mute, k % 2, false}});
        }
        EXPECT_LE(data.Kept(), kBound) << updates;
        const std::string svg = PlotSvg("long", data, {}, data.LastUs());
        const auto points = Series(svg, "delays", "delay1");
        ASSERT_FALSE(points.empty());
        double low = 1e9;
        double high = 0;
        // From the first column's last point on: it enters from 0.
        for (std::size_t i = 4; i < points.size(); ++i) {
            low = std::min(low, points[i].v);
            high = std::max(high, points[i].v);
        }
        EXPECT_NEAR(low, 100 / 48.0, 1e-2) << updates;
        EXPECT_NEAR(high, 199 / 48.0, 1e-2) << updates;
        EXPECT_EQ(Elements(svg, "rect", "class", "sweep").size(), 1u) << updates;
    }
}

struct TextCase {
    const char* name;
    std::string bytes;
    std::string shown;
};

class SimPrintableText : public ::testing::TestWithParam<TextCase> {};

TEST_P(SimPrintableText, ShowsBytesOfNoPrintableCharacterAsHex) {
    EXPECT_EQ(PrintableText(GetParam().bytes), GetParam().shown);
}

const TextCase kTextCases[] = {
    {"Ascii", "session.zrec", "session.zrec"},
    {"Escape",
     "a\x1B"
     "b",
     "a\\x1Bb"},
    {"Delete", "a\x7F", "a\\x7F"},
    {"TwoAndFourByteCharacters", "caf\xC3\xA9 \xF0\x9F\x8E\xB5", "caf\xC3\xA9 \xF0\x9F\x8E\xB5"},
    {"StrayByte", "\xFF", "\\xFF"},
    {"Overlong", "\xC0\xAF", "\\xC0\\xAF"},
    {"CutShort", "\xE2\x82", "\\xE2\\x82"},
    {"Surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
    {"NonCharacter", "\xEF\xBF\xBE", "\\xEF\\xBF\\xBE"},
    {"C1Control", "\xC2\x85", "\\xC2\\x85"},
    {"AboveUnicode", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
};

INSTANTIATE_TEST_SUITE_P(Cases, SimPrintableText, ::testing::ValuesIn(kTextCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zarn::sim::test
