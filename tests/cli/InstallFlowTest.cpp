// Installing and removing a demo plug-in through `quorhub call`, as the page would: the
// staged demo catalogue's archives, progress on standard error, the library, the Trash.

#include <gtest/gtest.h>

#include <algorithm>

#include "Quorhub.h"

namespace hub::test {
namespace {

namespace fs = std::filesystem;

// This helper and ok() are defined again here, as those of the other test live in an unnamed
// namespace.
Json body(const std::string& fn, Json args = Json::array()) { return {{"fn", fn}, {"args", args}}; }
Json ok(Json data) { return {{"ok", true}, {"data", std::move(data)}}; }

class InstallFlow : public ::testing::Test {
 protected:
  InstallFlow() {
    setEnv("QUOR_API", "local");
    setEnv("QUOR_SITE", "http://127.0.0.1:1");
    setEnv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  }
  // Returns the whole outcome and not just the replies, because the progress events are on
  // standard error.
  Outcome call(const std::vector<Json>& bodies) {
    std::vector<std::string> args{"call"};
    for (const Json& b : bodies) args.push_back(b.dump());
    return quorhub(args);
  }
  // Keeps the order in which the events were printed, which the progress checks depend on.
  static std::vector<Json> events(const Outcome& run, const std::string& name) {
    std::vector<Json> found;
    for (const Json& line : Outcome::jsonLines(run.err))
      if (json::string(line, "event") == name) found.push_back(line["data"]);
    return found;
  }
  TestHome home;
};

TEST_F(InstallFlow, BothFormatsInstallWithProgressShowInTheLibraryAndGoToTheTrash) {
  // Signing up comes first because the catalogue is closed to a signed-out user. The two "library"
  // calls show the state after installing and after removing.
  const Outcome run = call({body("signup", {"Ann", "ann@example.com", "long enough"}),
                            body("install", {"halcyon", {{"au", true}, {"vst3", true}}}), body("library"),
                            body("uninstall", {"halcyon"}), body("library")});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto replies = run.replies();
  ASSERT_EQ(replies.size(), 5u) << run.out;
  EXPECT_EQ(replies[1], ok(nullptr)) << run.out;

  std::vector<int> pcts;
  for (const Json& e : events(run, "progress")) {
    EXPECT_EQ(json::string(e, "id"), "halcyon");
    // An event without "pct" counts as -1, which can't go unnoticed: 0, -1, 96, 100 is not sorted.
    pcts.push_back(static_cast<int>(json::int64(e, "pct", -1)));
  }
  // Also protects the index size() - 2 below. In the shortest accepted run, 0, 96, 100, it is 1
  // and finds the 96.
  ASSERT_GE(pcts.size(), 3u);
  EXPECT_EQ(pcts.front(), 0);
  EXPECT_EQ(pcts[pcts.size() - 2], 96);
  EXPECT_EQ(pcts.back(), 100);
  EXPECT_TRUE(std::is_sorted(pcts.begin(), pcts.end()));

  // Gives a null Json if the product isn't listed, so the is_object() check below fails with the
  // reply printed.
  auto halcyon = [](const Json& libraryReply) {
    for (const Json& p : json::objects(json::object(libraryReply, "data"), "plugins"))
      if (json::string(p, "id") == "halcyon") return p;
    return Json();
  };
  const Json installed = halcyon(replies[2])["installed"];
  ASSERT_TRUE(installed.is_object()) << replies[2].dump();
  EXPECT_TRUE(json::object(installed, "formats").contains("au"));
  EXPECT_TRUE(json::object(installed, "formats").contains("vst3"));

  // The number counts bundles, not products: one .component and one .vst3 make 2.
  EXPECT_EQ(replies[3], ok(2)) << "the catalogue's bundle identifier finds both bundles";
  EXPECT_TRUE(halcyon(replies[4])["installed"].is_null());
  // The freedesktop.org Trash folder in the private home; finding both bundles there shows they
  // were moved and not deleted.
  const fs::path trash = home.home() / ".local/share/Trash/files";
  EXPECT_TRUE(fs::exists(trash / "Halcyon.component"));
  EXPECT_TRUE(fs::exists(trash / "Halcyon.vst3"));
  EXPECT_FALSE(fs::exists(home.vst3Dir() / "Halcyon.vst3"));
}

TEST_F(InstallFlow, InstallWhileSignedOutIsAnUnknownPluginAndDownloadsNothing) {
  // Without a session the answer is the same as for an id that doesn't exist.
  const Outcome run = call({body("install", {"halcyon", {{"au", true}}})});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.replies().at(0), (Json{{"ok", false}, {"error", "Unknown plugin"}, {"code", "error"}}));
  // Not even the opening 0 percent is reported, so the refusal comes before the download begins.
  EXPECT_TRUE(events(run, "progress").empty());
}

TEST_F(InstallFlow, TheHubUpdateOfTheDemoDataCannotBeInstalledFromTheHub) {
  const Outcome run = call({body("hubUpdate"), body("hubInstall")});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto replies = run.replies();
  // Holds only while the program's own version is below 1.5.0; from then on hubUpdate answers
  // null.
  EXPECT_EQ(json::string(json::object(replies.at(0), "data"), "version"), "1.5.0");
  EXPECT_EQ(replies.at(1), (Json{{"ok", false},
                                 {"error", "This update can’t be installed from the Hub. Get it at quordsp.com/download."},
                                 {"code", "no-pkg"}}));
}

}  // namespace
}  // namespace hub::test
