// The launcher of the keychain tests: a private bus and keyring per run, nothing left behind.

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "Spawn.h"
#include "support/TestEnv.h"

namespace hub {
namespace {

namespace fs = std::filesystem;

// Runs the launcher with a shell command that reports its surroundings, then checks from outside
// that the home and bus were its own and that daemon and folder are gone. The getline calls must
// follow the order of the printf arguments.
TEST(KeyringSession, RunsTheCommandInAPrivateHomeAndLeavesNoDaemon) {
  test::TestHome env;
  const char* outerBus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  test::Run run = test::spawn({QUOR_KEYRING_SESSION, "sh", "-c",
                               "printf '%s\\n' \"$QUOR_KEYRING_DAEMON_PID\" \"$QUOR_TEST_KEYRING\" \"$HOME\" "
                               "\"$DBUS_SESSION_BUS_ADDRESS\"; "
                               "ls \"$XDG_DATA_HOME/keyrings\"; exit 7"});
  ASSERT_TRUE(run.started);
  // An unusual status shows that the launcher passes on the command's own result.
  EXPECT_EQ(run.exitStatus, 7) << run.err;

  std::istringstream lines(run.out);
  std::string pid, root, home, bus, keyrings;
  std::getline(lines, pid);
  std::getline(lines, root);
  std::getline(lines, home);
  std::getline(lines, bus);
  // Reads to the end of the output, since ls may print several lines.
  std::getline(lines, keyrings, '\0');
  ASSERT_FALSE(pid.empty()) << run.out << run.err;
  // Searching at position 0 only makes this a starts-with test.
  EXPECT_EQ(home.rfind(root, 0), 0u) << "home " << home << " outside " << root;
  EXPECT_NE(home, env.home().string());
  EXPECT_FALSE(bus.empty());
  if (outerBus) {
    EXPECT_NE(bus, outerBus);
  }
  EXPECT_NE(keyrings.find("login.keyring"), std::string::npos) << keyrings;

  // Signal 0 delivers nothing and only tests for the process. A process owned by someone else
  // would also give -1, hence the ESRCH check.
  EXPECT_EQ(::kill(std::stoi(pid), 0), -1) << "gnome-keyring-daemon " << pid << " still running";
  EXPECT_EQ(errno, ESRCH);
  EXPECT_FALSE(fs::exists(root)) << root;
}

}  // namespace
}  // namespace hub
