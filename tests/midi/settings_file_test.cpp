// SPDX-License-Identifier: MIT
// The settings file in a folder of the test's own: made where it is missing
// (for the user alone on Linux), replaced whole or not at all, a broken one
// set aside.
#include "settings/settings_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace zarn::test {
namespace {

namespace fs = std::filesystem;

// Each test gets a fixture object of its own, so the constructor makes a fresh folder and the
// destructor clears it away even after a failed check. The helpers go to the disk through plain
// streams, so what a test sees there does not depend on the functions it tests.
class SettingsFile : public ::testing::Test {
  protected:
    SettingsFile() {
        static std::atomic<int> count{0};
        // The clock keeps the names of separate runs apart, the counter those of fixtures within
        // one process: the first folder ends in "-0", the next in "-1".
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        folder = fs::temp_directory_path() /
                 ("zarn-settings-test-" + std::to_string(stamp) + "-" + std::to_string(count++));
        fs::create_directories(folder);
    }
    ~SettingsFile() override {
        std::error_code ignored;
        // The owner's rights come back first, since entries cannot be removed from a folder
        // without write and search permission. The error_code overloads keep a failed clean-up
        // from throwing out of the destructor.
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(folder, ignored);
    }

    // Binary mode keeps line ends and NUL bytes as they are on disk. A file that cannot be opened
    // reads as "", the same as an empty one.
    static std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void Put(const fs::path& p, const std::string& bytes) {
        // The unnamed stream is destroyed at the end of this statement, so the bytes are written
        // out and the file closed before Put returns.
        std::ofstream(p, std::ios::binary) << bytes;
    }
    // Lists the direct entries only, folders included. Directory order is unspecified, hence the
    // set; comparing it whole also shows up a file that should not be there.
    std::set<std::string> Names(const fs::path& in) const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(in)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    fs::path folder;
};

TEST_F(SettingsFile, WriteMakesTheMissingFoldersAndLeavesNoTemporaryFile) {
    const fs::path file = folder / "a" / "b" / "settings.json";
    // An empty result means success; otherwise it is the problem in words.
    EXPECT_EQ(WriteFileAtomically(file.string(), "{\"midi\": {}}\n"), "");
    EXPECT_EQ(Read(file), "{\"midi\": {}}\n");
    EXPECT_EQ(Names(file.parent_path()), std::set<std::string>{"settings.json"});
#ifndef _WIN32
    // Made for the user alone; the folder that was there keeps its mode.
    for (const fs::path& made : {folder / "a", folder / "a" / "b"}) {
        // Compared for equality, so a single bit for group or others fails the check: folders must
        // be 0700 and the file 0600.
        EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_all) << made;
    }
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
#endif
}

TEST_F(SettingsFile, WriteReplacesTheFileWhole) {
    const fs::path file = folder / "settings.json";
    // The old content is much longer than the new: writing 3 bytes over 10000 without truncating
    // would leave 9997 old ones behind.
    Put(file, std::string(10000, 'o'));
    EXPECT_EQ(WriteFileAtomically(file.string(), "new"), "");
    EXPECT_EQ(Read(file), "new");
    EXPECT_EQ(Names(folder), std::set<std::string>{"settings.json"});
}

// Whatever stops a write, the old file stays as it was and nothing of the
// new one is left beside it.
TEST_F(SettingsFile, AFailedWriteLeavesTheOldFile) {
    const fs::path file = folder / "settings.json";
    fs::create_directories(file / "in-the-way");  // the rename cannot replace a folder
    const std::string problem = WriteFileAtomically(file.string(), "new");
    EXPECT_NE(problem.find("cannot replace " + file.string()), std::string::npos) << problem;
    EXPECT_TRUE(fs::is_directory(file / "in-the-way"));
    // The one name left is the folder in the way, so a temporary file that survived the failure
    // would appear as a second name.
    EXPECT_EQ(Names(folder), std::set<std::string>{"settings.json"});
}

TEST_F(SettingsFile, AFolderThatIsAFileIsSaidWithTheSystemsWords) {
    Put(folder / "plain", "x");
    const std::string problem =
        WriteFileAtomically((folder / "plain" / "settings.json").string(), "new");
#ifndef _WIN32
    // The message names the parent that is no folder, not the settings file below it.
    EXPECT_EQ(problem,
              "cannot use " + (folder / "plain").string() + ": Not a directory (errno 20)");
#else
    EXPECT_NE(problem, "");
#endif
    EXPECT_EQ(Read(folder / "plain"), "x");
}

TEST_F(SettingsFile, ReadTellsMissingFromUnreadable) {
    const fs::path file = folder / "settings.json";
    // The result has three forms: neither bytes nor error for a missing file, bytes for one that
    // was read, an error without bytes for one that is there but cannot be read.
    const TFileRead missing = ReadSettingsFile(file.string());
    EXPECT_FALSE(missing.bytes.has_value());
    EXPECT_EQ(missing.error, "");
    // The length is given because the string would otherwise end at the NUL: 7 characters before
    // it, the NUL and the closing brace make 9.
    Put(file, std::string("{\"midi\"\0}", 9));
    EXPECT_EQ(ReadSettingsFile(file.string()).bytes, std::string("{\"midi\"\0}", 9));
    const TFileRead folderRead = ReadSettingsFile(folder.string());
    EXPECT_FALSE(folderRead.bytes.has_value());
    EXPECT_NE(folderRead.error, "");
}

TEST_F(SettingsFile, SetAsideReplacesAnOlderBrokenFile) {
    const fs::path file = folder / "settings.json";
    Put(file, "second");
    Put(folder / "settings.json.broken", "first");
    EXPECT_EQ(SetAside(file.string()), "");
    EXPECT_EQ(Names(folder), std::set<std::string>{"settings.json.broken"});
    EXPECT_EQ(Read(folder / "settings.json.broken"), "second");
    EXPECT_NE(SetAside(file.string()), "");  // nothing to set aside now
}

#ifndef _WIN32
// Sets an environment variable for one test.
class TEnv {
  public:
    // The old value is copied before the variable changes, as setenv may invalidate the pointer
    // getenv returned. A null value unsets the variable for the test.
    TEnv(const char* name, const char* value) : FName(name) {
        if (const char* was = std::getenv(name)) {
            FWas = was;
        }
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~TEnv() {
        if (FWas) {
            ::setenv(FName, FWas->c_str(), 1);
        } else {
            ::unsetenv(FName);
        }
    }
    // A copy would put the old value back a second time, possibly over a later change.
    TEnv(const TEnv&) = delete;
    TEnv& operator=(const TEnv&) = delete;

  private:
    // Only the pointer is kept, so the name must outlive the object, as a string literal does.
    const char* FName;
    // Empty if the variable was not set, which differs from set to "": the destructor then unsets
    // it.
    std::optional<std::string> FWas;
};

TEST(SettingsFolder, XdgConfigHomeThenHome) {
    {
        const TEnv xdg("XDG_CONFIG_HOME", "/x/config");
        const TEnv home("HOME", "/home/u");
        EXPECT_EQ(SettingsFolder(), "/x/config/zarn-delay-demo");
    }
    {
        const TEnv xdg("XDG_CONFIG_HOME", "relative/config");  // ignored, as XDG says
        const TEnv home("HOME", "/home/u");
        EXPECT_EQ(SettingsFolder(), "/home/u/.config/zarn-delay-demo");
    }
    {
        // Set but empty counts as not set, so HOME decides.
        const TEnv xdg("XDG_CONFIG_HOME", "");
        const TEnv home("HOME", "/home/u");
        EXPECT_EQ(SettingsFolder(), "/home/u/.config/zarn-delay-demo");
    }
    {
        const TEnv xdg("XDG_CONFIG_HOME", nullptr);
        const TEnv home("HOME", nullptr);
        EXPECT_EQ(SettingsFolder(), "");
    }
}

TEST(SettingsFolder, AFileIsJoinedToItOrHasNoPathWithoutIt) {
    {
        const TEnv xdg("XDG_CONFIG_HOME", "/x/config");
        EXPECT_EQ(zarn::SettingsFile("settings.json"), "/x/config/zarn-delay-demo/settings.json");
    }
    {
        const TEnv xdg("XDG_CONFIG_HOME", nullptr);
        const TEnv home("HOME", nullptr);
        EXPECT_EQ(zarn::SettingsFile("settings.json"), "");  // never a file at the root
    }
}
#endif

}  // namespace
}  // namespace zarn::test
