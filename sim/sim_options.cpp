// SPDX-License-Identifier: MIT
#include "sim/sim_options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string_view>

#include "sim/test_signal.h"
#include "sim/text_util.h"

namespace zarn::sim {

namespace {

constexpr int kStandardInput = 0;  // its file descriptor

// Base 10 only, and the whole text must be used up: "9600" passes, while "9600x" or "1e6" stops
// strtol at the letter and is refused. `baud` is written on success alone, so after a refusal it
// keeps the value it came with.
bool ParseBaud(const std::string& text, long& baud, std::string& error) {
    // strtol sets errno when a number overflows but does not clear it when one fits, so a value
    // left by an earlier call would refuse a good number.
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    // For an empty text strtol converts nothing and leaves `end` on the terminating zero, which
    // looks like a complete parse; hence the separate test. An overflowing number shows up in
    // errno, and the range is inclusive at both ends.
    if (text.empty() || end == nullptr || *end != '\0' || errno != 0 || v < kMinBaud ||
        v > kMaxBaud) {
        error = Printf("--baud wants a whole number of bits per second from %ld to %ld, not '%s'",
                       kMinBaud, kMaxBaud, text.c_str());
        return false;
    }
    baud = v;
    return true;
}

// Works like ParseBaud with strtod in its place, so fractions and exponents are accepted: "0.5"
// gives half the pace and "1e2" gives 100. The decimal point is that of the current C locale.
// `speed` stays as it was when the text is refused.
bool ParseSpeed(const std::string& text, double& speed, std::string& error) {
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // strtod also reads "nan" and "inf". A NaN compares false with both bounds, so the range tests
    // alone would let it through; isfinite stops it.
    if (text.empty() || end == nullptr || *end != '\0' || errno != 0 || !std::isfinite(v) ||
        v < kMinSpeed || v > kMaxSpeed) {
        error = Printf("--speed wants a factor from %g to %g (1: as recorded), not '%s'", kMinSpeed,
                       kMaxSpeed, text.c_str());
        return false;
    }
    speed = v;
    return true;
}

// Only the last four characters count, in either case: "a.svg" and "PLOT.SVG" pass. A path that is
// just ".svg" fails, because something must stand before the extension.
bool EndsWithSvg(const std::string& path) {
    constexpr std::string_view kExtension = ".svg";
    if (path.size() <= kExtension.size()) {
        return false;
    }
    // The size test above keeps this unsigned subtraction from wrapping, and makes the tail
    // exactly as long as the extension, which the three-iterator std::equal relies on.
    const std::string tail = path.substr(path.size() - kExtension.size());
    return std::equal(tail.begin(), tail.end(), kExtension.begin(), [](char a, char b) {
        // tolower is defined only for EOF and unsigned char values, so a plain negative char must
        // be cast first. The extension's own letters must stay in lower case, since only the
        // path's side is converted.
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

}  // namespace

// Works in two passes: the loop checks each word by itself and stores its value, then the tests
// below it judge combinations, so the order of options on the command line does not matter. Fields
// whose option is absent keep what the caller passed in, and after a refusal `o` may be partly
// filled.
bool ParseSimOptions(const std::vector<std::string>& args, SimOptions& o, std::string& error) {
    // These record that an option was given, which the stored value cannot tell: "--link=" leaves
    // an empty string just like no --link, and "--speed 1" equals the default.
    bool haveInput = false;
    bool haveRender = false;
    bool haveLink = false;
    bool haveSpeed = false;
    // Holds option names after the value is split off and the short forms are replaced, so
    // "--baud=300 --baud 9600" and "-q --quiet" both count as repeats.
    std::set<std::string> seen;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::string inlineValue;
        bool hasInline = false;
        // The split is at the first '=', so "--input=a=b" names the file "a=b". A value given as
        // its own word is consumed by the option before it and does not come through here, so an
        // '=' in it is left alone.
        if (arg.rfind("--", 0) == 0) {
            auto eq = arg.find('=');
            if (eq != std::string::npos) {
                inlineValue = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                hasInline = true;
            }
        }
        // Must come before the repeat test and the lookups below, which know the long names only.
        arg = arg == "-h" ? "--help" : arg == "-q" ? "--quiet" : arg;
        // A second value would silently win over the first: refuse it.
        if (arg.rfind("--", 0) == 0 && !seen.insert(arg).second) {
            error = arg + " given twice (see --help)";
            return false;
        }
        // Prefers the text after '=', otherwise takes the next word and advances `i` past it so
        // that the loop does not read it as an option. That word is taken whatever it begins with,
        // which is how "--input -" works. "--link=" succeeds with an empty string, so callers that
        // need text must test for it themselves.
        auto value = [&](std::string& out) {
            if (hasInline) {
                out = inlineValue;
                return true;
            }
            if (i + 1 >= args.size()) {
                error = arg + " needs a value (see --help)";
                return false;
            }
            out = args[++i];
            return true;
        };
        // Keeps a plain switch from quietly dropping a value: "--quiet=0" is refused instead of
        // turning quiet on.
        auto noValue = [&]() {
            if (hasInline) {
                error = arg + " takes no value (see --help)";
                return false;
            }
            return true;
        };
        // Maps a switch to the field it sets, or to null so that the search goes on below. A new
        // plain switch needs a field and a line here; the two timeline switches have branches of
        // their own further down.
        bool* flag = arg == "--help"      ? &o.help
                     : arg == "--version" ? &o.version
                     : arg == "--pty"     ? &o.pty
                     : arg == "--hex"     ? &o.hex
                     : arg == "--quiet"   ? &o.quiet
                     : arg == "--verbose" ? &o.verbose
                     : arg == "--clock"   ? &o.clock
                     : arg == "--strict"  ? &o.strict
                                          : nullptr;
        // The file options that are handled alike: one value, not empty. The same table idea as
        // for the switches, with null meaning that `arg` is none of these.
        std::string* path = arg == "--record"       ? &o.recordFile
                            : arg == "--plot"       ? &o.plotFile
                            : arg == "--state-file" ? &o.stateFile
                            : arg == "--timeline"   ? &o.timelineFile
                                                    : nullptr;
        if (flag != nullptr) {
            if (!noValue()) {
                return false;
            }
            *flag = true;
        } else if (path != nullptr) {
            if (!value(*path)) {
                return false;
            }
            // Because an empty name stops here, an empty field later means that the option was not
            // given; the checks on --record, --timeline and --plot after the loop depend on that.
            if (path->empty()) {
                error = arg + " needs a file name";
                return false;
            }
        } else if (arg == "--link") {
            // An empty path is let through for now. It is judged after the loop, once it is known
            // whether --pty was given, as that complaint comes first.
            if (!value(o.link)) {
                return false;
            }
            haveLink = true;
        } else if (arg == "--input") {
            if (!value(o.input)) {
                return false;
            }
            haveInput = true;
        } else if (arg == "--baud") {
            std::string text;
            // The order matters: when the value is missing, the short circuit skips ParseBaud,
            // which would otherwise replace "needs a value" with a complaint about an empty
            // number.
            if (!value(text) || !ParseBaud(text, o.baud, error)) {
                return false;
            }
        } else if (arg == "--speed") {
            std::string text;
            if (!value(text) || !ParseSpeed(text, o.speed, error)) {
                return false;
            }
            haveSpeed = true;
        } else if (arg == "--timeline-monotonic") {
            if (!noValue()) {
                return false;
            }
            o.timelineMonotonic = true;
        } else if (arg == "--timeline-repeats") {
            if (!noValue()) {
                return false;
            }
            o.timelineRepeats = true;
        } else if (arg == "--render") {
            // Both names must be words of their own, so the '=' form is refused. With three words
            // and --render first, i + 2 is 2 and fits; with --render second it is 3 and one name
            // is missing.
            if (hasInline || i + 2 >= args.size()) {
                error = "--render needs two files: IN.wav OUT.wav (see --help)";
                return false;
            }
            o.renderIn = args[++i];
            o.renderOut = args[++i];
            haveRender = true;
        } else if (arg == "--play") {
            // SOURCE is optional: the next word is it unless it is an option.
            if (!hasInline && i + 1 < args.size() && args[i + 1].rfind('-', 0) != 0) {
                // `inlineValue` is reused so that all three forms meet in the one test below. A
                // next word that begins with '-' is left for the loop, so a source with such a
                // name has to be written as --play=NAME.
                inlineValue = args[++i];
            } else if (!hasInline) {
                inlineValue = kDefaultPlaySource;
            }
            // Catches "--play=" as well as an empty next word. An empty playSource stands for no
            // sound at all, so storing it would drop the request silently.
            if (inlineValue.empty()) {
                error = "--play wants noise, clicks or a WAV file (see --help)";
                return false;
            }
            o.playSource = inlineValue;
        } else {
            // Quotes the word as typed: `arg` has already lost its "=value" part. No value has
            // been consumed on this path, so `i` still points at the word.
            error = "unknown argument '" + args[i] + "' (see --help)";
            return false;
        }
    }
    // Help and version need no byte source, so the combination checks are skipped for them. Errors
    // found in the loop still win: "--help --bogus" is refused.
    if (o.help || o.version) {
        return true;
    }
    // Only the first clash is named, in the order --hex, --verbose, --clock. The choice in the
    // message must keep the same order and set as this condition, since its last branch assumes
    // --clock.
    if (o.quiet && (o.hex || o.verbose || o.clock)) {
        error = std::string(o.hex       ? "--hex"
                            : o.verbose ? "--verbose"
                                        : "--clock") +
                " shapes monitor lines, which --quiet turns off";
        return false;
    }
    if (!o.recordFile.empty() && !o.pty) {
        error = "--record goes with --pty: the bytes of --input are in their file already";
        return false;
    }
    // Equal means both or neither: true and true is a conflict, false and false leaves no source,
    // and o.pty alone then tells the two apart. Past this point exactly one source is chosen, so
    // the checks below may read "not pty" as "--input".
    if (o.pty == haveInput) {
        error = o.pty ? "--pty and --input exclude each other (see --help)"
                      : "say where the bytes come from: --pty or --input FILE (see --help)";
        return false;
    }
    if (haveInput && o.input.empty()) {
        error = "--input needs a file name, or - for standard input";
        return false;
    }
    // Tests haveLink and not the path, so that "--link=" without --pty is reported as well and not
    // passed over as absent.
    if (haveLink && !o.pty) {
        error = "--link goes with --pty (see --help)";
        return false;
    }
    if (haveLink && o.link.empty()) {
        error = "--link needs a path";
        return false;
    }
    if ((o.timelineMonotonic || o.timelineRepeats) && o.timelineFile.empty()) {
        error = std::string(o.timelineMonotonic ? "--timeline-monotonic" : "--timeline-repeats") +
                " goes with --timeline FILE";
        return false;
    }
    if (o.timelineMonotonic && !o.pty) {
        error = "--timeline-monotonic goes with --pty: a capture has no arrival times";
        return false;
    }
    // The count test in the loop does not look at the words themselves, so an empty one such as ''
    // can still get here. Afterwards the two names are either both set or both empty.
    if (haveRender && (o.renderIn.empty() || o.renderOut.empty())) {
        error = "--render needs two files: IN.wav OUT.wav";
        return false;
    }
    if (!o.plotFile.empty() && !EndsWithSvg(o.plotFile)) {
        error = "--plot writes SVG: name the file FILE.svg, not " + o.plotFile;
        return false;
    }
    // Uses haveSpeed so that even an explicit "--speed 1" is refused where it has no meaning. Only
    // the options are compared here; whether the input holds a recording or a raw capture depends
    // on its content, which is not read in this function.
    if (haveSpeed && (o.playSource.empty() || o.pty)) {
        error = "--speed sets the pace of a recording heard with --input FILE --play";
        return false;
    }
    return true;
}

// Lists only what the options name, leaving out empty fields. The descriptions go into messages,
// so they are worded to fit inside a sentence.
std::vector<NamedFile> InputFiles(const SimOptions& o) {
    std::vector<NamedFile> files;
    if (o.input == "-") {
        // Named by what is open there, which no path spells.
        files.push_back({"", "standard input", kStandardInput});
    } else if (!o.input.empty()) {
        files.push_back({o.input, "the input"});
    }
    if (!o.renderIn.empty()) {
        files.push_back({o.renderIn, "the render's recording"});
    }
    // The two built-in sounds are recognised by exact spelling and are not files. "./noise"
    // differs from the keyword and is therefore listed as a path.
    if (!o.playSource.empty() && o.playSource != kNoiseSource && o.playSource != kClicksSource) {
        files.push_back({o.playSource, "the sound to play"});
    }
    return files;
}

// The link is listed with the real files because making it also claims a path, which must not
// collide with an input or another output. A new option that writes a file needs an entry here to
// take part in that check.
std::vector<NamedFile> OutputFiles(const SimOptions& o) {
    std::vector<NamedFile> files;
    // The first entry spells out std::pair because the element type is deduced from it; the braces
    // after it are then converted to that type. Pointers avoid copying the strings that turn out
    // to be empty.
    for (auto [path, what] : {std::pair{&o.link, "the link"},
                              {&o.renderOut, "the render"},
                              {&o.stateFile, "the state file"},
                              {&o.timelineFile, "the timeline file"},
                              {&o.recordFile, "the recording"},
                              {&o.plotFile, "the plot"}}) {
        if (!path->empty()) {
            files.push_back({*path, what});
        }
    }
    return files;
}

// Expects options that passed ParseSimOptions: without --pty, `input` is then known to be set,
// unless help or version cut the checks short.
std::string SourceName(const SimOptions& o) {
    if (!o.pty) {
        return o.input == "-" ? "standard input" : o.input;
    }
    return o.link.empty() ? "a pseudo-terminal" : o.link;
}

// The numbers in this text are typed by hand, so the limits for --speed, the default play source,
// the default baud rate and exit status 3 must be changed together with the constants in
// sim_options.h. The text holds bare percent signs and must not be used as a printf format.
std::string SimUsage() {
    return R"(Usage: zarn-board-sim --pty [--link PATH] [options]
       zarn-board-sim --input FILE|- [options]

Plays the Zarn audio board for Zarn Delay Demo and monitors what the program
sends: it decodes the byte stream of the board link (escaped frames addressed
to the audio processor 0xF1, runs of codec line states), applies every command
to a model of the board (processor memory, parameters, mute, the two codecs)
and prints one line per change of the board's state. Faults in the stream go
to standard error with their byte offset, and decoding resumes at the next
marker. Nothing is sent back, as the real board sends nothing the program
reads.

Where the bytes come from (one of):
  --pty              create a pseudo-terminal, raw 8N1, and serve until SIGINT or
                     SIGTERM; the program opens its terminal side (it may open and
                     close it any number of times)
  --link PATH        with --pty: make PATH (e.g. $ZARN_PORT_DIR/com1) a symbolic
                     link to the terminal side, removed on exit; an existing PATH
                     is replaced only if it is such a link left by an earlier run;
                     a missing folder of PATH is made (mode 0700, when its own
                     folder exists) and removed with the link
  --input FILE       decode a recording (--record) with its times, or a raw
                     capture of the bytes alone (- = standard input), and exit
                     at its end

Monitor:
  (default)          one line per change: "delay 1: 375.0 -> 312.5 ms",
                     "wet: 25.0 -> 50.0 %", "mute on", program loads, codec
                     register writes; writes that change nothing print nothing;
                     a running sweep is summarised once a second
  --verbose          one line per command, also those that change nothing
  --hex              print each printed command's raw bytes under its line
  --clock            times on the wall clock (local time) instead of since the
                     first byte; needs --pty or a recording
  --quiet, -q        print no monitor lines (faults still go to standard error)

Files (each checked before the session starts; no output may be an input,
standard input included, or another output, however the paths are spelled; a
state file, recording or timeline that another running zarn-board-sim writes
is refused before anything is opened):
  --record FILE      with --pty: keep the bytes with their arrival times in FILE
                     (format: docs/recording.md), to read back with --input
  --plot FILE.svg    at the end, draw delay 1 and delay 2 (ms), wet (%) and mute
                     over time, with marks for program loads, codec set-ups and
                     stream faults; values above a panel are drawn at its top
                     and marked there; the file's size and the memory the
                     plot takes are bounded by the picture, however long the
                     session
  --state-file PATH  keep the board state in PATH as JSON, rewritten atomically
                     (a new temporary file in the same folder, then rename) at
                     most every 50 ms while anything changes, and always at exit
                     ("running": false); PATH must be a regular file or new (not
                     a link or a device); if the final write fails, an earlier
                     state is removed rather than left saying "running": true;
                     PATH.lock beside it marks it as ours while we run
  --timeline FILE    one line per change of a delay, the wet level or mute:
                     "<microseconds> <delay1|delay2|wet|mute> <value>"
  --timeline-monotonic
                     with --pty: timeline times are the system's monotonic clock
                     (CLOCK_MONOTONIC, microseconds) at arrival, to line up with
                     another process's clock, instead of the time since the first
                     byte
  --timeline-repeats also a timeline line for every write that leaves a setting as
                     it was, so every delay word, wet load and mute frame that
                     arrives has its line
  --render IN.wav OUT.wav
                     after the stream ends, play the recording IN.wav through the
                     board as it stood over time and write OUT.wav (stereo),
                     which is replaced only once it is complete
  --play [SOURCE]    while the session runs, play the board's output on the
                     system's default audio device, each command taking effect
                     as it arrives (one 256-frame audio block, 5.3 ms, later,
                     plus the device's own buffer). SOURCE: clicks (default: a
                     click every 0.8 s), noise (white, for the sweep of "Move It !"),
                     or a WAV file (48 kHz, mono or stereo; played in a loop;
                     ./noise for a file called noise). The sound ends with the
                     session: a recording (--input FILE.zrec) is replayed at its
                     recorded pace (see --speed) and heard for 0.5 s after its
                     last byte; a raw capture needs --baud to be heard at its
                     pace. No device or a busy one: an error, or with --pty a
                     warning and the session goes on without sound.
                     SDL_AUDIODRIVER picks the driver (e.g. disk, with
                     SDL_DISKAUDIOFILE=out.raw, writes 32-bit float stereo);
                     PULSE_LATENCY_MSEC the buffer of a PulseAudio server
                     (default 25). The exit summary counts underruns.

  --speed F          with --play and a recording: replay F times as fast as it
                     was recorded (0.01 to 1000; default 1); the monitor's times
                     stay those of the recording

Other:
  --baud N           read no faster than N baud delivers (N/10 bytes per second,
                     8N1), so the sender's buffer fills as with a real UART;
                     default: as fast as the bytes come (not for recordings)
  --strict           exit with status 3 when the stream had faults (for tests of
                     board firmware or scripts)
  --version          the program's version
  --help, -h         this text

Times: monitor lines start with hh:mm:ss.mmm since the first byte. With --pty
it is the arrival time; with a recording the recorded arrival time; with a raw
capture and --baud the paced arrival time (byte offset x 10 / N); with a raw
capture alone the byte offset / 11,520 (115,200 baud), so that renders of a
capture keep its timing. At the end a summary line gives the bytes, frames,
codec runs and faults.

The render is our model of the processor, not a description of the real one:
48,000 samples per second, sample n at n / 48,000 s after the first byte; a
setting begins on the first sample at or after its arrival. Line 1 (delay
word at 0x600C) makes the left output, line 2 (0x602C) the right one:
out = (1 - wet) x in + wet x in delayed by the line's delay (wet = parameter 0
/ 2^24, limited to 0..1; delay limited to 65,535 samples); mute gives silence
at once. A jump of a delay (or the wet level) would step the waveform, a
click: instead the line crossfades from its old output to the new one over
5 ms (a raised cosine) from the sample of the change, so the new delay's echoes
are in place 5 ms later; a change during a crossfade waits for its end.
A mono IN.wav feeds both lines; a stereo one feeds line 1 from its left channel
and line 2 from its right. IN.wav must be 48 kHz (it is not resampled). Before
the first setting: no delay, wet 0, not muted. --play uses the same model.

Exit status: 0 when done (faults in the stream are reported, not fatal, unless
--strict), 1 when a file, the pseudo-terminal, the render or the sound fails or
a recording breaks off (what came before the break is kept and reported), 2
for a bad command line, 3 with --strict when the stream had faults.
)";
}

}  // namespace zarn::sim
