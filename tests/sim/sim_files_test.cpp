// SPDX-License-Identifier: MIT
// The simulator's files as a user meets them: an output never overwrites an
// input however it is spelled, the state file replaces only a regular file, a
// full disk leaves no half-written state or WAV, a recording that breaks off
// keeps what came before, the plot's title is any bytes, and a heard replay
// keeps the recording's pace.
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/sim/json_lite.h"
#include "tests/sim/sim_process.h"
#include "tests/sim/stream_builder.h"
#include "tests/sim/wav_files.h"

namespace zarn::sim::test {
namespace {

namespace fs = std::filesystem;

// Status expected when the command line itself is refused, as when two of its paths name one file.
// A valid command that cannot be carried out gives the next one.
constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;
constexpr auto kStartTimeout = 10s;
constexpr auto kStopTimeout = 10s;

// Each search starts again from the front, so the folder's own path must not hold "{dir}", or the
// loop would never end. The 5 is the length of "{dir}": with the folder /tmp/x,
// "{dir}/sub/../s.zrec" becomes "/tmp/x/sub/../s.zrec", with its odd spelling kept for the
// simulator to resolve.
std::string Expand(const std::string& arg, const TempDir& dir) {
    std::string out = arg;
    for (auto at = out.find("{dir}"); at != std::string::npos; at = out.find("{dir}")) {
        out.replace(at, 5, dir.Path());
    }
    return out;
}

std::vector<std::string> Expand(const std::vector<std::string>& args, const TempDir& dir) {
    std::vector<std::string> out;
    for (const auto& a : args) {
        out.push_back(Expand(a, dir));
    }
    return out;
}

// Gives bare names, not paths, and does not go into subfolders. The iterator's order is
// unspecified, so without the sort two listings of an unchanged folder might not compare equal. A
// dangling link is listed like any other entry.
std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Mono at 48 kHz with every sample at a constant 0.25. The sample count is cut down to a whole
// number: 0.01 s gives 480 samples, 1 s gives 48000.
void WriteSilence(const std::string& path, double seconds) {
    Wav in;
    in.rate = 48000;
    in.channels = 1;
    in.samples.assign(static_cast<std::size_t>(seconds * in.rate), 0.25f);
    WriteWav(path, in);
}

struct SameFileCase {
    const char* name;
    std::vector<std::string> args;  // {dir}: s.zrec, in.wav, sub/, link.zrec, hard.zrec
    const char* stdinFrom = "";     // a file in {dir} as standard input, for --input -
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of its
// type. Failure messages then show the case's name instead of a dump of the struct's bytes.
void PrintTo(const SameFileCase& c, std::ostream* os) {
    *os << c.name;
}

class SimOutputs : public ::testing::TestWithParam<SameFileCase> {};

// Each case points two options at one file by different spellings. The run must be refused with
// the files' bytes and the folder's listing both unchanged.
TEST_P(SimOutputs, NeverOverwriteAnInputOrEachOtherHoweverSpelled) {
    TempDir dir;
    const std::string recording = Recording(0, {{0, Mute(true)}});
    WriteFile(dir.File("s.zrec"), recording);
    WriteSilence(dir.File("in.wav"), 0.01);
    const std::string wav = ReadFile(dir.File("in.wav"));
    fs::create_directory(dir.File("sub"));
    // A relative target is resolved from the folder that holds the link, so this reaches s.zrec in
    // the same temporary folder.
    fs::create_symlink("s.zrec", dir.File("link.zrec"));
    // A hard link is a second name for the same inode. Tidying up paths or following links cannot
    // show that the two names are one file; only the file's identity can.
    fs::create_hard_link(dir.File("s.zrec"), dir.File("hard.zrec"));
    // The target does not exist yet, so there is no inode to compare. Writing through this name
    // would create t.txt, which the dangling-link case also names as its other output.
    fs::create_symlink("t.txt", dir.File("dangling"));
    // Taken after all the setup and before the run, so a new output such as p.svg or t.txt, or a
    // leftover temporary file, makes the last comparison fail.
    const auto before = FilesIn(dir.Path());

    const std::string stdinFrom = GetParam().stdinFrom;
    ProcessResult r = stdinFrom.empty()
                          ? RunSim(Expand(GetParam().args, dir))
                          : RunSim(Expand(GetParam().args, dir), StdinFile{dir.File(stdinFrom)});
    EXPECT_TRUE(RefusedWithOneLine(r, kExitUsage));
    // The listing alone would miss a file cut to nothing under its old name, so the bytes are
    // compared too. One read covers link.zrec and hard.zrec as well, since both lead to this file.
    EXPECT_EQ(ReadFile(dir.File("s.zrec")), recording);
    EXPECT_EQ(ReadFile(dir.File("in.wav")), wav);
    EXPECT_EQ(FilesIn(dir.Path()), before);
}

// The rows with sub/.. need the folder sub to exist, because the system looks up each part of a
// path. Three rows clash only among names not there yet: two outputs on p.svg, two on t.txt, and a
// recording on the port's link com1.
const SameFileCase kSameFileCases[] = {
    {"StateFileAsDotSlash", {"--input", "{dir}/s.zrec", "--state-file", "{dir}/./s.zrec"}},
    {"TimelineThroughAParentFolder",
     {"--input", "{dir}/s.zrec", "--timeline", "{dir}/sub/../s.zrec"}},
    {"TimelineThroughASymlink", {"--input", "{dir}/s.zrec", "--timeline", "{dir}/link.zrec"}},
    {"InputThroughASymlink", {"--input", "{dir}/link.zrec", "--timeline", "{dir}/s.zrec"}},
    {"RenderOverAHardLink",
     {"--input", "{dir}/s.zrec", "--render", "{dir}/in.wav", "{dir}/hard.zrec"}},
    {"RenderOverItsRecording",
     {"--input", "{dir}/s.zrec", "--render", "{dir}/in.wav", "{dir}/sub/../in.wav"}},
    {"StateFileOverTheSoundToPlay",
     {"--input", "{dir}/s.zrec", "--play", "{dir}/in.wav", "--state-file", "{dir}/./in.wav"}},
    {"TwoOutputsOneNewName",
     {"--input", "{dir}/s.zrec", "--plot", "{dir}/p.svg", "--state-file", "{dir}/sub/../p.svg"}},
    {"TwoOutputsThroughADanglingLink",
     {"--input", "{dir}/s.zrec", "--timeline", "{dir}/dangling", "--state-file", "{dir}/t.txt"}},
    {"RecordOverTheLink", {"--pty", "--link", "{dir}/com1", "--record", "{dir}/sub/../com1"}},
    {"TimelineOverStandardInput", {"--input", "-", "--timeline", "{dir}/s.zrec"}, "s.zrec"},
    {"StateFileOverStandardInputsHardLink",
     {"--input", "-", "--state-file", "{dir}/s.zrec"},
     "hard.zrec"},
};

// The name field becomes the last part of the test's name, so it must be unique within the table
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SimOutputs, ::testing::ValuesIn(kSameFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct NotRegularCase {
    const char* name;
    // Makes {dir}/board.json something else; false: cannot here (skip).
    std::function<bool(const TempDir&)> make;
};

void PrintTo(const NotRegularCase& c, std::ostream* os) {
    *os << c.name;
}

class SimStateFileRefuses : public ::testing::TestWithParam<NotRegularCase> {};

// The input is a good frame, so only the state file can be the reason for the refusal. The object
// at board.json must survive with its identity and type.
TEST_P(SimStateFileRefuses, WhatIsNotARegularFile) {
    TempDir dir;
    WriteFile(dir.File("good.bin"), Mute(true));
    WriteFile(dir.File("victim.txt"), "keep me\n");
    const std::string state = dir.File("board.json");
    // Making a device node needs privileges that an ordinary user lacks, so that case is skipped
    // there instead of failing.
    if (!GetParam().make(dir)) {
        GTEST_SKIP() << "cannot make it here";
    }
    // lstat looks at the link itself. With stat, the symbolic link case would examine victim.txt
    // and miss the link being replaced.
    struct stat before {};
    ASSERT_EQ(::lstat(state.c_str(), &before), 0);

    ProcessResult r = RunSim({"--input", dir.File("good.bin"), "--quiet", "--state-file", state});
    EXPECT_TRUE(RefusedWithOneLine(r, kExitFailure));
    EXPECT_NE(r.err.find("only a regular file or a new one"), std::string::npos) << r.err;
    struct stat after {};
    ASSERT_EQ(::lstat(state.c_str(), &after), 0);
    // A file renamed over the old one brings its own inode, so a replacement shows here even if it
    // has the same type.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
    // In the symbolic link case this catches a write that went through the link and left the link
    // itself untouched.
    EXPECT_EQ(ReadFile(dir.File("victim.txt")), "keep me\n");
}

// Opening a FIFO for writing normally blocks until a reader comes, and there is none here, so the
// simulator has to find out the type without waiting on such an open.
const NotRegularCase kNotRegularCases[] = {
    {"SymbolicLink",
     [](const TempDir& d) { return ::symlink("victim.txt", d.File("board.json").c_str()) == 0; }},
    {"Fifo", [](const TempDir& d) { return ::mkfifo(d.File("board.json").c_str(), 0600) == 0; }},
    // What /dev/full is, made here so that no system file is at stake.
    {"DeviceNode",
     [](const TempDir& d) {
         return ::mknod(d.File("board.json").c_str(), S_IFCHR | 0600, makedev(1, 7)) == 0;
     }},
    {"Folder", [](const TempDir& d) { return ::mkdir(d.File("board.json").c_str(), 0700) == 0; }},
};

INSTANTIATE_TEST_SUITE_P(Cases, SimStateFileRefuses, ::testing::ValuesIn(kNotRegularCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A simulator serving the README's way, with every file that it writes, and
// the bytes of one frame already in them.
class FirstRun {
  public:
    FirstRun()
        : sim_({"--pty", "--link", dir_.File("com1"), "--quiet", "--state-file",
                dir_.File("s.json"), "--record", dir_.File("r.zrec"), "--timeline",
                dir_.File("t.txt")}) {
        // The simulator started above does not read this file. It is the input for the table rows
        // that run a capture against this run's outputs.
        WriteFile(dir_.File("good.bin"), Mute(true));
    }
    // Waits until the frame is in every file.
    bool Served() {
        // The wait also ends when the simulator dies, so a failed start is reported without using
        // up the timeout. The second check tells that ending from the link having appeared.
        if (!WaitFor([&] { return Exists(dir_.File("com1")) || !sim_.Running(); }, kStartTimeout) ||
            !sim_.Running()) {
            return false;
        }
        WriteToPort(dir_.File("com1"), Mute(true));
        return WaitFor(
            [&] {
                return !ReadFile(dir_.File("t.txt")).empty() && Frames() == 1 &&
                       ReadFile(dir_.File("r.zrec")).size() > Mute(true).size();
            },
            kStartTimeout);
    }
    // A state file that cannot be parsed gives -1, which no waiter asks for, so polling simply
    // goes on. It must differ from 0, the count by which a restarted run is recognised.
    long long Frames() const {
        try {
            return ParseJson(ReadFile(dir_.File("s.json")))["frames"].Int();
        } catch (const std::exception&) {
            return -1;  // not there yet
        }
    }
    // Takes the link's target along with the files' bytes, so a com1 made anew for another
    // terminal is noticed. It needs com1 to exist, as read_symlink throws otherwise; call it after
    // Served() has returned true.
    std::vector<std::string> Files() const {
        return {ReadFile(dir_.File("r.zrec")), ReadFile(dir_.File("t.txt")),
                ReadFile(dir_.File("s.json")), fs::read_symlink(dir_.File("com1")).string()};
    }
    const TempDir& Dir() const { return dir_; }
    SimProcess& Sim() { return sim_; }

  private:
    // Must stay declared before sim_: the constructor builds the simulator's arguments from this
    // folder, and members are destroyed in reverse order, so the folder outlives the process
    // object that uses it.
    TempDir dir_;
    SimProcess sim_;
};

struct SecondRunCase {
    const char* name;
    std::vector<std::string> args;  // {dir}: the first run's folder
};

void PrintTo(const SecondRunCase& c, std::ostream* os) {
    *os << c.name;
}

// The plain TEST further down shares this suite name but not this class; it derives straight from
// ::testing::Test and has no parameter.
class SimSecondRun : public ::testing::TestWithParam<SecondRunCase> {};

// Refused with its reason before it opens anything: the first run's files,
// link and state stay as they were, and it goes on serving.
TEST_P(SimSecondRun, IsRefusedAndLeavesTheFirstRunsFilesAlone) {
    FirstRun first;
    ASSERT_TRUE(first.Served()) << first.Sim().Err();
    // Nothing is written to com1 between this snapshot and the comparison, so any difference comes
    // from the second run.
    const auto before = first.Files();
    ProcessResult r = RunSim(Expand(GetParam().args, first.Dir()));
    EXPECT_TRUE(RefusedWithOneLine(r, kExitFailure));
    EXPECT_EQ(first.Files(), before);
    EXPECT_TRUE(ParseJson(ReadFile(first.Dir().File("s.json")))["running"].boolean);
    // Rows that ask for com2 show that the refusal came before the link was made, or that nothing
    // of it stayed behind.
    EXPECT_FALSE(Exists(first.Dir().File("com2")));
    EXPECT_TRUE(first.Sim().Running());
    // Still serving, into the same files.
    WriteToPort(first.Dir().File("com1"), Mute(false));
    // Two frames: the one that Served() sent and the one just written. The count continues, so the
    // first run kept its session.
    EXPECT_TRUE(WaitFor([&] { return first.Frames() == 2; }, kStartTimeout));
}

// The first row clashes on every name. The next three use a link of their own, so a single shared
// file must be enough for the refusal. The last two open no port: a plain capture has to respect
// the running session as well.
const SecondRunCase kSecondRunCases[] = {
    {"TheSameCommand",
     {"--pty", "--link", "{dir}/com1", "--state-file", "{dir}/s.json", "--record", "{dir}/r.zrec",
      "--timeline", "{dir}/t.txt"}},
    {"TheSameRecording", {"--pty", "--link", "{dir}/com2", "--record", "{dir}/r.zrec"}},
    {"TheSameStateFile", {"--pty", "--link", "{dir}/com2", "--state-file", "{dir}/s.json"}},
    {"TheSameTimeline", {"--pty", "--link", "{dir}/com2", "--timeline", "{dir}/t.txt"}},
    {"ACaptureOntoTheStateFile", {"--input", "{dir}/good.bin", "--state-file", "{dir}/s.json"}},
    {"ACaptureOntoTheTimeline", {"--input", "{dir}/good.bin", "--timeline", "{dir}/t.txt"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, SimSecondRun, ::testing::ValuesIn(kSecondRunCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The lock goes with its holder, however it ends: after a SIGKILL the same
// files serve again.
TEST(SimSecondRun, ServesOnceTheFirstIsKilled) {
    FirstRun first;
    ASSERT_TRUE(first.Served()) << first.Sim().Err();
    // SIGKILL cannot be caught, so the simulator gets no chance to tidy up: com1 stays, and s.json
    // still says one frame.
    first.Sim().Signal(SIGKILL);
    // The first process must be gone before the next one starts, or its hold on the files could
    // still refuse the new run.
    first.Sim().Wait(kStopTimeout);
    const TempDir& dir = first.Dir();
    SimProcess again({"--pty", "--link", dir.File("com2"), "--quiet", "--state-file",
                      dir.File("s.json"), "--record", dir.File("r.zrec"), "--timeline",
                      dir.File("t.txt")});
    // Frames() reads the shared s.json, not the killed process. The old state says 1, so 0 means
    // that the new run has replaced it.
    ASSERT_TRUE(WaitFor([&] { return first.Frames() == 0 || !again.Running(); }, kStartTimeout));
    ASSERT_TRUE(again.Running()) << again.Wait(1s).err;
    again.Signal(SIGTERM);
    ProcessResult r = again.Wait(kStopTimeout);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // A normal stop writes a last state with running false. It also takes away the run's own link,
    // which is why com2 is not in the list below.
    EXPECT_FALSE(ParseJson(ReadFile(dir.File("s.json")))["running"].boolean);
    // Nothing of the locks is left behind (com1: the killed one's link).
    EXPECT_EQ(FilesIn(dir.Path()),
              (std::vector<std::string>{"com1", "good.bin", "r.zrec", "s.json", "t.txt"}));
}

// A timeline that cannot be written says why as soon as it happens, not only
// at the end of a session that may last hours.
TEST(SimTimelineFile, AWriteThatFailsIsSaidAtOnceWithItsReason) {
    TempDir dir;
    const std::string link = dir.File("com1");
    // /dev/full can be opened, but every write to it fails with "No space left on device", so the
    // fault appears only once the timeline has something to write.
    SimProcess sim({"--pty", "--link", link, "--quiet", "--timeline", "/dev/full"});
    ASSERT_TRUE(WaitFor([&] { return Exists(link) || !sim.Running(); }, kStartTimeout));
    WriteToPort(link, Mute(true) + Mute(false));
    const std::string reason = "cannot write the timeline file /dev/full: No space left on device";
    EXPECT_TRUE(WaitFor([&] { return sim.Err().find(reason) != std::string::npos; }, kStartTimeout))
        << sim.Err();
    // Losing the timeline does not end the session. The failure is remembered, though, and decides
    // the exit status after the SIGTERM, which otherwise gives 0.
    EXPECT_TRUE(sim.Running());
    sim.Signal(SIGTERM);
    ProcessResult r = sim.Wait(kStopTimeout);
    EXPECT_EQ(r.exitCode, kExitFailure);
    // Once while serving, once at the end.
    EXPECT_EQ(Lines(r.err),
              (std::vector<std::string>{"zarn-board-sim: " + reason, "zarn-board-sim: " + reason}));
}

// Any name the folder takes, up to 255 bytes, also for the files replaced
// through a temporary file beside them.
TEST(SimLongNames, UpTo255BytesAreWritten) {
    TempDir dir;
    WriteFile(dir.File("good.bin"), Update(100, 155, 0));
    WriteSilence(dir.File("in.wav"), 0.01);
    // 255 bytes is the usual limit for one name in a folder, so a temporary name made by adding a
    // suffix to this one would be refused. The plot reaches the same length with 251 + 4 for
    // ".svg"; the render comes to 254.
    const std::string state = dir.File(std::string(255, 's'));
    const std::string plot = dir.File(std::string(251, 'p') + ".svg");
    const std::string render = dir.File(std::string(250, 'w') + ".wav");
    const std::string timeline = dir.File(std::string(255, 't'));
    ProcessResult r =
        RunSim({"--input", dir.File("good.bin"), "--quiet", "--state-file", state, "--plot", plot,
                "--render", dir.File("in.wav"), render, "--timeline", timeline});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const auto& path : {state, plot, render, timeline}) {
        EXPECT_FALSE(ReadFile(path).empty()) << path.substr(0, 40);
    }
    // Two inputs and four outputs, so no temporary file stayed behind.
    EXPECT_EQ(FilesIn(dir.Path()).size(), 2u + 4);
}

// A small tmpfs of its own, to fill up; needs root (CI has it).
class SmallDisk {
  public:
    static constexpr const char* kSize = "size=64k";

    // A refused mount is only noted here, since a constructor cannot skip a test. Each test has to
    // ask Mounted() before it uses the disk.
    SmallDisk() { mounted_ = ::mount("tmpfs", dir_.Path().c_str(), "tmpfs", 0, kSize) == 0; }
    // The body runs before dir_ is destroyed, so the folder is uncovered before its own cleanup.
    // MNT_DETACH lets the unmount succeed even if something still has a file open there.
    ~SmallDisk() {
        if (mounted_) {
            ::umount2(dir_.Path().c_str(), MNT_DETACH);
        }
    }
    // A copy would unmount the same folder a second time.
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Mounted() const { return mounted_; }
    std::string File(const std::string& name) const { return dir_.File(name); }
    const std::string& Path() const { return dir_.Path(); }
    // Writes a filler until the disk is full.
    void Fill() const {
        // The ASSERT below returns from Fill() only, not from the calling test, and needs this
        // function to return void.
        std::FILE* f = std::fopen(File("filler").c_str(), "w");
        ASSERT_NE(f, nullptr);
        const std::string block(4096, 'x');
        // fwrite may succeed into the stream's buffer alone. The flush after each block sends it
        // to the disk, so a full disk is noticed at once.
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size() &&
               std::fflush(f) == 0) {
        }
        std::fclose(f);
    }

  private:
    TempDir dir_;
    bool mounted_ = false;
};

// The final state cannot be written: the one left from the session would say
// "running": true, so it goes, and the error line says so.
TEST(SimFullDisk, FinalStateLeavesNoStaleRunningState) {
    SmallDisk disk;
    if (!disk.Mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    }
    // The port's link lives on an ordinary folder, so the full disk affects the state file alone
    // and the last listing has nothing else to allow for.
    TempDir dir;
    const std::string link = dir.File("com1");
    const std::string state = disk.File("board.json");
    SimProcess sim({"--pty", "--link", link, "--quiet", "--state-file", state});
    ASSERT_TRUE(
        WaitFor([&] { return (Exists(link) && Exists(state)) || !sim.Running(); }, kStartTimeout));
    ASSERT_TRUE(sim.Running()) << sim.Wait(1s).err;
    // Shows that the state which would be misleading if left behind is really there before the
    // disk is filled.
    EXPECT_TRUE(ParseJson(ReadFile(state))["running"].boolean);
    disk.Fill();
    sim.Signal(SIGTERM);
    ProcessResult r = sim.Wait(kStopTimeout);
    EXPECT_TRUE(RefusedWithOneLine(r, kExitFailure));
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("removed it"), std::string::npos) << r.err;
    EXPECT_EQ(FilesIn(disk.Path()), std::vector<std::string>{"filler"});
}

TEST(SimFullDisk, RenderLeavesNoTruncatedWav) {
    SmallDisk disk;
    if (!disk.Mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    }
    TempDir dir;
    WriteFile(dir.File("good.bin"), Update(100, 155, 1u << 23));
    // At 48000 frames of two 4-byte samples the output is 384000 bytes, almost six times what the
    // 64 KB disk holds, so the write must fail partway.
    WriteSilence(dir.File("in.wav"), 1);  // 384 KB of stereo floats out
    ProcessResult r = RunSim({"--input", dir.File("good.bin"), "--quiet", "--render",
                              dir.File("in.wav"), disk.File("out.wav")});
    EXPECT_TRUE(RefusedWithOneLine(r, kExitFailure));
    EXPECT_NE(r.err.find(disk.File("out.wav")), std::string::npos) << r.err;
    EXPECT_TRUE(FilesIn(disk.Path()).empty());
}

struct BreakCase {
    const char* name;
    std::string file;
    const char* says;         // on stderr, last
    // Counts the payload only, without the recording's own headers, and includes the part of a
    // chunk that was cut short.
    unsigned long long read;  // bytes decoded before the break
};

void PrintTo(const BreakCase& c, std::ostream* os) {
    *os << c.name;
}

class SimRecordingBreaksOff : public ::testing::TestWithParam<BreakCase> {};

TEST_P(SimRecordingBreaksOff, KeepsWhatCameBeforeThenSaysWhere) {
    const BreakCase& c = GetParam();
    TempDir dir;
    WriteFile(dir.File("r.zrec"), c.file);
    ProcessResult r = RunSim({"--input", dir.File("r.zrec"), "--plot", dir.File("p.svg"),
                              "--state-file", dir.File("s.json")});
    // Separates a run that ended by itself from one killed by a signal, for which an exit code
    // would mean nothing.
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, kExitFailure);
    const auto err = Lines(r.err);
    ASSERT_FALSE(err.empty());
    // Only the last line is fixed, so other messages may come before it, but the reason has to
    // match in full.
    EXPECT_EQ(err.back(), "zarn-board-sim: " + dir.File("r.zrec") + ": " + c.says);
    const auto out = Lines(r.out);
    ASSERT_FALSE(out.empty());
    EXPECT_NE(out.back().find("summary: " + std::to_string(c.read) + " byte"), std::string::npos)
        << r.out;
    JsonValue s = ParseJson(ReadFile(dir.File("s.json")));
    EXPECT_FALSE(s["running"].boolean);
    EXPECT_EQ(s["bytes"].Int(), static_cast<long long>(c.read));
    // The closing tag comes last in an SVG, so finding it shows that the plot was finished despite
    // the break.
    EXPECT_NE(ReadFile(dir.File("p.svg")).find("</svg>"), std::string::npos);
}

// n must not exceed the length, or the unsigned subtraction wraps round and resize throws.
std::string CutBy(std::string s, std::size_t n) {
    s.resize(s.size() - n);
    return s;
}

// The offsets follow from a 20-byte file header, a 12-byte chunk header and 8 bytes per mute
// frame: chunks start at 20, 40 and 60. Cutting 5 from 60 leaves 55, which is 3 bytes into the
// second payload, so 8 + 3 = 11 are read. Cutting 15 leaves 45, inside the second header, so only
// 8 count. The time 2^45 is one above the limit.
const BreakCase kBreakCases[] = {
    // The 34-byte file of a signed overflow: its first chunk at 2^63 us.
    {"FirstChunkNotAtZero", Recording(0, {{std::uint64_t{1} << 63, Mute(true)}}),
     "chunk 1 at byte 20: time 9223372036854775808 us; the first chunk is at 0", 0},
    {"TimeAboveTheLimit", Recording(0, {{0, Mute(true)}, {std::uint64_t{1} << 45, Mute(false)}}),
     "chunk 2 at byte 40: time 35184372088832 us, above the limit of 35184372088831 us", 8},
    {"TimeGoingBack", Recording(0, {{0, Mute(true)}, {500, Mute(false)}, {400, Mute(true)}}),
     "chunk 3 at byte 60: time 400 us goes back from 500 us", 16},
    {"EmptyChunk", Recording(0, {{0, Mute(true)}, {10, ""}}),
     "chunk 2 at byte 40 holds 0 bytes (1 to 1048576 allowed)", 8},
    {"CutInsideAChunk", CutBy(Recording(0, {{0, Mute(true)}, {10, Mute(false)}}), 5),
     "the recording ends at byte 55, inside chunk 2 (cut short?)", 11},
    {"CutInsideAChunkHeader", CutBy(Recording(0, {{0, Mute(true)}, {10, Mute(false)}}), 15),
     "chunk 2 at byte 40: the recording ends inside its header (cut short?)", 8},
};

INSTANTIATE_TEST_SUITE_P(Cases, SimRecordingBreaksOff, ::testing::ValuesIn(kBreakCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The plot's title is the input's name, which may hold any bytes.
// The plot's memory does not grow with the session: a long capture of mute
// toggles costs the plot no more than a few megabytes over the run without it.
// Memory, not time: a slow machine reads the same bytes.
TEST(SimPlotFile, MemoryStaysBoundedWhateverTheSessionsLength) {
    constexpr std::size_t kCaptureBytes = 24u << 20;  // 3 million changes
    // Spread over 24 MiB of 8-byte frames, this allows about 8 bytes for each change, so a plot
    // that stored a fuller record of every change would go over it.
    constexpr long kMostForThePlotKb = 24 * 1024;
    TempDir dir;
    const std::string toggle = Mute(true) + Mute(false);
    std::string capture;
    capture.reserve(kCaptureBytes + toggle.size());
    while (capture.size() < kCaptureBytes) {
        capture += toggle;
    }
    WriteFile(dir.File("long.bin"), capture);
    capture = {};
    // The same capture without a plot is the baseline. Subtracting it leaves out what the program
    // needs anyway, such as its code and libraries.
    ProcessResult without = RunSim({"--input", dir.File("long.bin"), "--quiet"});
    ProcessResult with =
        RunSim({"--input", dir.File("long.bin"), "--quiet", "--plot", dir.File("p.svg")});
    ASSERT_EQ(without.exitCode, 0) << without.err;
    ASSERT_EQ(with.exitCode, 0) << with.err;
    EXPECT_LT(with.maxRssKb - without.maxRssKb, kMostForThePlotKb)
        << with.maxRssKb << " KB with the plot, " << without.maxRssKb << " KB without";
    // Guards against passing with a plot that drew nothing: the muted stretches must be in it.
    EXPECT_NE(ReadFile(dir.File("p.svg")).find("class=\"muted\""), std::string::npos);
}

TEST(SimPlotFile, TitleOfAnyBytesGivesAValidSvg) {
    if (std::system("command -v rsvg-convert >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "rsvg-convert not installed (librsvg2-bin)";
    }
    TempDir dir;
    // The literal is split after \x1B because a hex escape takes in every hex digit that follows,
    // and the b would join it. The bytes cover a control character that XML forbids, a byte never
    // valid in UTF-8, a lead byte without its continuation, and C2 85, a valid pair that encodes a
    // control character.
    const std::string input = dir.File(
        "a\x1B"
        "b\xFF\xC3(\xC2\x85.zrec");
    WriteFile(input, Recording(0, {{0, Mute(true)}}));
    ProcessResult r = RunSim({"--input", input, "--quiet", "--plot", dir.File("p.svg")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The doubled backslashes stand for single ones: the title shows each odd byte as visible text
    // such as \x1B, while the bracket stays as it is.
    EXPECT_NE(ReadFile(dir.File("p.svg")).find("a\\x1Bb\\xFF\\xC3(\\xC2\\x85.zrec"),
              std::string::npos);
    // The input's odd name stays out of the shell command; only the temporary folder's path goes
    // between the single quotes. The converter has to parse the SVG as XML, so a malformed title
    // gives a non-zero status.
    const std::string convert = "rsvg-convert -o '" + dir.File("p.png") + "' '" +
                                dir.File("p.svg") + "' 2>'" + dir.File("rsvg.err") + "'";
    EXPECT_EQ(std::system(convert.c_str()), 0) << ReadFile(dir.File("rsvg.err"));
}

// A recording heard plays at its recorded pace (--speed times as fast), and
// its monitor lines are those of a plain read.
TEST(SimReplay, PlayKeepsTheRecordingsPace) {
    constexpr double kRecordedSeconds = 1.2;
    TempDir dir;
    const auto at = static_cast<std::uint64_t>(kRecordedSeconds * 1e6);
    WriteFile(dir.File("r.zrec"),
              Recording(0, {{0, Update(100, 155, 1u << 22)}, {at, Update(120, 135, 1u << 23)}}));
    // Read without --play, this is the reference for the monitor lines at both speeds.
    ProcessResult plain = RunSim({"--input", dir.File("r.zrec")});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", dir.File("played.raw").c_str(), 1);
    // SDL's disk driver, chosen just above, writes the samples to a file, so no sound card is
    // needed. The 1.2 s recording must take at least 1.2 s at speed 1 and 0.3 s at speed 4.
    for (double speed : {1.0, 4.0}) {
        const auto start = std::chrono::steady_clock::now();
        ProcessResult r = RunSim(
            {"--input", dir.File("r.zrec"), "--play", "noise", "--speed", std::to_string(speed)});
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // Only a lower bound: starting up and a slow machine can add time, but playback that
        // ignores the recorded times would finish too soon.
        EXPECT_GE(took.count(), kRecordedSeconds / speed) << "speed " << speed;
        EXPECT_EQ(r.out, plain.out) << "speed " << speed;
        EXPECT_NE(r.err.find("changes played: "), std::string::npos) << r.err;
        // The summary has to be there and its count must not be 0, so a run that waited the right
        // time but played no change still fails.
        EXPECT_EQ(r.err.find("changes played: 0;"), std::string::npos) << r.err;
    }
    ::unsetenv("SDL_AUDIODRIVER");
    ::unsetenv("SDL_DISKAUDIOFILE");
}

}  // namespace
}  // namespace zarn::sim::test
