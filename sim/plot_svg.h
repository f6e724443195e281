// A picture of a session as SVG: delay 1 and delay 2 (ms), wet (%) and mute
// over time, with marks for program loads, codec set-ups and stream faults.
// The series are drawn in data coordinates (seconds, ms, %) inside scaled
// groups, so the file itself holds the values it shows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "timeline.h"

namespace zarn::sim {

enum class MarkKind { ProgramLoad, CodecSetup, Fault };
const char* MarkKindName(MarkKind kind);  // "program", "codec", "fault"

struct PlotMark {
    double timeUs = 0;
    MarkKind kind = MarkKind::ProgramLoad;
};

struct PlotInput {
    std::string title;
    std::vector<TimelineEntry> timeline;  // changes only, in time order
    std::vector<PlotMark> marks;
    double endUs = 0;  // the last byte
};

// Above this many steps a series is thinned to its range per pixel column.
inline constexpr std::size_t kPlotMaxSteps = 2000;

std::string PlotSvg(const PlotInput& input);
bool WritePlot(const std::string& path, const PlotInput& input, std::string& error);

}  // namespace zarn::sim
