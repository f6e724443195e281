// SPDX-License-Identifier: MIT
// A picture of a session as SVG: delay 1 and delay 2 (ms), wet (%) and mute
// over time, sweeps shaded, with marks for program loads, codec set-ups and
// stream faults. Each panel's group states how its pixels map to seconds and
// to its unit (data-x0, data-px-per-s, data-y0, data-px-per-unit), so the
// values drawn can be read back from the file. Values beyond a panel's top
// are drawn at the top and marked there (class "clipped"). However long the
// session, the file stays bounded by the picture's pixels: series, mute bars,
// sweep bands and marks are thinned to what a pixel column can show.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sim/plot_data.h"
#include "sim/timeline.h"

namespace zarn::sim {

enum class MarkKind { ProgramLoad, CodecSetup, Fault };
const char* MarkKindName(MarkKind kind);  // "program", "codec", "fault"

struct PlotMark {
    double timeUs = 0;
    MarkKind kind = MarkKind::ProgramLoad;
};

// Views of a timeline and marks held in memory, which outlive the drawing.
struct PlotInput {
    std::string title;                        // any bytes: shown as printable text
    std::span<const TimelineEntry> timeline;  // changes only, in time order
    std::span<const PlotMark> marks;
    double endUs = 0;  // the last byte
};

std::string PlotSvg(const PlotInput& input);
// What a session kept for its plot (plot_data.h), `end_us` its last byte.
std::string PlotSvg(const std::string& title, const PlotData& data, std::span<const PlotMark> marks,
                    double end_us);
bool WritePlot(const std::string& path, const std::string& svg, std::string& error);

}  // namespace zarn::sim
