// Where the Hub finds its page: an installed layout (<prefix>/bin next to
// <prefix>/share/quordsp-hub), else the upward search from the current directory. Paths are
// fixed for the life of a process, so each layout runs the probe as a process of its own.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Spawn.h"
#include "support/TestEnv.h"

namespace hub {
namespace {

namespace fs = std::filesystem;

using test::writeFile;

struct Layout {
  const char* name;
  bool installedPage;                  // <prefix>/share/quordsp-hub/ui/index.html exists
  std::vector<const char*> pages;      // folders (below the test root) holding ui/index.html
  const char* expected;                // below the test root
  const char* folderAsPage = nullptr;  // a folder whose ui/index.html is itself a folder
};

constexpr const char* cwd = "w/a/b/c/d";

class Resources : public ::testing::TestWithParam<Layout> {
 protected:
  /// Runs a copy of the probe installed as <root>/opt/bin/quordsp-hub from <root>/<cwd>.
  std::vector<std::string> probe() {
    fs::path exe = env.root() / "opt/bin/quordsp-hub";
    fs::create_directories(exe.parent_path());
    fs::copy_file(QUOR_PATHS_PROBE, exe);
    fs::create_directories(env.root() / cwd);
    test::Run run = test::spawn({exe.string()}, env.root() / cwd);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    std::vector<std::string> lines;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  fs::path at(const char* relative) const { return fs::canonical(env.root()) / relative; }

  test::TestHome env;
};

TEST_P(Resources, FolderHoldingThePageIsFound) {
  const auto& c = GetParam();
  fs::create_directories(env.root() / "opt/share/quordsp-hub/dev");
  if (c.installedPage) writeFile(env.root() / "opt/share/quordsp-hub/ui/index.html", "<!doctype html>");
  for (const char* p : c.pages) writeFile(env.root() / p / "ui/index.html", "<!doctype html>");
  if (c.folderAsPage) fs::create_directories(env.root() / c.folderAsPage / "ui/index.html");

  auto lines = probe();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(fs::path(lines[0]), at(c.expected));
  EXPECT_EQ(fs::path(lines[1]), at(c.expected) / "ui");
  EXPECT_EQ(fs::path(lines[2]), at(c.expected) / "dev");
}

INSTANTIATE_TEST_SUITE_P(
    Paths, Resources,
    ::testing::Values(
        Layout{"installedLayoutWinsOverTheCurrentDirectory", true, {cwd}, "opt/share/quordsp-hub"},
        Layout{"currentDirectory", false, {cwd}, cwd}, Layout{"parent", false, {"w/a/b/c"}, "w/a/b/c"},
        Layout{"grandparent", false, {"w/a/b"}, "w/a/b"}, Layout{"greatGrandparent", false, {"w/a"}, "w/a"},
        Layout{"fifthCandidateIsTooFarSoTheCurrentDirectory", false, {"w"}, cwd},
        Layout{"nearestWins", false, {"w/a", "w/a/b/c"}, "w/a/b/c"},
        Layout{"nowhereGivesTheCurrentDirectory", false, {}, cwd},
        Layout{"folderNamedIndexHtmlIsNoPage", false, {"w/a/b"}, "w/a/b", cwd}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace hub
