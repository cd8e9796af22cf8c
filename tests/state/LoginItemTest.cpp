// Open at login through an XDG autostart entry, checked the way a desktop session reads it:
// GIO's desktop entry parser loads the file and launches it.

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/linux/GLibHandles.h"
#include "platform/linux/Linux.h"
#include "support/TestEnv.h"

namespace hub {
namespace {

namespace fs = std::filesystem;

using platform::linux_::AutostartLoginItem;
using platform::linux_::GErrorSlot;
using platform::linux_::GObjectPtr;
using test::readFile;
using test::writeFile;

// Has AutostartLoginItem write its autostart entry and reads it back by independent means: GIO
// launches it, GKeyFile parses it, and the file system shows its mode and neighbours. For a
// launch, recorder() plants a script as the program and waitForArgs() collects the arguments it
// received. Three parameterised suites build on this fixture, for launching, for the exact Exec
// text and for what counts as enabled. The remaining cases cover replacing, removing, locating and
// failing.
class LoginItem : public ::testing::Test {
 protected:
  void SetUp() override {
    // Launching may look for a session bus; this one fails at once instead of starting a bus.
    test::setEnv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quor-test-bus");
  }
  fs::path entry() const { return env.home() / ".config/autostart/quordsp-hub.desktop"; }
  /// An executable at path that writes its arguments, one a line, to <root>/args.
  fs::path recorder(const fs::path& path) const {
    // The script writes args.tmp and then renames it within the same folder, so waitForArgs()
    // never finds a half-written args file.
    writeFile(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (env.root() / "args.tmp").string() +
                        "\"\nmv \"" + (env.root() / "args.tmp").string() + "\" \"" +
                        (env.root() / "args").string() + "\"\n");
    fs::permissions(path, fs::perms(0755));
    return path;
  }
  std::string waitForArgs() const {
    // Launching does not wait for the program, so this polls for up to 200 times 25 ms, which is 5
    // seconds.
    for (int i = 0; i < 200 && !fs::exists(env.root() / "args"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return readFile(env.root() / "args");
  }

  test::TestHome env;
};

class LoginItemExec : public LoginItem, public ::testing::WithParamInterface<const char*> {};

TEST_P(LoginItemExec, EntryIsValidAndStartsTheHubInTheBackground) {
  // The parameter becomes part of the folder path, so its spaces, quotes and shell characters must
  // survive the entry's quoting for the script to be found at all.
  fs::path exe = recorder(env.root() / GetParam() / "quordsp-hub");
  AutostartLoginItem item(exe.string());
  item.enable();
  ASSERT_TRUE(fs::is_regular_file(entry()));
  EXPECT_TRUE(item.enabled());

  GObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(entry().c_str()));
  // GIO returns null for an entry it cannot load, so the message shows the file's text.
  ASSERT_TRUE(info) << "not a valid desktop entry:\n" << readFile(entry());
  EXPECT_FALSE(g_desktop_app_info_get_is_hidden(info.get()));
  GErrorSlot error;
  ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info.get()), nullptr, nullptr, error.out())) << error.message();
  // Exactly one line means exactly one argument: nothing from the path has leaked into the
  // argument list.
  EXPECT_EQ(waitForArgs(), "--background\n");
}

// GoogleTest allows only letters, digits and underscores in test names, so the cases are named by
// index instead of by path.
INSTANTIATE_TEST_SUITE_P(Autostart, LoginItemExec,
                         ::testing::Values("opt/bin", "with space/bin",
                                           "quote\"dollar$1 back\\slash`tick`/bin", "semi;amp&pipe|star*/bin",
                                           "apostrophe's (x)/bin"),
                         [](const auto& p) { return "path" + std::to_string(p.index); });

struct ExecCase {
  const char* exe;
  const char* exec;  // the Exec value after the key file's string escapes
};

class LoginItemExecLine : public LoginItem, public ::testing::WithParamInterface<ExecCase> {};

TEST_P(LoginItemExecLine, EntryIsAnApplicationNamedForTheHubWithAQuotedExecLine) {
  AutostartLoginItem item(GetParam().exe);
  item.enable();
  platform::linux_::GKeyFilePtr keys(g_key_file_new());
  ASSERT_TRUE(g_key_file_load_from_file(keys.get(), entry().c_str(), G_KEY_FILE_NONE, nullptr));
  auto value = [&](const char* key) {
    // Undoes only the key file's own escapes and leaves the Exec quoting in place. The one
    // backslash in the third path is doubled by that quoting, so it reads as two here and takes
    // four in the file.
    platform::linux_::GCharPtr v(g_key_file_get_string(keys.get(), "Desktop Entry", key, nullptr));
    // A std::string must not be built from null, so an absent key becomes a text that no
    // expectation matches.
    return std::string(v ? v.get() : "<missing>");
  };
  EXPECT_EQ(value("Type"), "Application");
  EXPECT_EQ(value("Name"), "QuorDSP Hub");
  EXPECT_EQ(value("Exec"), GetParam().exec);
  EXPECT_FALSE(g_key_file_has_key(keys.get(), "Desktop Entry", "Hidden", nullptr));
  // The text that entry() returns must be what enable() wrote, byte for byte.
  EXPECT_EQ(readFile(entry()), item.entry());
}

// % starts a field code and must double; GIO then refuses such a program path, so the
// launch cases above leave it out.
INSTANTIATE_TEST_SUITE_P(
    Autostart, LoginItemExecLine,
    ::testing::Values(ExecCase{"/opt/quordsp-hub/bin/quordsp-hub",
                               "/opt/quordsp-hub/bin/quordsp-hub --background"},
                      ExecCase{"/opt/my hub/quordsp-hub", "\"/opt/my hub/quordsp-hub\" --background"},
                      ExecCase{"/opt/a\"b$c`d\\e/hub", "\"/opt/a\\\"b\\$c\\`d\\\\e/hub\" --background"},
                      ExecCase{"/opt/100%/hub", "/opt/100%%/hub --background"}),
    [](const auto& p) { return "exe" + std::to_string(p.index); });

struct StateCase {
  const char* name;
  const char* text;  // nullptr: no file
  bool enabled;
};

class LoginItemState : public LoginItem, public ::testing::WithParamInterface<StateCase> {};

// Two keys can switch an entry off: Hidden=true, or X-GNOME-Autostart-enabled=false. Giving either
// one its opposite value leaves the entry on. A file without a Desktop Entry group counts as
// disabled, like a missing file.
TEST_P(LoginItemState, EnabledMeansTheEntryExistsAndIsNotHidden) {
  // A null text writes nothing, which keeps the case of no file apart from the case of an empty
  // one.
  if (GetParam().text) writeFile(entry(), GetParam().text);
  EXPECT_EQ(AutostartLoginItem("/usr/bin/true").enabled(), GetParam().enabled);
}

// A macro rather than a constant, because adjacent string literals join at compile time and each
// case can append its own line.
#define ENTRY "[Desktop Entry]\nType=Application\nName=QuorDSP Hub\nExec=/usr/bin/true --background\n"
INSTANTIATE_TEST_SUITE_P(
    Autostart, LoginItemState,
    ::testing::Values(StateCase{"noFile", nullptr, false}, StateCase{"plainEntry", ENTRY, true},
                      StateCase{"hidden", ENTRY "Hidden=true\n", false},
                      StateCase{"hiddenFalse", ENTRY "Hidden=false\n", true},
                      StateCase{"gnomeDisabled", ENTRY "X-GNOME-Autostart-enabled=false\n", false},
                      StateCase{"gnomeEnabled", ENTRY "X-GNOME-Autostart-enabled=true\n", true},
                      StateCase{"notADesktopEntry", "just some text\n", false},
                      StateCase{"otherGroupOnly", "[Something]\nHidden=false\n", false},
                      StateCase{"emptyFile", "", false}),
    [](const auto& p) { return std::string(p.param.name); });
#undef ENTRY

TEST_F(LoginItem, EnableOverAHiddenEntryEnablesItAgain) {
  writeFile(entry(), "[Desktop Entry]\nType=Application\nExec=/usr/bin/true\nHidden=true\n");
  AutostartLoginItem item("/usr/bin/true");
  ASSERT_FALSE(item.enabled());
  // An existing file must not be taken as proof that the item is on; enable() has to replace the
  // hidden entry.
  item.enable();
  EXPECT_TRUE(item.enabled());
}

TEST_F(LoginItem, EnableReplacesTheFileAtomicallyWithMode0644) {
  AutostartLoginItem item("/usr/bin/true");
  item.enable();
  // The second call meets an existing file. A single directory entry afterwards shows that no
  // temporary file stays behind.
  item.enable();
  EXPECT_EQ(std::distance(fs::directory_iterator(entry().parent_path()), fs::directory_iterator()), 1);
  struct stat st {};
  ASSERT_EQ(::stat(entry().c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(LoginItem, DisableRemovesTheEntryAndIsHarmlessWithoutOne) {
  AutostartLoginItem item("/usr/bin/true");
  item.enable();
  item.disable();
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(item.enabled());
  // By now the entry is gone, so this removal finds nothing and must still not throw.
  EXPECT_NO_THROW(item.disable());
}

TEST_F(LoginItem, EntryFollowsXdgConfigHome) {
  test::setEnv("XDG_CONFIG_HOME", (env.root() / "cfg").c_str());
  EXPECT_EQ(AutostartLoginItem::file(), env.root() / "cfg/autostart/quordsp-hub.desktop");
  // The XDG base directory rules tell programs to ignore a relative path, so this falls back to
  // .config in the home folder, just as the unset variable does below.
  test::setEnv("XDG_CONFIG_HOME", "relative/cfg");
  EXPECT_EQ(AutostartLoginItem::file(), entry());
  test::setEnv("XDG_CONFIG_HOME", nullptr);
  EXPECT_EQ(AutostartLoginItem::file(), entry());
}

TEST_F(LoginItem, EnableFailureCarriesTheSystemsDescription) {
  // With a plain file in the folder's place, the autostart folder cannot be created beneath it,
  // and the system reports that it is not a directory.
  writeFile(env.root() / "cfg", "a file where the config folder should be");
  test::setEnv("XDG_CONFIG_HOME", (env.root() / "cfg").c_str());
  AutostartLoginItem item("/usr/bin/true");
  try {
    item.enable();
    FAIL() << "enable() succeeded";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Not a directory"), std::string::npos) << e.what();
  }
  // After the failure the query still answers, with false, instead of throwing as well.
  EXPECT_FALSE(item.enabled());
}

TEST_F(LoginItem, DisableFailureCarriesTheSystemsDescription) {
  // Creating the child x makes the entry's own path a folder, for which Linux reports that it is a
  // directory when asked to unlink it.
  fs::create_directories(entry() / "x");  // a folder cannot be unlinked
  AutostartLoginItem item("/usr/bin/true");
  try {
    item.disable();
    FAIL() << "disable() succeeded";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Is a directory"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace hub
