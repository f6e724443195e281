// SPDX-License-Identifier: MIT
// A window's MIDI on a stand-in port: the settings file read at start (a
// broken one set aside, the defaults used), written at once when a binding
// changes, the port's calls reaching the hub and its state the status line,
// and --midi list.
#include "midi/midi_link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "midi/midi_port.h"
#include "tests/support/controller_rig.h"
#include "tests/support/wire_format.h"

namespace zarn::test {
namespace {

namespace fs = std::filesystem;

// A port with no device behind it. It records what the link asks of it and answers with the
// problem texts a test has put in its fields, where an empty string means success. The device's
// side is played by the test itself, which calls OnReceive, OnConnected and OnStateChanged on it.
class FakePort : public TMidiPort {
  public:
    std::string Open() override {
        ++opens;
        return openProblem;
    }
    std::vector<TMidiEndpoint> List() override { return endpoints; }
    std::string Connect(const std::string& endpoint) override {
        connects.push_back(endpoint);
        return connectProblem;
    }
    void Send(const std::string& bytes) override { sent += bytes; }
    std::string State() const override { return state; }

    int opens = 0;
    std::string openProblem;
    std::string connectProblem;
    std::vector<std::string> connects;
    std::vector<TMidiEndpoint> endpoints;
    std::string sent;
    std::string state = "MIDI: waiting for a controller.";
};

// A settings folder of the test's own.
class TempFolder {
  public:
    TempFolder() {
        // The count keeps folders apart within one process, and the clock stamp keeps apart test
        // processes that run side by side, each of which counts from 0.
        static std::atomic<int> count{0};
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        path = fs::temp_directory_path() /
               ("zarn-link-test-" + std::to_string(stamp) + "-" + std::to_string(count++));
        fs::create_directories(path);
    }
    ~TempFolder() {
        // The overload with an error code reports a failed removal there instead of throwing,
        // since an exception leaving a destructor would end the whole test program.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    // A copy would name the same folder, and the first of the two to go would delete it under the
    // other.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    fs::path path;
};

// Binary mode keeps the bytes exact for comparison. A file that can't be opened gives an empty
// string, just as an empty file does.
std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces what the file held. The parent folder must exist already. The stream is a temporary, so
// the file is closed by the end of the statement and can be read at once.
void Put(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// The link owns the port, and the rig keeps a plain pointer to it that is good only while the link
// lives. As a member of the derived struct, the link is destroyed before the base's controller,
// which it was built on.
struct LinkRig : ControllerRig {
    explicit LinkRig(const fs::path& settings) {
        auto p = std::make_unique<FakePort>();
        // Taken before the move below, which leaves p null.
        port = p.get();
        link = std::make_unique<TMidiLink>(controller, std::move(p), settings.string());
    }
    FakePort* port = nullptr;
    std::unique_ptr<TMidiLink> link;
    std::ostringstream err;
};

TEST(MidiLink, NoFileGivesTheDefaultsAndWritesNothing) {
    TempFolder folder;
    const fs::path file = folder.path / "zarn-delay-demo" / "settings.json";
    LinkRig rig(file);
    rig.link->Start("24:0", rig.err);
    EXPECT_EQ(rig.err.str(), "");
    EXPECT_EQ(rig.link->Hub().Settings(), TMidiSettings{});
    EXPECT_EQ(rig.port->opens, 1);
    EXPECT_EQ(rig.port->connects, std::vector<std::string>{"24:0"});
    // Checking the parent covers both halves: neither the file nor its folder was made just by
    // starting.
    EXPECT_FALSE(fs::exists(file.parent_path()));
    EXPECT_TRUE(rig.view.statusDetail.ends_with(" MIDI: waiting for a controller."))
        << rig.view.statusDetail;
}

TEST(MidiLink, TheFilesSettingsAreTaken) {
    TempFolder folder;
    const fs::path file = folder.path / "settings.json";
    Put(file, R"({"midi": {"pickup": false, "bindings": {"wet": {"cc": 7, "channel": 2}}}})");
    LinkRig rig(file);
    rig.link->Start(std::nullopt, rig.err);
    EXPECT_EQ(rig.err.str(), "");
    EXPECT_FALSE(rig.link->Hub().Settings().pickup);
    // Channel 2 in the file is 1 in the binding: the file counts channels from 1, the binding from
    // 0.
    EXPECT_EQ(rig.link->Hub().Settings().map.Get(TControl::Wet),
              (TMidiBinding{TMidiInput::ControlChange, 1, 7}));
    EXPECT_TRUE(rig.port->connects.empty());
}

struct BrokenCase {
    const char* text;
    const char* problem;
};

// One file that is JSON but holds a number out of range, and two that are not JSON. Byte positions
// count from 1, so a bad first byte and an empty file both report byte 1.
const BrokenCase kBroken[] = {
    {"{\"midi\": {\"bindings\": {\"delay1\": {\"cc\": 200}}}}",
     "bindings.delay1.cc must be 0 to 127"},
    {"\x89PNG\r\n", "not JSON (at byte 1)"},
    {"", "not JSON (at byte 1)"},
};

TEST(MidiLink, ABrokenFileIsSetAsideSaidAndTheDefaultsUsed) {
    for (const BrokenCase& c : kBroken) {
        TempFolder folder;
        const fs::path file = folder.path / "settings.json";
        Put(file, c.text);
        LinkRig rig(file);
        rig.link->Start(std::nullopt, rig.err);
        EXPECT_EQ(rig.link->Hub().Settings(), TMidiSettings{}) << c.text;
        // The broken file is moved rather than copied: its old path is free, and its bytes are
        // unchanged under the new name.
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(Read(folder.path / "settings.json.broken"), c.text);
        EXPECT_EQ(rig.err.str(), "zarn-delay-demo: " + file.string() + ": " + c.problem +
                                     "; set aside as " + file.string() +
                                     ".broken, the default MIDI settings are used\n");
        // The port's state comes first and the settings problem after it, so a broken file doesn't
        // hide whether a controller is there.
        EXPECT_TRUE(rig.view.statusDetail.ends_with(
            std::string("MIDI: waiting for a controller. MIDI: settings.json was broken (") +
            c.problem + "); the defaults are used."))
            << rig.view.statusDetail;
        // The next change writes a good file in its place.
        rig.link->Hub().Forget(TControl::Reset);
        EXPECT_EQ(ParseMidiSettings(Read(file)).settings, rig.link->Hub().Settings());
    }
}

TEST(MidiLink, ALearnedBindingIsSavedAtOnceInAFolderOfTheUsersOwn) {
    TempFolder folder;
    // Neither config nor the folder inside it exists yet, so the save has to create both levels.
    const fs::path file = folder.path / "config" / "zarn-delay-demo" / "settings.json";
    LinkRig rig(file);
    rig.link->Start(std::nullopt, rig.err);
    rig.link->Hub().Learn(TControl::Mute);
    // Note-on for note 60 at velocity 100; the low digit 9 of the status byte is channel 10. The
    // file is read right after this call, so the save must happen within it.
    rig.port->OnReceive(FromHex("99 3C 64"));
    const TMidiSettingsRead saved = ParseMidiSettings(Read(file));
    EXPECT_EQ(saved.problem, "");
    EXPECT_EQ(saved.settings.map.Get(TControl::Mute), (TMidiBinding{TMidiInput::Note, 9, 60}));
    // An exact match with owner_all, mode 0700: a single group or other bit on either new folder
    // fails the test.
    EXPECT_EQ(fs::status(file.parent_path()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(folder.path / "config").permissions(), fs::perms::owner_all);
    rig.link->Hub().SetPickup(false);
    EXPECT_FALSE(ParseMidiSettings(Read(file)).settings.pickup);
    EXPECT_EQ(rig.err.str(), "");
}

TEST(MidiLink, AFailedSaveIsSaidNeverACrash) {
    TempFolder folder;
    const fs::path file = folder.path / "plain" / "settings.json";
    LinkRig rig(file);
    rig.link->Start(std::nullopt, rig.err);
    // Put there only after Start, which thus meets a missing file and no error. From here a plain
    // file holds the folder's name, and the save fails with errno 20, ENOTDIR on Linux.
    Put(folder.path / "plain", "x");  // where the folder should go
    rig.link->Hub().Forget(TControl::Wet);
    const std::string problem =
        "cannot use " + (folder.path / "plain").string() + ": Not a directory (errno 20)";
    EXPECT_EQ(rig.err.str(),
              "zarn-delay-demo: " + problem + "; the MIDI settings were not saved\n");
    EXPECT_TRUE(
        rig.view.statusDetail.ends_with("MIDI: the settings were not saved (" + problem + ")."))
        << rig.view.statusDetail;
    // The file in the way is neither replaced nor emptied.
    EXPECT_EQ(Read(folder.path / "plain"), "x");
}

TEST(MidiLink, ThePortsCallsReachTheHubAndItsStateTheStatusLine) {
    TempFolder folder;
    LinkRig rig(folder.path / "settings.json");
    // Start-up has to be done first, because feedback asked for earlier is held back until then.
    rig.Start();
    rig.link->Start(std::nullopt, rig.err);
    rig.port->OnReceive(FromHex("B0 14 7F"));
    EXPECT_TRUE(rig.controller.Muted());
    rig.port->OnConnected();
    // Mute shows the 7F just received and Move is off. The sliders follow as 14-bit pairs: 30 00
    // is 48 * 128 = 6144 of 16383, Delay 1's 375 ms; 40 00 is 8192, 500 ms for Delay 2; 20 00 is
    // 4096, 25 % wet.
    EXPECT_EQ(ToHex(rig.port->sent),
              "B0 14 7F B0 15 00 B0 10 30 B0 30 00 B0 11 40 B0 31 00 B0 12 20 B0 32 00");
    rig.port->state = "MIDI: connected to nanoKONTROL2 (24:0).";
    // The call carries no text, so the port's state must be set before it.
    rig.port->OnStateChanged();
    EXPECT_TRUE(rig.view.statusDetail.ends_with(" MIDI: connected to nanoKONTROL2 (24:0)."))
        << rig.view.statusDetail;
}

TEST(MidiLink, APortThatWillNotOpenIsSaidOnlyWhenAskedFor) {
    TempFolder folder;
    {
        // In a block of its own, so that this rig is gone before the next one is built.
        LinkRig rig(folder.path / "settings.json");
        rig.port->openProblem = "no ALSA sequencer (No such file or directory)";
        rig.port->state = "MIDI: no ALSA sequencer (No such file or directory).";
        rig.link->Start(std::nullopt, rig.err);
        // Nobody named a port, so a machine without a sequencer gets no error line; the status
        // line alone tells.
        EXPECT_EQ(rig.err.str(), "");
        EXPECT_TRUE(rig.port->connects.empty());
        EXPECT_TRUE(rig.view.statusDetail.ends_with(
            " MIDI: no ALSA sequencer (No such file or directory)."));
    }
    LinkRig rig(folder.path / "settings.json");
    rig.port->openProblem = "no ALSA sequencer (No such file or directory)";
    rig.link->Start("24:0", rig.err);
    EXPECT_EQ(rig.err.str(),
              "zarn-delay-demo: --midi 24:0: no ALSA sequencer (No such file or directory)\n");
    // After a failed Open, Connect isn't tried, even for a port that was asked for.
    EXPECT_TRUE(rig.port->connects.empty());
    rig.port->openProblem.clear();
}

TEST(MidiLink, AnEndpointThatWillNotConnectIsSaid) {
    TempFolder folder;
    LinkRig rig(folder.path / "settings.json");
    rig.port->connectProblem = "no MIDI port 99:0";
    rig.link->Start("99:0", rig.err);
    // The address appears twice: first as the option's value, then within the port's own problem
    // text.
    EXPECT_EQ(rig.err.str(), "zarn-delay-demo: --midi 99:0: no MIDI port 99:0\n");
}

TEST(MidiLink, TheSettingsLiveInTheSettingsFolder) {
    TempFolder folder;
    const char* was = std::getenv("XDG_CONFIG_HOME");
    // Copied before setenv, which may invalidate the pointer from getenv. Afterwards the pointer
    // serves only to tell whether the variable was set.
    const std::string before = was ? was : "";
    ::setenv("XDG_CONFIG_HOME", folder.path.c_str(), 1);
    {
        ControllerRig rig;
        // No settings path is passed here, so the link finds its own from XDG_CONFIG_HOME, which
        // must be set by now.
        TMidiLink link(rig.controller, std::make_unique<FakePort>());
        std::ostringstream err;
        link.Start(std::nullopt, err);
        link.Hub().Forget(TControl::Reset);
    }
    // The environment belongs to the whole process, so later tests would see the change. Unset and
    // empty are different states, hence the two branches.
    if (was) {
        ::setenv("XDG_CONFIG_HOME", before.c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
    const fs::path file = folder.path / "zarn-delay-demo" / "settings.json";
    // The defaults bind Reset to CC 22, so its absence shows that the Forget above was written to
    // this very file.
    EXPECT_EQ(ParseMidiSettings(Read(file)).settings.map.Get(TControl::Reset), std::nullopt);
}

TEST(ListMidi, OneLineAnEndpoint) {
    FakePort port;
    // The two flags are input and output, in that order, and become in, out or in/out at the end
    // of the line.
    port.endpoints = {{"24:0", "Virtual Raw MIDI 0-0", true, true},
                      {"28:0", "nanoKONTROL2", true, false},
                      {"30:1", "Synth", false, true}};
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(ListMidi(port, out, err), 0);
    EXPECT_EQ(out.str(),
              "24:0  Virtual Raw MIDI 0-0  in/out\n28:0  nanoKONTROL2  in\n30:1  Synth  out\n");
    EXPECT_EQ(err.str(), "");
}

TEST(ListMidi, NoSequencerIsOneLineAndExit1) {
    FakePort port;
    port.openProblem = "no ALSA sequencer (No such file or directory)";
    std::ostringstream out;
    std::ostringstream err;
    // The return value is the exit code. The problem goes to the error stream alone, so a script
    // reading the list gets no stray text.
    EXPECT_EQ(ListMidi(port, out, err), 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(),
              "zarn-delay-demo: --midi list: no ALSA sequencer (No such file or directory)\n");
}

}  // namespace
}  // namespace zarn::test
