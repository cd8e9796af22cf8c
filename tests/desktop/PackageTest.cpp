// The Debian package as a user gets it: CPack builds it from this build, the desktop's and
// Debian's own checkers validate what it carries, and the Hub starts from a throwaway root the
// package was unpacked into, with its page from the package's share folder.

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "support/Desktop.h"
#include "support/TestEnv.h"
#include "util/Process.h"

namespace hub {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* prefix = "opt/quordsp-hub";

/// Runs a tool by absolute path; its exit status with both outputs for the failure message.
process::Result tool(const std::string& path, const std::vector<std::string>& args) {
  return process::run(path, args);
}

std::string said(const process::Result& r) {
  return r.out + r.err;
}

/// The value of key in a desktop entry or similar key=value text; "" when absent.
std::string entryValue(const std::string& text, const std::string& key) {
  std::smatch m;
  return std::regex_search(text, m, std::regex("(^|\n)" + key + "=([^\n]*)")) ? m[2].str() : "";
}

/// One package for the whole suite: making it is the slow part.
class Package : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    out_ = new test::TestHome;
    const fs::path work = out_->root() / "cpack";
    made_ = tool(QUOR_CPACK_COMMAND,
                 {"--config", (test::binDir() / ".." / "CPackConfig.cmake").lexically_normal().string(), "-B",
                  work.string()});
    for (const auto& e : fs::directory_iterator(work))
      if (e.path().extension() == ".deb") deb_ = e.path();
    if (!deb_.empty())
      unpacked_ = tool("/usr/bin/dpkg-deb", {"-x", deb_.string(), (out_->root() / "root").string()});
  }
  static void TearDownTestSuite() {
    delete out_;
    out_ = nullptr;
  }
  void SetUp() override {
    ASSERT_EQ(made_.status, 0) << said(made_);
    ASSERT_FALSE(deb_.empty()) << said(made_);
    ASSERT_EQ(unpacked_.status, 0) << said(unpacked_);
  }
  static fs::path root() { return out_->root() / "root"; }

  static inline test::TestHome* out_ = nullptr;
  static inline process::Result made_, unpacked_;
  static inline fs::path deb_;
};

TEST_F(Package, IsNamedAfterItsVersionAndLaysTheHubOutUnderOpt) {
  EXPECT_EQ(deb_.filename().string(), "quordsp-hub_" QUOR_VERSION "-1_amd64.deb");
  const auto fields = tool("/usr/bin/dpkg-deb", {"-f", deb_.string(), "Package", "Version", "Depends"});
  EXPECT_NE(fields.out.find("Package: quordsp-hub\n"), std::string::npos) << fields.out;
  EXPECT_NE(fields.out.find("Version: " QUOR_VERSION "-1\n"), std::string::npos) << fields.out;
  for (const char* dep : {"libwebkit2gtk-4.1-0", "pkexec", "gstreamer1.0-plugins-good"})
    EXPECT_NE(fields.out.find(dep), std::string::npos) << dep << " in " << fields.out;

  for (const std::string file : {"bin/quordsp-hub", "bin/quorhub", "libexec/quordsp-hub/quordsp-hub-install",
                                 "share/quordsp-hub/ui/index.html", "share/quordsp-hub/ui/sounds/hover.mp3",
                                 "share/quordsp-hub/menubar@3x.png"})
    EXPECT_TRUE(fs::is_regular_file(root() / prefix / file)) << file;
  for (const std::string file :
       {"applications/com.quordsp.hub.desktop", "metainfo/com.quordsp.hub.metainfo.xml",
        "polkit-1/actions/com.quordsp.hub.policy", "icons/hicolor/48x48/apps/quordsp-hub.png",
        "icons/hicolor/512x512/apps/quordsp-hub.png", "doc/quordsp-hub/copyright",
        "doc/quordsp-hub/changelog.Debian.gz"})
    EXPECT_TRUE(fs::is_regular_file(root() / "usr/share" / file)) << file;
  EXPECT_FALSE(fs::exists(root() / prefix / "share/applications")) << "only one entry, where desktops look";
}

TEST_F(Package, DesktopEntryMetainfoAndPolkitActionValidate) {
  const fs::path entry = root() / "usr/share/applications/com.quordsp.hub.desktop";
  const auto desktop = tool("/usr/bin/desktop-file-validate", {entry.string()});
  EXPECT_EQ(desktop.status, 0) << said(desktop);
  EXPECT_EQ(said(desktop), "");
  const std::string text = test::readFile(entry);
  EXPECT_EQ(entryValue(text, "Exec"), "/opt/quordsp-hub/bin/quordsp-hub %u");
  EXPECT_EQ(entryValue(text, "StartupWMClass"), "com.quordsp.hub");
  EXPECT_EQ(entryValue(text, "Icon"), "quordsp-hub");

  const fs::path metainfo = root() / "usr/share/metainfo/com.quordsp.hub.metainfo.xml";
  const auto appstream =
      tool("/usr/bin/appstreamcli", {"validate", "--no-net", "--explain", metainfo.string()});
  EXPECT_EQ(appstream.status, 0) << said(appstream);
  const std::string info = test::readFile(metainfo);
  EXPECT_NE(info.find("<launchable type=\"desktop-id\">com.quordsp.hub.desktop</launchable>"),
            std::string::npos);
  EXPECT_NE(info.find("<release version=\"" QUOR_VERSION "\""), std::string::npos) << info;

  // The action pkexec picks for the install helper, so its prompt names the Hub.
  const fs::path policy = root() / "usr/share/polkit-1/actions/com.quordsp.hub.policy";
  const auto xml = tool("/usr/bin/xmllint",
                        {"--noout", "--dtdvalid", "/usr/share/polkit-1/policyconfig-1.dtd", policy.string()});
  EXPECT_EQ(xml.status, 0) << said(xml);
  std::smatch helper;
  const std::string actions = test::readFile(policy);
  ASSERT_TRUE(std::regex_search(
      actions, helper,
      std::regex("<annotate key=\"org.freedesktop.policykit.exec.path\">([^<]*)</annotate>")));
  EXPECT_EQ(helper[1].str(), "/opt/quordsp-hub/libexec/quordsp-hub/quordsp-hub-install");
  EXPECT_TRUE(fs::is_regular_file(root() / helper[1].str().substr(1)));
  EXPECT_NE(actions.find("<message>QuorDSP Hub wants to update itself."), std::string::npos) << actions;
}

TEST_F(Package, LintianFindsNoErrors) {
  const auto lintian = tool("/usr/bin/lintian", {"--fail-on", "error", deb_.string()});
  EXPECT_EQ(lintian.status, 0) << said(lintian);
  EXPECT_EQ(said(lintian).find("E: "), std::string::npos) << said(lintian);
}

TEST_F(Package, HubStartsFromTheUnpackedPackageWithItsOwnPage) {
  test::TestHome home;
  test::DesktopSession desktop;
  test::setEnv("QUOR_API", "local");
  // A picture only the package's copy of the page has shows where the page came from.
  const fs::path ui = root() / prefix / "share/quordsp-hub/ui";
  fs::copy_file(ui / "img/mark.svg", ui / "img/packaged.svg", fs::copy_options::overwrite_existing);
  ASSERT_EQ(::chdir("/"), 0);
  test::WebDriver driver(root() / prefix / "bin/quordsp-hub", {"--automation"});
  EXPECT_EQ(driver.url(), "hub://app/index.html");
  ASSERT_TRUE(test::waitFor([&] { return driver.execute("return document.readyState") == "complete"; }, 20s));
  const std::string picture = R"(return new Promise((done) => { const i = new Image();
      i.onload = () => done('loaded'); i.onerror = () => done('failed'); i.src = arguments[0]; }))";
  EXPECT_EQ(driver.execute(picture, Json::array({"hub://app/img/packaged.svg"})), "loaded");
  EXPECT_GT(driver.execute("return document.styleSheets.length").get<int>(), 0);

  // The shown window carries the class its desktop entry names, so docks match the two.
  driver.execute("return window.webkit.messageHandlers.hub.postMessage({fn: 'ready', args: []})");
  std::optional<test::WindowInfo> w;
  EXPECT_TRUE(test::waitFor(
      [&] {
        w = test::hubWindow();
        return w && w->viewable;
      },
      15s));
  ASSERT_TRUE(w);
  EXPECT_EQ(w->wmClass, entryValue(test::readFile(root() / "usr/share/applications/com.quordsp.hub.desktop"),
                                   "StartupWMClass"));
}

}  // namespace
}  // namespace hub
