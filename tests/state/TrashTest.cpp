// Moving to the freedesktop Trash through GIO, with no gvfs: the home Trash of a private
// XDG_DATA_HOME.

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/linux/Linux.h"
#include "support/TestEnv.h"

namespace hub {
namespace {

namespace fs = std::filesystem;

using test::readFile;
using test::writeFile;

class Trash : public ::testing::Test {
 protected:
  // The freedesktop layout: items lie under "files", and a record of each one's origin lies under
  // "info".
  fs::path trash() const { return env.home() / ".local/share/Trash"; }
  test::TestHome env;
  platform::linux_::GioTrash service;
};

TEST_F(Trash, FileMovesIntoTheHomeTrashWithItsInfo) {
  fs::path item = env.auDir() / "Quor.component";
  writeFile(item, "bundle bytes");
  service.trash(item);
  EXPECT_FALSE(fs::exists(item));
  EXPECT_EQ(readFile(trash() / "files/Quor.component"), "bundle bytes");
  // The record carries the name the item has under "files", plus ".trashinfo"; that shared name is
  // what ties the two together.
  std::string info = readFile(trash() / "info/Quor.component.trashinfo");
  EXPECT_NE(info.find("[Trash Info]"), std::string::npos) << info;
  EXPECT_NE(info.find("Path="), std::string::npos) << info;
}

TEST_F(Trash, FolderMovesWhole) {
  fs::path bundle = env.vst3Dir() / "Quor.vst3";
  writeFile(bundle / "Contents/x86_64-linux/Quor.so", "code");
  writeFile(bundle / "Contents/Resources/moduleinfo.json", "{}");
  service.trash(bundle);
  EXPECT_FALSE(fs::exists(bundle));
  EXPECT_EQ(readFile(trash() / "files/Quor.vst3/Contents/x86_64-linux/Quor.so"), "code");
  EXPECT_TRUE(fs::exists(trash() / "files/Quor.vst3/Contents/Resources/moduleinfo.json"));
}

TEST_F(Trash, SameNameTwiceKeepsBoth) {
  fs::path a = env.home() / "a/Quor.vst3";
  fs::path b = env.home() / "b/Quor.vst3";
  writeFile(a, "first");
  writeFile(b, "second");
  service.trash(a);
  service.trash(b);
  // The second item needs another name inside the Trash. That name is GIO's choice, so the test
  // counts entries and does not look for a particular one.
  EXPECT_EQ(std::distance(fs::directory_iterator(trash() / "files"), fs::directory_iterator()), 2);
}

TEST_F(Trash, MissingItemThrowsWithGiosMessage) {
  try {
    service.trash(env.home() / "nothing-here.vst3");
    // FAIL records the failure and returns from the test. It does not throw a runtime_error, so
    // the handler below cannot swallow it, and a trash() that wrongly succeeds is reported.
    FAIL() << "trash() succeeded";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace hub
