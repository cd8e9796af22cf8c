// Library assembly: the pure step, the website feed with its hour-long cache over real HTTP,
// and the whole "library" command against a loopback server with real plug-in bundles.

#include <atomic>

#include "Fakes.h"
#include "state/Store.h"
#include "support/LoopbackServer.h"

namespace hub::test {
namespace {

const Json me = {{"name", "Ann"}, {"email", "ann@example.com"}};

class LibraryAssembly : public ::testing::Test {
 protected:
  // The slash at the end is test input too: the expected product addresses have a single slash
  // before the id.
  LibraryAssembly() { setEnv("QUOR_SITE", "https://shop.example/"); }
  TestHome home;
};

TEST_F(LibraryAssembly, AnEmptyCatalogueGivesTheAccountAndNoPlugins) {
  EXPECT_EQ(Bridge::assembleLibrary(me, Json::array(), Json::object(), Json::object()),
            (Json{{"me", me}, {"plugins", Json::array()}}));
  // A catalogue that is an object instead of a list counts as empty, and the library still comes
  // back with the account.
  EXPECT_EQ(Bridge::assembleLibrary(me, Json::object(), Json::object(), Json::object()),
            (Json{{"me", me}, {"plugins", Json::array()}}));
}

TEST_F(LibraryAssembly, EachEntryIsCompletedWithInstalledStateAddressSubTitleAndShopPrice) {
  const Json halcyonInstalled = {{"version", "1.2.0"},
                                 {"formats", {{"au", "/h/Halcyon.component"}, {"vst3", "/h/Halcyon.vst3"}}}};
  // The key that holds this record below is a prefix with nothing after it. The entry with neither
  // id nor bundleId must find it, while ember, with an id but no bundleId, must get null.
  const Json nobodyInstalled = {{"version", "0.1"}, {"formats", {{"au", "/h/x.component"}}}};
  const Json installed = {{"com.quordsp.halcyon", halcyonInstalled}, {"com.quillotter.", nobodyInstalled}};
  // Only the price crosses over from the feed: halcyon goes from $49 to $29, and lumen loses its
  // $59, but lumen's feed name is not copied. Forge has no feed entry and keeps $39.
  const Json feed = {{"halcyon", {{"id", "halcyon"}, {"price", "$29"}}},
                     {"lumen", {{"id", "lumen"}, {"name", "Lumen in the shop, no price"}}}};
  // Seven entries go in and six come out, as the bare string is dropped. The server's own
  // installed value is overwritten, a numeric bundleId finds no installed state, and two entries
  // that share a bundleId both get the same state.
  const Json catalogue = Json::array({
      {{"id", "halcyon"},
       {"name", "Halcyon"},
       {"price", "$49"},
       {"bundleId", "com.quordsp.halcyon"},
       {"installed", "the server's own idea"},
       {"formats", {{"au", {{"url", "h.zip"}}}}}},
      {{"name", "No id"}},
      {{"id", "lumen"}, {"price", "$59"}, {"bundleId", 7}, {"url", nullptr}, {"sub", "Shimmer"}},
      {{"id", "forge"}, {"price", "$39"}, {"sub", nullptr}},
      {{"id", "ember"}},
      "not a product",
      {{"id", "halcyon-copy"}, {"bundleId", "com.quordsp.halcyon"}},
  });

  const Json lib = Bridge::assembleLibrary(me, catalogue, feed, installed);
  // Lists compare by position, so the result must keep the catalogue's order.
  const Json expected = Json::array({
      {{"id", "halcyon"},
       {"name", "Halcyon"},
       {"price", "$29"},
       {"bundleId", "com.quordsp.halcyon"},
       {"installed", halcyonInstalled},
       {"formats", {{"au", {{"url", "h.zip"}}}}},
       {"url", "https://shop.example/halcyon"},
       {"sub", ""}},
      {{"name", "No id"}, {"installed", nobodyInstalled}, {"url", "https://shop.example/"}, {"sub", ""}},
      // A feed entry without a price takes the catalogue's price away; a key that exists stays.
      {{"id", "lumen"},
       {"price", nullptr},
       {"bundleId", 7},
       {"url", nullptr},
       {"sub", "Shimmer"},
       {"installed", nullptr}},
      {{"id", "forge"},
       {"price", "$39"},
       {"sub", nullptr},
       {"installed", nullptr},
       {"url", "https://shop.example/forge"}},
      {{"id", "ember"}, {"installed", nullptr}, {"url", "https://shop.example/ember"}, {"sub", ""}},
      {{"id", "halcyon-copy"},
       {"bundleId", "com.quordsp.halcyon"},
       {"installed", halcyonInstalled},
       {"url", "https://shop.example/halcyon-copy"},
       {"sub", ""}},
  });
  EXPECT_EQ(lib, (Json{{"me", me}, {"plugins", expected}}));
}

TEST_F(LibraryAssembly, TheBundleOfferComesFromTheShortcutsFeedEntry) {
  struct Case {
    Json entry;
    Json bundle;
  };
  // In the second case a name and sub that are not strings fall back to "Shortcut" and an empty
  // string, and the absent price becomes null instead of being left out.
  const Case cases[] = {
      {{{"id", "shortcuts"}, {"name", "Every plug-in"}, {"sub", "All five"}, {"price", "$149"}},
       {{"name", "Every plug-in"},
        {"sub", "All five"},
        {"price", "$149"},
        {"url", "https://shop.example/shortcuts"}}},
      {{{"id", "shortcuts"}, {"name", 5}, {"sub", false}},
       {{"name", "Shortcut"}, {"sub", ""}, {"price", nullptr}, {"url", "https://shop.example/shortcuts"}}},
  };
  for (const Case& c : cases) {
    const Json lib = Bridge::assembleLibrary(me, Json::array(), {{"shortcuts", c.entry}}, Json::object());
    EXPECT_EQ(lib["bundle"], c.bundle) << c.entry.dump();
  }
  // Feed entries under another id make no offer, and the key is then absent, not null.
  EXPECT_FALSE(Bridge::assembleLibrary(me, Json::array(), {{"other", {{"id", "other"}}}}, Json::object())
                   .contains("bundle"));
}

// ---- the website feed ------------------------------------------------------------------

/// A website on loopback whose "/products.json" the test changes at will.
class LibraryFeed : public BridgeTest {
 protected:
  // The base constructor has already set a site address, so this one overrides it; both run before
  // SetUp creates the Bridge. The handler runs on a server thread while the test calls answer(),
  // hence the lock.
  LibraryFeed() {
    site.on("GET", "/products.json", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex);
      if (status == 302) {
        res.set_redirect("/moved.json");
        return;
      }
      res.status = status;
      res.set_content(body, "application/json");
    });
    setEnv("QUOR_SITE", (site.origin() + "/").c_str());  // one trailing slash is dropped
  }

  // Status and body change under one lock, so a request sees a matching pair. The bridge notices
  // the new answer only when it fetches again.
  void answer(int s, std::string b) {
    std::lock_guard lock(mutex);
    status = s;
    body = std::move(b);
  }

  LoopbackServer site;
  std::mutex mutex;
  int status = 200;
  std::string body = "{}";
};

// The entry x is in all four known lists and ends with v 4 from products; z goes from 3 to 4 in
// the same way. Entries whose id is a number or absent are skipped singly, without spoiling their
// list.
TEST_F(LibraryFeed, LaterListsWinAndOnlyListsOfDictionariesCount) {
  answer(200, R"({
    "plugins":  [{"id": "x", "v": 1}, {"id": "p"}],
    "bundles":  [{"id": "x", "v": 2}, {"id": "y"}],
    "packs":    [{"id": "x", "v": 3}, {"id": "z", "v": 3}],
    "products": [{"id": "x", "v": 4}, {"id": 5}, {"name": "no id"}, {"id": "z", "v": 4}],
    "extras":   [{"id": "ignored"}]
  })");
  const Json map = Bridge::products();
  EXPECT_EQ(map, (Json{{"x", {{"id", "x"}, {"v", 4}}},
                       {"p", {{"id", "p"}}},
                       {"y", {{"id", "y"}}},
                       {"z", {{"id", "z"}, {"v", 4}}}}));

  // The clock has not moved, so without this reset the next call would return the first map from
  // the cache.
  Bridge::resetSiteCacheForTesting();
  // One element that is not a dictionary, the 3, disqualifies the whole plugins list, so "kept?"
  // is lost as well. The products object is ignored too, which leaves the single entry from packs.
  answer(200, R"({"plugins": [{"id": "kept?"}, 3], "products": {"id": "x"}, "packs": [{"id": "a"}]})");
  EXPECT_EQ(Bridge::products(), (Json{{"a", {{"id", "a"}}}}));
}

TEST_F(LibraryFeed, TheRequestIsAPlainGetWithoutTheSignInToken) {
  // A token is stored first, since a missing authorization header proves nothing when there is no
  // token to send.
  Store::setToken("secret-token");
  answer(200, R"({"products": [{"id": "x"}]})");
  Bridge::products();
  const auto seen = site.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/products.json");
  EXPECT_FALSE(seen[0].headers.count("authorization"));
  EXPECT_FALSE(seen[0].headers.count("Authorization"));
}

TEST_F(LibraryFeed, AFeedIsServedFromTheCacheForLessThanAnHour) {
  answer(200, R"({"products": [{"id": "x", "price": "$1"}]})");
  const Json first = Bridge::products();
  answer(200, R"({"products": [{"id": "x", "price": "$2"}]})");
  // The clock starts at 1000, so this makes it 4599.5 and the feed 3599.5 seconds old, still under
  // the limit of 3600.
  clock.now += 3599.5;
  EXPECT_EQ(Bridge::products(), first);
  EXPECT_EQ(site.count("/products.json"), 1);

  // At 4600 the age is 3600 and the feed already counts as expired.
  clock.now += 0.5;  // exactly an hour
  EXPECT_EQ(Bridge::products()["x"]["price"], "$2");
  EXPECT_EQ(site.count("/products.json"), 2);
}

TEST_F(LibraryFeed, AnEmptyFeedIsCachedLikeAnyOther) {
  answer(200, R"({"products": []})");
  // This fetch succeeds with no products. The second call must not take an empty map for a missing
  // cache, so the count stays at one.
  EXPECT_EQ(Bridge::products(), Json::object());
  EXPECT_EQ(Bridge::products(), Json::object());
  EXPECT_EQ(site.count("/products.json"), 1);
}

TEST_F(LibraryFeed, AFailedRefreshServesTheOldFeedAndTriesAgainNextTime) {
  answer(200, R"({"products": [{"id": "x", "price": "$1"}]})");
  const Json good = Bridge::products();
  clock.now += 7200;

  // Counts the good fetch above. It is raised before each comparison, so the six bad answers must
  // bring the site's count from 2 up to 7; a failed refresh that renewed the cache's time would
  // leave it at 2.
  int requests = 1;
  // The 500 carries a well-formed feed with $9, so the status alone must rule it out. The bodies
  // sent with 200 are no JSON, a list and a string, and 204 is a success status with nothing to
  // parse.
  for (auto [code, text] :
       std::vector<std::pair<int, std::string>>{{500, R"({"products": [{"id": "x", "price": "$9"}]})"},
                                                {404, "not here"},
                                                {200, "not JSON"},
                                                {200, R"([{"id": "x"}])"},
                                                {200, R"("a string")"},
                                                {204, ""}}) {
    answer(code, text);
    EXPECT_EQ(Bridge::products(), good) << code << " " << text;
    EXPECT_EQ(site.count("/products.json"), ++requests) << "a stale cache is not renewed";
  }

  site.stop();
  EXPECT_EQ(Bridge::products(), good) << "website unreachable";
}

TEST_F(LibraryFeed, WithoutAnyGoodFeedTheMapIsEmptyAndEveryCallTriesAgain) {
  // With no older feed to fall back on, the result is empty. That empty map must not be cached:
  // the clock stands still, yet the next call has to return x.
  answer(503, "{}");
  EXPECT_EQ(Bridge::products(), Json::object());
  answer(200, R"({"products": [{"id": "x"}]})");
  EXPECT_EQ(Bridge::products(), (Json{{"x", {{"id", "x"}}}}));
}

TEST_F(LibraryFeed, RedirectsAreFollowed) {
  site.on("GET", "/moved.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"products": [{"id": "moved"}]})", "application/json");
  });
  answer(302, "");
  EXPECT_EQ(Bridge::products(), (Json{{"moved", {{"id", "moved"}}}}));
}

// ---- the whole library over HTTP -------------------------------------------------------

void writeBundle(const fs::path& folder, const std::string& name, const std::string& id,
                 const std::string& version) {
  // A bundle here is only its Contents/Info.plist. The id and version go into the XML unescaped,
  // so they must not contain characters such as an ampersand.
  writeFile(folder / name / "Contents/Info.plist",
            R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
  <key>CFBundleIdentifier</key><string>)" +
                id + R"(</string>
  <key>CFBundleShortVersionString</key><string>)" +
                version + R"(</string>
</dict></plist>
)");
}

/// One loopback server playing both the account service and the website.
class LibraryRemote : public LibraryFeed {
 protected:
  LibraryRemote() {
    setEnv("QUOR_API", site.origin().c_str());
    site.on("GET", "/me", [](const httplib::Request& req, httplib::Response& res) {
      if (req.get_header_value("authorization") != "Bearer tok") {
        res.status = 401;
        res.set_content(R"({"error": "Please sign in again."})", "application/json");
        return;
      }
      res.set_content(me.dump(), "application/json");
    });
    site.on("GET", "/catalog", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(catalogue.dump(), "application/json");
    });
    // The record is serialised for each request, so a test can change release between calls. No
    // lock covers catalogue and release, so they must not change while a request is running.
    site.on("GET", "/hub", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(release.dump(), "application/json");
    });
  }

  Json catalogue = Json::array({
      {{"id", "halcyon"},
       {"name", "Halcyon"},
       {"price", "$49"},
       {"bundleId", "com.quordsp.halcyon"},
       {"version", "1.3"}},
      {{"id", "lumen"}, {"name", "Lumen"}, {"price", "$59"}},
  });
  Json release = Json::object();
};

TEST_F(LibraryRemote, TheLibraryJoinsAccountCatalogueFeedAndWhatIsInstalled) {
  Store::setToken("tok");
  // The two formats carry different versions. The library must list both paths but report the
  // single version 1.2.0, while the 1.3 from the catalogue stays in the entry's own version.
  writeBundle(home.auDir(), "Halcyon.component", "com.quordsp.halcyon", "1.2.0");
  writeBundle(home.vst3Dir(), "Halcyon.vst3", "com.quordsp.halcyon", "1.3");
  answer(200, R"({"plugins": [{"id": "halcyon", "price": "$29"}],
                  "bundles": [{"id": "shortcuts", "name": "Everything", "sub": "Both", "price": "$79"}]})");

  const Json expected = {
      {"me", me},
      {"plugins", Json::array({{{"id", "halcyon"},
                                {"name", "Halcyon"},
                                {"price", "$29"},
                                {"bundleId", "com.quordsp.halcyon"},
                                {"version", "1.3"},
                                {"installed",
                                 {{"version", "1.2.0"},
                                  {"formats",
                                   {{"au", (home.auDir() / "Halcyon.component").string()},
                                    {"vst3", (home.vst3Dir() / "Halcyon.vst3").string()}}}}},
                                {"url", site.origin() + "/halcyon"},
                                {"sub", ""}},
                               {{"id", "lumen"},
                                {"name", "Lumen"},
                                {"price", "$59"},
                                {"installed", nullptr},
                                {"url", site.origin() + "/lumen"},
                                {"sub", ""}}})},
      {"bundle",
       {{"name", "Everything"}, {"sub", "Both"}, {"price", "$79"}, {"url", site.origin() + "/shortcuts"}}}};
  EXPECT_EQ(call("library"), ok(expected));
}

TEST_F(LibraryRemote, SignedOutTheLibraryIsNullAndTheCatalogueIsNotFetched) {
  // No token is a success with null, not an error, and so is a token that the server answers with
  // 401.
  EXPECT_EQ(call("library"), ok(nullptr));
  Store::setToken("revoked");
  EXPECT_EQ(call("library"), ok(nullptr));
  EXPECT_FALSE(Store::token()) << "the 401 cleared the token";
  // Zero after both calls: the account is settled first, and neither the catalogue nor the feed is
  // requested for someone who is signed out.
  EXPECT_EQ(site.count("/catalog"), 0);
  EXPECT_EQ(site.count("/products.json"), 0);
}

TEST_F(LibraryRemote, WithoutTheFeedProductsKeepTheCataloguePricesAndTheNextCallTriesAgain) {
  Store::setToken("tok");
  answer(500, "{}");
  Json lib = call("library")["data"];
  EXPECT_EQ(lib["plugins"][0]["price"], "$49");
  EXPECT_FALSE(lib.contains("bundle"));
  // The clock has not moved, so getting $29 here and a count of 2 shows that the failed fetch left
  // nothing in the cache.
  answer(200, R"({"products": [{"id": "halcyon", "price": "$29"}]})");
  lib = call("library")["data"];
  EXPECT_EQ(lib["plugins"][0]["price"], "$29");
  EXPECT_EQ(site.count("/products.json"), 2);
}

TEST_F(LibraryRemote, HubUpdateRepliesTheWholeRecordOnlyWhenItIsNewer) {
  // The reply is compared with the full record, so pkg must come through as well. 99.0 is newer
  // than the running hub and 0.9 is older.
  release = {{"version", "99.0"}, {"url", "https://quordsp.com/hub"}, {"pkg", {{"url", "https://x/p.pkg"}}}};
  EXPECT_EQ(call("hubUpdate"), ok(release));
  release["version"] = "0.9";
  EXPECT_EQ(call("hubUpdate"), ok(nullptr));
}

TEST_F(LibraryRemote, WebSignInOpensTheSignInPageInTheBrowser) {
  EXPECT_EQ(call("webSignIn", {"google"}), ok(nullptr));
  ASSERT_EQ(workspace.opened.size(), 1u);
  const std::string& page = workspace.opened[0];
  // The address is checked in two parts: the start up to hub= and, after 43 characters that are
  // not examined, the rest. The start has to match before substr runs, since an offset beyond the
  // end would throw.
  const std::string head = site.origin() + "/signup.html?hub=";
  ASSERT_EQ(page.rfind(head, 0), 0u) << page;
  EXPECT_EQ(page.substr(head.size() + 43), "&via=google") << page;
}

class LibraryOffline : public BridgeTest {
 protected:
  LibraryOffline() { setEnv("QUOR_API", "http://127.0.0.1:1"); }
};

TEST_F(LibraryOffline, AnUnreachableServerFailsTheLibraryWithOffline) {
  // A signed-out library is a null reply, so a token is stored to make the command need the
  // server.
  Store::setToken("tok");
  EXPECT_EQ(call("library"), fail("Can’t reach QuorDSP. Check your connection.", "offline"));
  EXPECT_EQ(call("hubUpdate"), fail("Can’t reach QuorDSP. Check your connection.", "offline"));
}

}  // namespace
}  // namespace hub::test
