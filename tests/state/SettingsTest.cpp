// The settings file, the data folder and Store.read, against real files in a private home.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "state/Store.h"
#include "support/TestEnv.h"
#include "util/Info.h"

namespace hub {
namespace {

namespace fs = std::filesystem;

using test::readFile;
using test::writeFile;

// The result of Store::settings() when no usable file exists. The tests compare it whole, so a new
// default key has to be added here, to the literal copies further down and to the key count in the
// test with several processes.
const Json defaults = {{"formats", {{"au", true}, {"vst3", true}}}};

// gtest builds a new fixture for each test, so each one starts with its own TestHome and leaves no
// settings behind for the next.
class Settings : public ::testing::Test {
 protected:
  void SetUp() override { Info::replaceForTesting({{"QuorUseKeychain", false}}); }
  fs::path file() const { return env.dataDir() / "settings.json"; }
  /// Entries of the data folder, to see that no temporary file is left behind. The lock file
  /// that writers share stays.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(env.dataDir())) names.push_back(e.path().filename());
    // A directory iterator gives names in no fixed order, so they are sorted to be compared with a
    // literal list.
    std::sort(names.begin(), names.end());
    return names;
  }
  test::TestHome env;
};

TEST_F(Settings, DataFolderIsCreatedUnderXdgDataHomeWithItsParents) {
  // Shows that even the parent is missing beforehand, so the folder seen below was made by
  // Store::dir().
  EXPECT_FALSE(fs::exists(env.home() / ".local"));
  EXPECT_EQ(Store::dir(), env.dataDir());
  EXPECT_TRUE(fs::is_directory(env.dataDir()));
}

class DataFolderMode : public ::testing::TestWithParam<mode_t> {
 protected:
  test::TestHome env;
};

// It holds the session token file and the mock's password hashes.
TEST_P(DataFolderMode, IsOwnerOnlyWhateverTheUmask) {
  // The umask belongs to the whole process. It is put back straight after the call, before an
  // ASSERT can leave the test early and pass the changed mask on to later tests.
  const mode_t old = ::umask(GetParam());
  const fs::path made = Store::dir();
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat(made.c_str(), &st), 0);
  // The mask 07777 also covers the setuid, setgid and sticky bits, so a stray special bit fails
  // the test as well.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

INSTANTIATE_TEST_SUITE_P(Store, DataFolderMode, ::testing::Values(0000, 0022, 0077), [](const auto& p) {
  // Spells the two low octal digits: 0022 is 18, 18 / 8 % 8 is 2 and 18 % 8 is 2, which gives
  // "umask022".
  return "umask0" + std::to_string(p.param / 8 % 8) + std::to_string(p.param % 8);
});

// An older Hub made it with the umask's modes; what it holds stays.
class WiderDataFolder : public ::testing::TestWithParam<mode_t> {
 protected:
  test::TestHome env;
};

TEST_P(WiderDataFolder, IsNarrowedToOwnerOnlyKeepingItsFiles) {
  writeFile(env.dataDir() / "settings.json", R"({"formats": {"au": false, "vst3": true}})");
  // chmod sets the mode exactly, whereas a mode given at creation would first be cut down by the
  // umask.
  ASSERT_EQ(::chmod(env.dataDir().c_str(), GetParam()), 0);
  struct stat st {};
  ASSERT_EQ(::stat(Store::dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // The default for "au" is true, so false can only come from the file written above: it survived
  // the change of mode and can still be read.
  EXPECT_EQ(Store::settings()["formats"]["au"], false);
}

// 01777 adds the sticky bit, which has to go too. The generator prints the mode in octal, so that
// case is named "mode01777"; with its ending zero it takes 10 of the 16 bytes.
INSTANTIATE_TEST_SUITE_P(Store, WiderDataFolder, ::testing::Values(0755, 0777, 0750, 0711, 01777),
                         [](const auto& p) {
                           char name[16];
                           std::snprintf(name, sizeof name, "mode0%o", static_cast<unsigned>(p.param));
                           return std::string(name);
                         });

// Root could change the mode of a folder owned by someone else, so an unchanged 0755 shows that
// Store::dir() leaves such a folder alone, not that its chmod was refused.
TEST(ForeignDataFolder, IsLeftAsItIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a folder someone else owns needs root";
  test::TestHome env;
  fs::create_directories(env.dataDir());
  ASSERT_EQ(::chmod(env.dataDir().c_str(), 0755), 0);
  ASSERT_EQ(::chown(env.dataDir().c_str(), 65534, 65534), 0);
  struct stat st {};
  ASSERT_EQ(::stat(Store::dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

struct DataHomeCase {
  const char* name;
  const char* xdgDataHome;  // nullptr: unset
  // Without the application's own folder, which the test appends.
  const char* expectedUnderHome;
};

class DataHome : public ::testing::TestWithParam<DataHomeCase> {
 protected:
  test::TestHome env;
};

TEST_P(DataHome, DataFolderFollowsXdgRules) {
  const auto& c = GetParam();
  // Has to come before Store::dir(), and replaces whatever value TestHome set up.
  test::setEnv("XDG_DATA_HOME", c.xdgDataHome);
  EXPECT_EQ(Store::dir(), env.home() / c.expectedUnderHome / "QuorDSP Hub");
}

// The XDG rules treat an empty value as unset and a relative one as invalid. If "rel/data" were
// honoured, the folder would depend on the current directory.
INSTANTIATE_TEST_SUITE_P(Store, DataHome,
                         ::testing::Values(DataHomeCase{"unset", nullptr, ".local/share"},
                                           DataHomeCase{"empty", "", ".local/share"},
                                           DataHomeCase{"relativeIsIgnored", "rel/data", ".local/share"}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Settings, NoFileGivesExactlyTheDefaults) {
  EXPECT_EQ(Store::settings(), defaults);
}

struct FileCase {
  const char* name;
  const char* text;
  // The whole result of Store::settings(), with the defaults that the text leaves in place.
  Json expected;
};

class SettingsFile : public Settings, public ::testing::WithParamInterface<FileCase> {};

TEST_P(SettingsFile, IsOverlaidOnTheDefaults) {
  writeFile(file(), GetParam().text);
  EXPECT_EQ(Store::settings(), GetParam().expected);
}

// The overlay works on top-level keys: {"au": false} replaces the whole "formats" object, so
// "vst3" is gone from the result. Text that does not parse, or whose top level is not an object,
// counts as no file. The notUtf8 case needs an ordinary literal, because \xff is not an escape
// inside a raw one.
INSTANTIATE_TEST_SUITE_P(
    Store, SettingsFile,
    ::testing::Values(
        FileCase{"storedFormatsReplaceTheDefaultWhole",
                 R"({"formats": {"au": false}})",
                 {{"formats", {{"au", false}}}}},
        FileCase{"storedFormatsOfAnotherTypeWin", R"({"formats": 7})", {{"formats", 7}}},
        FileCase{
            "unknownKeysAreKept",
            R"({"sounds": false, "theme": {"x": [1, "two"]}})",
            {{"formats", {{"au", true}, {"vst3", true}}}, {"sounds", false}, {"theme", {{"x", {1, "two"}}}}}},
        FileCase{"emptyObject", "{}", defaults}, FileCase{"array", R"([{"sounds": false}])", defaults},
        FileCase{"string", R"("sounds")", defaults}, FileCase{"null", "null", defaults},
        FileCase{"invalidJson", R"({"sounds": false)", defaults},
        FileCase{"trailingGarbage", R"({"sounds": false} x)", defaults}, FileCase{"emptyFile", "", defaults},
        FileCase{"notUtf8", "{\"sounds\": \"\xff\"}", defaults}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Settings, UnreadableFileGivesTheDefaults) {
  fs::create_directories(file());  // a folder where the file should be
  EXPECT_EQ(Store::settings(), defaults);
}

// A depth of 2 gives "[[]]": the innermost array is empty and the text has twice as many
// characters as levels.
std::string nestedArrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// A file nested past the limit would overflow the stack in every later copy or dump: it
// counts as unreadable, and the next change writes the defaults and the patch over it.
TEST_F(Settings, AFileNestedPastTheLimitGivesTheDefaults) {
  struct Case {
    const char* name;
    std::string text;
    // Whether "x" survives the read; if not, the whole file is dropped in favour of the defaults.
    bool readable;
  };
  // The enclosing object is a level of its own, so maxDepth - 1 arrays inside it reach the limit
  // exactly and maxDepth arrays pass it by one. The unclosed case is broken JSON as well; the
  // reader has to get through its two million brackets without running out of stack.
  const Case cases[] = {
      {"at_the_limit", R"({"x":)" + nestedArrays(json::maxDepth - 1) + "}", true},
      {"one_past_the_limit", R"({"x":)" + nestedArrays(json::maxDepth) + "}", false},
      {"60000_levels", R"({"x":)" + nestedArrays(60000) + "}", false},
      {"2000000_levels_unclosed", R"({"x":)" + std::string(2000000, '['), false},
  };
  for (const Case& c : cases) {
    writeFile(file(), c.text);
    EXPECT_EQ(Store::settings().contains("x"), c.readable) << c.name;
    // In the readable case the patch is merged beside the deep value, so the comparison below also
    // shows that a file at the limit can be written and read back.
    const Json merged = Store::setSettings({{"sounds", false}});
    EXPECT_EQ(merged["sounds"], false) << c.name;
    EXPECT_EQ(Store::settings(), merged) << c.name;
  }
}

// The app and the command line may change settings at the same moment; each change is a
// read, a merge and a write, so without a lock across processes one of them is lost.
TEST_F(Settings, ChangesFromSeveralProcessesAtOnceAreAllKept) {
  constexpr int processes = 4, each = 25;
  std::vector<pid_t> children;
  for (int p = 0; p < processes; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child has to leave through _exit. Returning would run the fixture's teardown and the
    // remaining tests a second time, in the child.
    if (pid == 0) {
      for (int i = 0; i < each; ++i)
        Store::setSettings({{"k" + std::to_string(p) + "-" + std::to_string(i), i}});
      ::_exit(0);
    }
    children.push_back(pid);
  }
  // Waits for the writers before the file is read. Their exit statuses are not looked at; a child
  // that died early shows up as missing keys.
  for (pid_t pid : children) ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
  const Json s = Store::settings();
  // Each process writes keys of its own, "k0-0" to "k3-24", so a lost update lowers the count: 4 *
  // 25 keys plus the default "formats" make 101.
  EXPECT_EQ(s.size(), std::size_t{processes * each + 1});
  EXPECT_EQ(entries(), (std::vector<std::string>{"settings.json", "settings.json.lock"}));
}

// A writer killed between writing its temporary file and renaming it leaves the file behind.
TEST_F(Settings, TemporariesOfKilledWritersAreSweptAtTheNextWriteAndAtStart) {
  writeFile(env.dataDir() / "settings.json.tmp-7F3E", "{\"half\": ");
  Store::setSettings({{"sounds", false}});
  EXPECT_EQ(entries(), (std::vector<std::string>{"settings.json", "settings.json.lock"}));

  // Leftovers of both files that Store writes, and one with a foreign base name. The sweep goes by
  // the known names, so "other.tmp-0A1B" stays although its ending looks the same.
  writeFile(env.dataDir() / "settings.json.tmp-0A1B", "{}");
  writeFile(env.dataDir() / "session.tmp-0A1B", "a token");
  writeFile(env.dataDir() / "other.tmp-0A1B", "not ours");
  // Leaves a session.lock behind although no token was stored in this test, which is why the list
  // below contains it.
  Store::sweepLeftovers();
  EXPECT_EQ(entries(), (std::vector<std::string>{"other.tmp-0A1B", "session.lock", "settings.json",
                                                 "settings.json.lock"}));
}

TEST_F(Settings, FirstPatchOnAFreshInstallWritesSortedPrettyJson) {
  const Json expected = {{"formats", {{"au", true}, {"vst3", true}}}, {"sounds", false}};
  EXPECT_EQ(Store::setSettings({{"sounds", false}}), expected);
  // Compares the bytes, so the indent of two spaces and the missing newline at the end are part of
  // what is checked.
  EXPECT_EQ(readFile(file()),
            "{\n"
            "  \"formats\": {\n"
            "    \"au\": true,\n"
            "    \"vst3\": true\n"
            "  },\n"
            "  \"sounds\": false\n"
            "}");
  EXPECT_EQ(Store::settings(), expected);
}

TEST_F(Settings, KeysAreWrittenSortedWhateverTheirOrder) {
  writeFile(file(), R"({"zeta": 1, "beta": 2})");
  Store::setSettings(Json::parse(R"({"alpha": 3, "omega": 4})"));
  EXPECT_EQ(readFile(file()),
            "{\n"
            "  \"alpha\": 3,\n"
            "  \"beta\": 2,\n"
            "  \"formats\": {\n"
            "    \"au\": true,\n"
            "    \"vst3\": true\n"
            "  },\n"
            "  \"omega\": 4,\n"
            "  \"zeta\": 1\n"
            "}");
}

TEST_F(Settings, PatchIsShallowAndNeverDeletesKeys) {
  writeFile(file(), R"({"formats": {"au": false, "vst3": true}, "menuBar": false})");
  // The patch replaces "formats" whole, so "au" disappears with the old object. A null is stored
  // as a value; it does not remove the key, as it would in a JSON merge patch.
  Json merged = Store::setSettings({{"formats", {{"vst3", false}}}, {"sounds", nullptr}});
  const Json expected = {{"formats", {{"vst3", false}}}, {"menuBar", false}, {"sounds", nullptr}};
  EXPECT_EQ(merged, expected);
  EXPECT_EQ(Store::settings(), expected);
}

TEST_F(Settings, PatchOverACorruptFileWritesDefaultsPlusPatch) {
  for (const char* corrupt : {"[1, 2, 3]", "{not json"}) {
    SCOPED_TRACE(corrupt);
    writeFile(file(), corrupt);
    Store::setSettings({{"menuBar", true}});
    // Parses the file directly. Store::settings() would add the defaults on reading and so hide
    // that they were missing from the file.
    EXPECT_EQ(Json::parse(readFile(file())),
              Json({{"formats", {{"au", true}, {"vst3", true}}}, {"menuBar", true}}));
  }
}

TEST_F(Settings, EmptyPatchRewritesTheCurrentSettings) {
  writeFile(file(), R"({"sounds":true})");
  const Json expected = {{"formats", {{"au", true}, {"vst3", true}}}, {"sounds", true}};
  EXPECT_EQ(Store::setSettings(Json::object()), expected);
  EXPECT_EQ(readFile(file()), expected.dump(2));
}

TEST_F(Settings, WriteReplacesTheFileAndLeavesNoTemporaryFile) {
  Store::setSettings({{"sounds", false}});
  // Taken before the second write, which puts a new file in place of this one: the mode must not
  // change from one write to the next.
  auto before = fs::status(file());
  Store::setSettings({{"sounds", true}});
  EXPECT_EQ(entries(), (std::vector<std::string>{"settings.json", "settings.json.lock"}));
  EXPECT_EQ(fs::status(file()).permissions(), before.permissions());
  EXPECT_EQ(Store::settings()["sounds"], true);
}

TEST_F(Settings, FailedWriteIsSilentAndTheMergeIsStillReturned) {
  fs::create_directories(file() / "blocker");  // a non-empty folder cannot be replaced by a file
  // The returned merge does not tell a caller whether it was stored; here the read that follows
  // still gives the plain defaults.
  EXPECT_EQ(Store::setSettings({{"sounds", false}}),
            Json({{"formats", {{"au", true}, {"vst3", true}}}, {"sounds", false}}));
  EXPECT_EQ(Store::settings(), defaults);
  // "settings.json" is the blocking folder here. The temporary file has to be removed after a
  // failed write too.
  EXPECT_EQ(entries(), (std::vector<std::string>{"settings.json", "settings.json.lock"}));
}

TEST_F(Settings, EveryCallReadsTheFileAgain) {
  // This first call would fill a cache if there were one; the file written next must still be
  // seen.
  EXPECT_EQ(Store::settings(), defaults);
  writeFile(file(), R"({"menuBar": false})");
  EXPECT_EQ(Store::settings()["menuBar"], false);
}

struct ReadCase {
  const char* name;
  const char* text;  // nullptr: no such file
  // Nothing stands alike for a missing file, broken JSON and JSON that is not an object. An empty
  // object is a result of its own.
  std::optional<Json> expected;
};

class Read : public Settings, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(Read, GivesTheObjectInTheDataFolderOrNothing) {
  const auto& c = GetParam();
  if (c.text) writeFile(env.dataDir() / "mock-accounts.json", c.text);
  EXPECT_EQ(Store::read("mock-accounts.json"), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Store, Read,
    ::testing::Values(ReadCase{"missing", nullptr, std::nullopt},
                      ReadCase{"object", R"({"a": {"salt": "s"}})", Json{{"a", {{"salt", "s"}}}}},
                      ReadCase{"emptyObject", "{}", Json::object()}, ReadCase{"array", "[{}]", std::nullopt},
                      ReadCase{"number", "12", std::nullopt}, ReadCase{"invalid", "{", std::nullopt},
                      ReadCase{"empty", "", std::nullopt}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Settings, ReadOfAFolderGivesNothing) {
  fs::create_directories(env.dataDir() / "catalog.json");
  EXPECT_EQ(Store::read("catalog.json"), std::nullopt);
}

}  // namespace
}  // namespace hub
