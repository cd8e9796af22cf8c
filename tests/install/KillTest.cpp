// An install killed at any moment leaves either the old or the new plug-in in place, and the
// next install clears up after it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "install/Support.h"
#include "plugins/Installer.h"
#include "plugins/Scan.h"
#include "plugins/Signature.h"
#include "support/TestEnv.h"
#include "util/Files.h"

namespace {

using namespace hub;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string id = "com.quordsp.halcyon";

class KilledInstall : public ::testing::Test {
 protected:
  KilledInstall() { test::setEnv("QUOR_API", "local"); }

  test::TestHome home;
  fs::path src = home.root() / "src";
  fs::path folder;
  fs::path target;
  Json product;
  std::string oldManifest, newManifest;

  void SetUp() override {
    const fs::path oldBundle = test::makeBundle(src / "old", {"Halcyon", "vst3", id, "1.0.0", 20, 8192});
    // Big enough that unpacking and copying take a while to cut into.
    const fs::path newBundle = test::makeBundle(src / "new", {"Halcyon", "vst3", id, "2.0.0", 300, 32768});
    oldManifest = Signature::manifest(oldBundle);
    newManifest = Signature::manifest(newBundle);
    const fs::path zip = src / "halcyon-vst3.zip";
    test::archiveTree(zip, src / "new", {"Halcyon.vst3"});
    product = {{"id", "halcyon"},
               {"name", "Halcyon"},
               {"bundleId", id},
               {"formats",
                {{"vst3",
                  {{"url", "file://" + zip.string()},
                   {"sha256", test::sha256Of(zip)},
                   {"size", fs::file_size(zip)}}}}}};
    folder = Scan::dir("vst3");
    target = folder / "Halcyon.vst3";
  }

  // The installed state before each attempt: the old version, once under the bundle's own
  // name and once under another, as an earlier release named it.
  void putOldInPlace() {
    for (const char* name : {"Halcyon.vst3", "Halcyon Old.vst3"}) {
      fs::remove_all(folder / name);
      fs::create_directories(folder);
      fs::copy(src / "old/Halcyon.vst3", folder / name, fs::copy_options::recursive);
    }
  }

  // Starts an install in a child process; returns its id.
  pid_t startInstall() {
    pid_t pid = ::fork();
    if (pid == 0) {
      bool ok = true;
      try {
        Installer::install(product, {{"vst3", true}}, nullptr);
      } catch (...) {
        ok = false;
      }
      ::_exit(ok ? 0 : 1);
    }
    return pid;
  }

  static int reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
  }

  std::string manifestOr(const fs::path& bundle, const std::string& otherwise) {
    try {
      return Signature::manifest(bundle);
    } catch (const std::exception&) {
      return otherwise;
    }
  }
};

TEST_F(KilledInstall, LeavesTheOldOrTheNewPluginAtEveryMoment) {
  putOldInPlace();
  const auto start = Clock::now();
  const int status = reap(startInstall());
  const auto full = Clock::now() - start;
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "an install that is left alone succeeds";
  ASSERT_EQ(Signature::manifest(target), newManifest);

  constexpr int kills = 30;
  int leftOld = 0, leftNew = 0, midPlace = 0;
  for (int i = 0; i < kills; ++i) {
    putOldInPlace();
    const auto delay = full * 12 * i / (10 * (kills - 1));
    const pid_t pid = startInstall();
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
    reap(pid);

    const std::string now = manifestOr(target, "(incomplete or missing)");
    ASSERT_TRUE(now == oldManifest || now == newManifest)
        << "kill " << i << " after " << std::chrono::duration<double, std::milli>(delay).count()
        << " ms left Halcyon.vst3 neither old nor new:\n"
        << now;
    (now == oldManifest ? leftOld : leftNew)++;
    if (!test::entriesStartingWith(folder, ".").empty()) ++midPlace;
    // Whatever the scan shows as installed is a whole plug-in too.
    for (const auto& b : Scan::bundles("vst3")) {
      const std::string m = manifestOr(b.file, "(incomplete)");
      ASSERT_TRUE(m == oldManifest || m == newManifest) << "kill " << i << ": " << b.file.filename() << "\n"
                                                        << m;
    }
  }
  std::cout << "[          ] of " << kills << " kills over "
            << std::chrono::duration<double, std::milli>(full).count() * 1.2 << " ms, " << leftOld
            << " left the old plug-in and " << leftNew << " the new one; " << midPlace
            << " cut into putting it in place\n";
  EXPECT_GT(leftOld, 0);

  // The next install completes and sweeps what the killed ones left beside the bundles and in
  // the temporary folder.
  putOldInPlace();
  ASSERT_NO_THROW(Installer::install(product, {{"vst3", true}}, nullptr));
  EXPECT_EQ(Signature::manifest(target), newManifest);
  EXPECT_FALSE(fs::exists(folder / "Halcyon Old.vst3"));
  EXPECT_EQ(test::entriesStartingWith(folder, "."), std::vector<std::string>{});
  EXPECT_EQ(test::entriesStartingWith(files::tempDir(), "quor-hub-"), std::vector<std::string>{});
}

}  // namespace
