// Opening an address with the user's default application, through GIO's real lookup: a
// private XDG data and config home declares a handler for a scheme of the test's own.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/linux/Linux.h"
#include "support/TestEnv.h"

namespace hub {
namespace {

namespace fs = std::filesystem;

using test::readFile;
using test::writeFile;

class Workspace : public ::testing::Test {
 protected:
  void SetUp() override {
    // Nothing listens at this path, so GIO cannot hand the launch to the session bus of whoever
    // runs the tests.
    test::setEnv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quor-test-bus");
    fs::path opener = env.root() / "opener";
    // The script writes to "opened.tmp" and then renames it, so opened() cannot catch a
    // half-written file. printf '%s' keeps "%20" in the address from being read as a format and
    // adds no newline.
    writeFile(opener, "#!/bin/sh\nprintf '%s' \"$1\" > \"" + (env.root() / "opened.tmp").string() +
                          "\"\nmv \"" + (env.root() / "opened.tmp").string() + "\" \"" +
                          (env.root() / "opened").string() + "\"\n");
    fs::permissions(opener, fs::perms(0755));
    // GIO puts the address in place of %u; the MimeType entry ties the program to the test's
    // scheme.
    writeFile(env.home() / ".local/share/applications/quor-test-opener.desktop",
              "[Desktop Entry]\nType=Application\nName=Opener\nExec=" + opener.string() +
                  " %u\nMimeType=x-scheme-handler/quortest;\n");
    writeFile(env.home() / ".config/mimeapps.list",
              "[Default Applications]\nx-scheme-handler/quortest=quor-test-opener.desktop\n");
  }
  std::string opened() const {
    // open() does not wait for the program to finish, so this polls for up to 200 * 25 ms, or 5
    // seconds.
    for (int i = 0; i < 200 && !fs::exists(env.root() / "opened"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return readFile(env.root() / "opened");
  }
  test::TestHome env;
  platform::linux_::GioWorkspace workspace;
};

TEST_F(Workspace, AddressGoesToTheDefaultApplication) {
  EXPECT_TRUE(workspace.open("quortest://library?id=a%20b"));
  EXPECT_EQ(opened(), "quortest://library?id=a%20b");
}

TEST_F(Workspace, AddressNoApplicationTakesIsRefused) {
  EXPECT_FALSE(workspace.open("quor-unhandled-scheme://x"));
}

}  // namespace
}  // namespace hub
