// The page scheme's answers: files of the page folder with GIO's MIME types, symbols from a
// recording renderer, and a 404 for everything else, above all for a way out of the folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "bridge/SchemeHandler.h"
#include "platform/gtk/Gtk.h"
#include "support/TestEnv.h"

namespace hub {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The fixture gives each test a fresh page folder, with a file beside it and a sibling folder
// whose name starts like the page folder's, and it records the symbol names the handler asks the
// renderer for.
struct SchemeHandlerTest : ::testing::Test {
  test::TestHome home;
  std::filesystem::path ui = home.root() / "share/ui";
  std::vector<std::string> rendered;
  std::map<std::string, std::string> symbols = {{"star.fill", "PNG-star-fill"}, {"star", "PNG-star"}};

  void SetUp() override {
    // This is a static call, so symbol state belongs to the class and outlives a handler. Without
    // the reset, a symbol rendered in one test could be answered from memory in the next and leave
    // `rendered` empty.
    SchemeHandler::resetSymbolsForTesting();
    test::writeFile(ui / "index.html", "<!doctype html><title>Hub</title>");
    test::writeFile(ui / "js/app.js", "export {}");
    test::writeFile(ui / "css/app.css", "body{}");
    test::writeFile(ui / "fonts/Inter.woff2", "wOF2");
    test::writeFile(ui / "data.qqqz", "?");
    // The name on disk holds a bare percent sign. The request for c%2525d.txt becomes c%25d.txt
    // after one decoding and c%d.txt after a second, so it finds this file when the path is
    // decoded twice.
    test::writeFile(ui / "a b/c%d.txt", "spaced");
    test::writeFile(ui / "sf/nosuch.png", "a real file under sf");
    test::writeFile(home.root() / "share/secret.txt", "outside");
    // "ui2" begins with "ui", so a plain prefix comparison of path strings would take this file
    // for one inside the page folder.
    test::writeFile(home.root() / "share/ui2/x.txt", "sibling");
  }

  SchemeHandler handler() {
    // The renderer captures the fixture, so the handler must not outlive the test. A name absent
    // from `symbols` gives nullopt, which means that there is no such symbol.
    return SchemeHandler(ui, platform::gtk::mimeForExtension, [this](const std::string& name) {
      rendered.push_back(name);
      auto it = symbols.find(name);
      return it == symbols.end() ? std::nullopt : std::optional<std::string>(it->second);
    });
  }
};

TEST_F(SchemeHandlerTest, ServesPageFilesWithTheirTypeAndNoCache) {
  struct Case {
    const char* uri;
    const char* type;
    const char* body;
  } cases[] = {
      {"hub://app/index.html", "text/html", "<!doctype html><title>Hub</title>"},
      {"hub://other-host/index.html?x=1#top", "text/html", "<!doctype html><title>Hub</title>"},
      {"hub://app//js/./app.js", nullptr, "export {}"},
      {"hub://app/css/app.css", "text/css", "body{}"},
      {"hub://app/fonts/Inter.woff2", "font/woff2", "wOF2"},
      {"hub://app/data.qqqz", "application/octet-stream", "?"},
      {"hub://app/a%20b/c%2525d.txt", "text/plain", "spaced"},
  };
  auto h = handler();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    auto r = h.respond(c.uri);
    ASSERT_EQ(r.status, 200);
    // The checks below index the headers, so a wrong count has to end the test here.
    ASSERT_EQ(r.headers.size(), 3u);
    EXPECT_EQ(r.headers[0].first, "Content-Type");
    // A null type marks JavaScript, whose MIME name differs between MIME databases
    // (text/javascript or application/javascript), so a substring is enough.
    if (c.type)
      EXPECT_EQ(r.headers[0].second, c.type);
    else
      EXPECT_NE(r.headers[0].second.find("javascript"), std::string::npos) << r.headers[0].second;
    EXPECT_EQ(r.headers[1],
              (std::pair<std::string, std::string>{"Content-Length", std::to_string(r.body.size())}));
    EXPECT_EQ(r.headers[2], (std::pair<std::string, std::string>{"Cache-Control", "no-cache"}));
    EXPECT_EQ(r.body, c.body);
  }
}

TEST_F(SchemeHandlerTest, NothingOutsideThePageFolderAndNoFolderIsServed) {
  auto h = handler();
  // The ways out are tried plain, encoded once and encoded twice, since %252e turns into a dot
  // after two decodings. Folders, malformed escapes, an embedded null byte and an overlong name
  // must end in the same empty 404.
  for (const std::string& uri : std::vector<std::string>{
           "hub://app/", "hub://app", "hub://app/js", "hub://app/js/", "hub://app/missing.html",
           "hub://app/../secret.txt", "hub://app/js/../../secret.txt", "hub://app/%2e%2e/secret.txt",
           "hub://app/%2E%2E%2Fsecret.txt", "hub://app/%252e%252e/secret.txt", "hub://app/..%2fsecret.txt",
           "hub://app/../ui2/x.txt", "hub://app/index.html%00.png", "hub://app/%zz", "hub://app/%c3%28.txt",
           "hub://app/" + std::string(3000, 'a')}) {
    auto r = h.respond(uri);
    EXPECT_EQ(r.status, 404) << uri;
    EXPECT_TRUE(r.headers.empty()) << uri;
    EXPECT_TRUE(r.body.empty()) << uri;
  }
}

TEST_F(SchemeHandlerTest, SymbolsAreRenderedOnceAndServedForADay) {
  auto h = handler();
  auto r = h.respond("hub://app/sf/star.fill.png");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "PNG-star-fill");
  EXPECT_EQ(
      r.headers,
      (Headers{{"Content-Type", "image/png"}, {"Content-Length", "13"}, {"Cache-Control", "max-age=86400"}}));
  EXPECT_EQ(h.respond("hub://app/sf/star.fill.png").body, "PNG-star-fill");
  // Two requests but one entry: the second answer came without asking the renderer.
  EXPECT_EQ(rendered, (std::vector<std::string>{"star.fill"}));

  // Without an extension the last dotted part is the extension: "star.fill" asks for "star".
  EXPECT_EQ(h.respond("hub://app/sf/star.fill").body, "PNG-star");
}

TEST_F(SchemeHandlerTest, UnknownSymbolFallsBackToTheFileRuleAndIsAskedForAgain) {
  auto h = handler();
  EXPECT_EQ(h.respond("hub://app/sf/missing.png").status, 404);
  EXPECT_EQ(h.respond("hub://app/sf/missing.png").status, 404);
  // A miss is not remembered, so each request asks the renderer again.
  EXPECT_EQ(std::count(rendered.begin(), rendered.end(), "missing"), 2);
  auto r = h.respond("hub://app/sf/nosuch.png");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "a real file under sf");
  // The caching rule follows the source of the answer and not the address: a plain file under sf
  // gets no-cache, where a symbol gets a day.
  EXPECT_EQ(r.headers[2].second, "no-cache");
}

TEST(SchemeHandlerPaths, RawPathAndDecoding) {
  EXPECT_EQ(SchemeHandler::rawPath("hub://app/a/b.html?q=1#f"), "/a/b.html");
  EXPECT_EQ(SchemeHandler::rawPath("hub://app"), "");
  EXPECT_EQ(SchemeHandler::rawPath("hub://app?x"), "");
  // With no "//" there is no host to skip, so everything after the scheme's colon is the path.
  EXPECT_EQ(SchemeHandler::rawPath("hub:index.html"), "index.html");
  EXPECT_EQ(SchemeHandler::percentDecode("a%20b%2Fc"), "a b/c");
  EXPECT_EQ(SchemeHandler::percentDecode("%C3%A9"), "é");
  EXPECT_FALSE(SchemeHandler::percentDecode("%"));
  EXPECT_FALSE(SchemeHandler::percentDecode("%4"));
  EXPECT_FALSE(SchemeHandler::percentDecode("%g0"));
  // The escape is well formed, but the byte FF cannot occur in UTF-8, so the decoded text is
  // refused as a whole.
  EXPECT_FALSE(SchemeHandler::percentDecode("%FF"));
  EXPECT_FALSE(SchemeHandler::percentDecode("%ED%A0%80"));  // a surrogate
}

}  // namespace
}  // namespace hub
