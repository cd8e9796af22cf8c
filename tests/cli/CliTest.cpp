// The quorhub executable, black-box, in local mode with a private home: "call" answers the
// page's protocol line by line, and the commands for people print what they promise.

#include <gtest/gtest.h>

#include <map>

#include "Quorhub.h"
#include "plugins/Scan.h"
#include "support/LoopbackServer.h"
#include "util/Config.h"
#include "util/Files.h"

namespace hub::test {
namespace {

namespace fs = std::filesystem;

// Replies are compared whole with ==, so a missing key or an extra one in the envelope fails a
// test just as a wrong value does.
Json ok(Json data) {
  return {{"ok", true}, {"data", std::move(data)}};
}
// The message is matched character for character, including typographic apostrophes such as the
// one in “doesn’t”.
Json fail(const std::string& message, const std::string& code) {
  return {{"ok", false}, {"error", message}, {"code", code}};
}
// Has no "code" key, so it can't be built with fail(): an added code would make the comparison
// unequal.
const Json badCall = {{"ok", false}, {"error", "Bad call"}};

// One row of a table run. The body needn't be an object: Json("library") is sent as a quoted
// string, to provoke badCall.
struct Step {
  Json body;
  Json reply;
};

// GoogleTest builds a new fixture for each test, so accounts, settings and sessions don't leak
// between tests. Within one test they last across separate runs, because the state lives in the
// home and not in a process.
class Quorhub : public ::testing::Test {
 protected:
  Quorhub() {
    setEnv("QUOR_API", "local");
    // Nothing is expected to listen on loopback port 1, so the website counts as unreachable.
    // Tests that need a site set this variable again before they run the program.
    setEnv("QUOR_SITE", "http://127.0.0.1:1");
    // No desktop reaches the child: no browser or file manager is found, no session bus.
    fs::create_directories(home.root() / "no-apps");
    // An existing but empty folder is named because an unset or empty XDG_DATA_DIRS means the
    // system's default folders, where real applications would be found.
    setEnv("XDG_DATA_DIRS", (home.root() / "no-apps").c_str());
    setEnv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  }

  /// `quorhub call` with these bodies; every reply must be printed and the exit status 0.
  std::vector<Json> call(const std::vector<Json>& bodies) {
    // All bodies go to a single process in the given order, so a later call sees the session an
    // earlier one opened.
    std::vector<std::string> args{"call"};
    for (const Json& b : bodies) args.push_back(b.dump());
    Outcome run = quorhub(args);
    EXPECT_EQ(run.status, 0) << run.err;
    auto replies = run.replies();
    // EXPECT is used since ASSERT can only return from a void function. A short list therefore
    // still reaches the caller, which has to check the size before it indexes.
    EXPECT_EQ(replies.size(), bodies.size()) << run.out << run.err;
    return replies;
  }
  static Json body(const std::string& fn, Json args = Json::array()) { return {{"fn", fn}, {"args", args}}; }

  /// Every step's body in one `quorhub call`, each reply exactly as the step expects.
  void expectTable(const std::vector<Step>& steps) {
    std::vector<Json> bodies;
    for (const Step& s : steps) bodies.push_back(s.body);
    const auto replies = call(bodies);
    // Stops here on a mismatch, since the loop below indexes replies by step number and would read
    // past the end of a shorter list.
    ASSERT_EQ(replies.size(), steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i)
      EXPECT_EQ(replies[i], steps[i].reply) << steps[i].body.dump();
  }

  // Text that doesn't parse gives an empty list. Callers assert a minimum size first, otherwise
  // their loops over the catalogue would pass without checking anything.
  static Json demoCatalogue() {
    return json::parse(readFile(sourceDir() / "dev" / "catalog.json")).value_or(Json::array());
  }
  static Json demoRelease() {
    return json::parse(readFile(sourceDir() / "dev" / "hub.json")).value_or(Json::object());
  }

  // Members are built before the constructor's body, which already uses home.root(). In
  // QuorhubRemote it also exists before the server, whose data folder lies inside it.
  TestHome home;
};

/// Every command of the table, in local mode or against a server at `backend`: the texts and
/// codes are the same either way, except where the mode itself is the answer.
std::vector<Step> tableSteps(const TestHome& home, const std::optional<std::string>& backend) {
  const std::string root = home.vst3Dir().string();
  const Json release = json::parse(readFile(sourceDir() / "dev" / "hub.json")).value_or(Json::object());
  // The expected hubUpdate reply follows the build: the whole release object while its version
  // compares above QUOR_VERSION, otherwise null. Raising the program's version thus needs no edit
  // in the table.
  const Json update =
      Scan::cmp(json::optString(release, "version"), QUOR_VERSION) > 0 ? release : Json(nullptr);
  const Json formats = {{"au", true}, {"vst3", true}};
  // Repeats Quorhub::body, which is protected and so out of reach for a free function.
  auto body = [](const std::string& fn, Json args = Json::array()) {
    return Json{{"fn", fn}, {"args", args}};
  };
  // This is the reply before anything has been set, so "menuBar" is absent until the setSettings
  // row stores it. That row's reply holds only formats, menuBar and openAtLogin; backend, root,
  // version and demo appear only here.
  Json settings = {{"backend", backend.value_or("local")},
                   {"formats", formats},
                   {"openAtLogin", false},
                   {"root", root},
                   {"version", QUOR_VERSION}};
  // Only local mode offers its demo account; a server has accounts of its own.
  if (!backend)
    settings["demo"] = {
        {"name", "Demo User"}, {"email", Config::demoEmail()}, {"password", Config::demoPassword()}};
  return {
      {body("settings"), ok(settings)},
      {body("library"), ok(nullptr)},
      {body("login"), fail("Wrong email or password.", "login")},
      {body("signup", {"Ann", "ann@", "long enough"}), fail("That email doesn’t look right.", "email")},
      {body("signup", {"Ann", "ann@example.com", "short"}),
       fail("Use at least 8 characters for the password.", "password")},
      {body("signup", {"Ann", "ann@example.com", "long enough"}), ok(nullptr)},
      {body("signup", {"Ann", "ANN@example.com", "long enough"}),
       fail("There’s already an account with this email. Sign in instead.", "exists")},
      {body("logout"), ok(nullptr)},
      {body("login", {"ANN@example.com ", "long enough"}), ok(nullptr)},
      {body("mfa", {"mfa.nobody@example.com", "730914"}),
       fail("That sign in has expired. Enter your email and password again.", "http-410")},
      {body("webSignIn", {"apple"}),
       backend ? ok(nullptr)
               : fail("Signing in in the browser needs the QuorDSP server. Use your email here.", "local")},
      {body("status", {{{"name", "Ann"}, {"updates", 1}, {"busy", false}}}), ok(nullptr)},
      {body("window", {"close"}), ok(nullptr)},
      {body("setSettings", {{{"menuBar", false}, {"openAtLogin", "later"}}}),
       ok({{"formats", formats}, {"menuBar", false}, {"openAtLogin", "later"}})},
      {body("hover"), ok(nullptr)},
      {body("splash", {"show", "fade", 0.4}), ok(nullptr)},
      {body("ready"), ok(nullptr)},
      {body("veil", {"in"}), ok(false)},
      {body("openFolder"), ok(nullptr)},
      {body("copy", {"text"}), ok(nullptr)},
      {body("openWeb", {"https://quordsp.com/halcyon"}), ok(nullptr)},
      {body("uninstall", {"halcyon"}), ok(0)},
      {body("hubUpdate"), ok(update)},
      {body("hubInstall"),
       fail("This update can’t be installed from the Hub. Get it at quordsp.com/download.", "no-pkg")},
      {body("install", {"nothing-like-it", {{"au", true}}}), fail("Unknown plugin", "error")},
      {body("lens", Json::array({Json::array()})), ok(false)},
      {body("Login"), fail("Unknown call Login", "error")},
      {{{"fn", 5}}, badCall},
      {Json("library"), badCall},
      {body("logout"), ok(nullptr)},
      {body("library"), ok(nullptr)},
  };
}

TEST_F(Quorhub, CallAnswersEveryCommandOfTheTableWithItsExactReply) {
  // Passing no backend selects the local answers: the demo account in "settings" and the refusal
  // of "webSignIn".
  const auto steps = tableSteps(home, std::nullopt);
  expectTable(steps);
  // The reply to openFolder is a bare null that tells nothing about the disk, so the effect is
  // checked separately.
  EXPECT_TRUE(fs::is_directory(home.vst3Dir())) << "openFolder created the plug-in folder";
}

TEST_F(Quorhub, TheLibraryOfADemoAccountListsTheDemoCatalogueWithCataloguePrices) {
  const auto replies =
      call({body("signup", {"Demo User", "demo@quordsp.com", "hub-demo-2026"}), body("library")});
  ASSERT_EQ(replies.size(), 2u);
  const Json lib = json::object(replies[1], "data");
  // The outer parentheses are needed: the preprocessor doesn't treat braces as grouping, and would
  // split the macro's arguments at the commas inside.
  EXPECT_EQ(lib["me"], (Json{{"name", "Demo User"}, {"email", "demo@quordsp.com"}}));
  EXPECT_FALSE(lib.contains("bundle")) << "the website is unreachable";
  const Json catalogue = demoCatalogue();
  ASSERT_GE(catalogue.size(), 4u);
  ASSERT_EQ(lib["plugins"].size(), catalogue.size());
  // Compares by position, so the library has to keep the catalogue's order as well as its
  // contents.
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    const Json& p = lib["plugins"][i];
    EXPECT_EQ(p["id"], catalogue[i]["id"]);
    EXPECT_EQ(p["price"], catalogue[i]["price"]);
    EXPECT_EQ(p["installed"], nullptr);
    // The link is the configured site plus the product's id, and is given even though that site
    // can't be reached.
    EXPECT_EQ(p["url"], "http://127.0.0.1:1/" + json::string(catalogue[i], "id"));
  }
}

TEST_F(Quorhub, TextThatIsNotJsonIsABareStringBodyAndStillGetsItsLine) {
  // "[1,2]" is valid JSON but no object with a string "fn", so it gets the same answer as text
  // that doesn't parse. The "ready" body in between shows that a bad call doesn't end the run.
  Outcome run = quorhub({"call", "not json", "{\"fn\": \"ready\"}", "", "[1,2]"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.replies(), (std::vector<Json>{badCall, ok(nullptr), badCall, badCall}));
  // Events travel on standard error, one JSON object per line, so a run without events leaves it
  // blank.
  EXPECT_EQ(run.err, "") << "no events were emitted";
}

// ---- commands for people ---------------------------------------------------------------

TEST_F(Quorhub, SignUpSignInAndSignOutPrintSentencesAndFailWithTheRepliesMessage) {
  Outcome run = quorhub({"signup", "Ann", "ann@example.com", "long enough"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Account created. Signed in as ann@example.com.\n");

  // Status 1 means that the request was understood but refused; usage mistakes give 2. The message
  // goes to standard error without its code, and standard output stays empty.
  run = quorhub({"signup", "Ann", "Ann@Example.com", "long enough"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "There’s already an account with this email. Sign in instead.\n");

  run = quorhub({"signout"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Signed out.\n");

  run = quorhub({"signin", "ann@example.com", "wrong password"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Wrong email or password.\n");

  // The second argument is fed to the program's standard input. The prompt is written to standard
  // error, so standard output holds nothing but the result.
  run = quorhub({"signin", "ann@example.com"}, "long enough\n");  // the password from the prompt
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "Password: ");
  EXPECT_EQ(run.out, "Signed in as ann@example.com.\n");

  run = quorhub({"signin", "ann@example.com"}, "");
  EXPECT_EQ(run.status, 1);
  // Searched for instead of compared whole, because the prompt shares standard error with the
  // message.
  EXPECT_NE(run.err.find("No password given."), std::string::npos);
}

TEST_F(Quorhub, SignInAsksForTheTwoStepCodeWhenTheAccountHasOne) {
  // The "+2fa" in the address is what sets this account apart: Ann's was created the same way and
  // signs in without a code.
  ASSERT_EQ(quorhub({"signup", "Bo", "bo+2fa@example.com", "long enough"}).status, 0);
  ASSERT_EQ(quorhub({"signout"}).status, 0);

  // With the password on the command line, the single input line answers the code prompt. The
  // prompt ends without a newline, hence the message follows it directly.
  Outcome run = quorhub({"signin", "bo+2fa@example.com", "long enough"}, "123456\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Two-step code: That code didn’t work. Check the app and try again.\n");
  // A correct password with a wrong code must not leave a session behind; "library" exits with 1
  // while signed out.
  EXPECT_EQ(quorhub({"library"}).status, 1) << "still signed out";

  // The two lines answer the two prompts in order. "730 914" checks that a code typed with a space
  // counts as 730914.
  run = quorhub({"signin", "bo+2fa@example.com"}, "long enough\n730 914\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "Password: Two-step code: ");
  EXPECT_EQ(run.out, "Signed in as bo+2fa@example.com.\n");
}

// Writes the smallest plug-in the scan can recognise: a folder whose Info.plist gives an
// identifier and a version, with no binary inside.
void writeBundle(const fs::path& folder, const std::string& name, const std::string& id,
                 const std::string& version) {
  writeFile(folder / name / "Contents/Info.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            "<key>CFBundleIdentifier</key><string>" +
                id + "</string><key>CFBundleShortVersionString</key><string>" + version +
                "</string></dict></plist>\n");
}

TEST_F(Quorhub, LibraryPrintsATableWithInstalledVersionsUpdatesAndTheBundleOffer) {
  EXPECT_EQ(quorhub({"library"}).err, "Not signed in. Sign in with “quorhub signin EMAIL”.\n");

  LoopbackServer site;
  // The feed prices one product only and adds a bundle offer, whose id "shortcuts" becomes the
  // last part of its link.
  site.on("GET", "/products.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"products": [{"id": "halcyon", "price": "$19"}],
                        "bundles": [{"id": "shortcuts", "name": "Everything", "sub": "All of it", "price": "$99"}]})",
                    "application/json");
  });
  // Replaces the unreachable site from the constructor, and has to come before the runs that
  // should read this feed.
  setEnv("QUOR_SITE", site.origin().c_str());
  ASSERT_EQ(quorhub({"signup", "Demo User", "demo@quordsp.com", "hub-demo-2026"}).status, 0);

  const Json catalogue = demoCatalogue();
  ASSERT_GE(catalogue.size(), 2u);
  const Json& first = catalogue[0];
  const std::string bundleId = json::string(first, "bundleId", "com.quillotter." + json::string(first, "id"));
  // The folder is deliberately not named after the product, so only the identifier can link the
  // two. Version 0.0.1 is low enough for the catalogue's version to count as an update.
  writeBundle(home.auDir(), "First.component", bundleId, "0.0.1");

  Outcome run = quorhub({"library"});
  ASSERT_EQ(run.status, 0) << run.err;
  // rfind with position 0 can match only at the very start, which makes this a prefix test.
  EXPECT_EQ(run.out.rfind("Signed in as Demo User <demo@quordsp.com>\n\nNAME", 0), 0u) << run.out;
  for (const Json& p : catalogue)
    EXPECT_NE(run.out.find(json::string(p, "name")), std::string::npos) << json::string(p, "name");

  std::string firstRow;
  for (std::size_t at = 0; at < run.out.size();) {
    std::size_t end = run.out.find('\n', at);
    std::string line = run.out.substr(at, end - at);
    // The space after the name keeps a product whose name merely begins with the same letters from
    // being taken for this row.
    if (line.rfind(json::string(first, "name") + " ", 0) == 0) firstRow = line;
    at = end + 1;
  }
  EXPECT_NE(firstRow.find("0.0.1 (AU)"), std::string::npos) << firstRow;
  EXPECT_NE(firstRow.find("update available"), std::string::npos) << firstRow;
  // The feed above prices only this id, so the check applies only while the catalogue lists it
  // first.
  if (json::string(first, "id") == "halcyon") {
    EXPECT_NE(firstRow.find("$19"), std::string::npos) << firstRow;
  }
  // The first and the last occurrence are at the same place, so the text appears once; the row
  // check above has already ruled out that it is missing.
  EXPECT_EQ(run.out.find("update available"), run.out.rfind("update available"))
      << "only one product is installed";
  EXPECT_NE(run.out.find("\nBundle: Everything — All of it — $99 — " + site.origin() + "/shortcuts\n"),
            std::string::npos)
      << run.out;
}

TEST_F(Quorhub, SettingsShowsAndSetsOneKeyReadingTheValueAsJsonElseAsText) {
  Outcome run = quorhub({"settings"});
  ASSERT_EQ(run.status, 0);
  const auto shown = json::parse(run.out);
  ASSERT_TRUE(shown) << run.out;
  EXPECT_EQ((*shown)["backend"], "local");

  struct Case {
    std::string key, value;
    Json stored;
  };
  // The value false becomes a boolean, hello there doesn't parse and is kept as text, and "no"
  // with its quotes parses to the string no. The made-up key "greeting" shows that unknown keys
  // are stored too.
  const Case cases[] = {{"menuBar", "false", false},
                        {"greeting", "hello there", "hello there"},
                        {"formats", R"({"au": false})", {{"au", false}}},
                        {"sounds", "\"no\"", "no"}};
  for (const Case& c : cases) {
    run = quorhub({"settings", "set", c.key, c.value});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto merged = json::parse(run.out);
    ASSERT_TRUE(merged) << run.out;
    EXPECT_EQ((*merged)[c.key], c.stored) << c.key;
  }
  // Read after all four runs, so it also proves that a later "set" keeps the keys written by
  // earlier ones.
  const auto file = json::parse(readFile(home.dataDir() / "settings.json"));
  ASSERT_TRUE(file);
  for (const Case& c : cases) EXPECT_EQ((*file)[c.key], c.stored) << c.key;
  EXPECT_FALSE(file->contains("backend")) << "the extras of the reply are not stored";
}

TEST_F(Quorhub, HelpAndUsageMistakes) {
  Outcome help = quorhub({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: quorhub COMMAND", 0), 0u);
  // In turn: no command, an unknown one, a call without bodies, missing arguments, a key without a
  // value, and one argument too many.
  for (const auto& args : std::vector<std::vector<std::string>>{{},
                                                                {"frobnicate"},
                                                                {"call"},
                                                                {"signup", "only-a-name"},
                                                                {"settings", "set", "key"},
                                                                {"library", "x"}}) {
    Outcome run = quorhub(args);
    EXPECT_EQ(run.status, 2) << (args.empty() ? "" : args[0]);
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(run.err.empty());
  }
}

// A killed Hub or quorhub leaves its working folder and its half-written settings behind;
// the next quorhub takes them, but never a folder a running install still holds.
TEST_F(Quorhub, LeftoversOfKilledHubsAreSweptAtStartAndLiveOnesStay) {
  const fs::path dead = files::tempDir() / "quor-hub-5D7A";
  writeFile(dead / "vst3.zip", "left by a killed install");
  // Has a different prefix, so the sweep must leave it alone although nobody holds it.
  const fs::path foreign = files::tempDir() / "quor-other";
  fs::create_directories(foreign);
  // Shares the prefix of the dead folder, so the only difference is that this process holds it.
  // The object has to live until the checks below.
  files::WorkFolder live("quor-hub-");
  writeFile(home.dataDir() / "settings.json", R"({"sounds": false})");
  // Cut off in the middle of a value, beside an intact settings.json that must come through
  // unchanged.
  writeFile(home.dataDir() / "settings.json.tmp-8C1F", R"({"sounds": tr)");
  writeFile(home.dataDir() / "session.tmp-04AB", "half a tok");

  Outcome run = quorhub({"settings"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::is_directory(live.path()));
  EXPECT_TRUE(fs::is_directory(foreign));
  EXPECT_FALSE(fs::exists(home.dataDir() / "settings.json.tmp-8C1F"));
  EXPECT_FALSE(fs::exists(home.dataDir() / "session.tmp-04AB"));
  EXPECT_EQ(readFile(home.dataDir() / "settings.json"), R"({"sounds": false})");
}

// ---- remote mode against the developer server ------------------------------------------

class QuorhubRemote : public Quorhub {
 protected:
  // The base constructor has already chosen local mode; these calls replace its values once the
  // server runs and its origin is known.
  QuorhubRemote() : server(home.root() / "devserver", {"--demo-password", demoPassword}) {
    setEnv("QUOR_API", server.origin().c_str());
    // The trailing slash is on purpose: the links expected below have a single slash before the
    // id, so the program has to join the two properly.
    setEnv("QUOR_SITE", (server.origin() + "/").c_str());
  }
  // Checked here because ASSERT can't be used in a constructor, and a fatal failure in SetUp keeps
  // the test body from running.
  void SetUp() override { ASSERT_FALSE(server.origin().empty()) << "quor-devserver did not start"; }

  static constexpr const char* demoPassword = "demo-password-1";
  // Destroyed before the base class's home, so the server goes before the folder it works in.
  DevServerProcess server;
};

TEST_F(QuorhubRemote, CallAnswersEveryCommandOfTheTableWithTheSameTextsAsLocalMode) {
  // With a backend, "settings" reports the server's origin and offers no demo account, and
  // "webSignIn" succeeds.
  const auto steps = tableSteps(home, server.origin());
  expectTable(steps);
}

TEST_F(QuorhubRemote, TheLibraryCarriesTheWebsitesPricesAndItsBundleOffer) {
  const auto replies =
      call({Json{{"fn", "login"}, {"args", {"demo@quordsp.com", demoPassword}}}, Json{{"fn", "library"}}});
  ASSERT_EQ(replies.size(), 2u);
  ASSERT_EQ(replies[0], ok(nullptr));
  const Json lib = json::object(replies[1], "data");
  const Json feed =
      json::parse(readFile(sourceDir() / "tools/devserver/site/products.json")).value_or(Json());
  EXPECT_EQ(lib["me"]["email"], "demo@quordsp.com");

  std::map<std::string, Json> prices;
  // A later list overwrites an earlier one, so an id in both "plugins" and "products" takes its
  // price from "products". An entry without a price is kept as null, and null is then expected in
  // the library.
  for (const char* list : {"plugins", "bundles", "packs", "products"})
    for (const Json& e : json::objects(feed, list))
      prices[json::string(e, "id")] = json::find(e, "price") ? e["price"] : Json();
  ASSERT_FALSE(json::objects(lib, "plugins").empty());
  for (const Json& p : json::objects(lib, "plugins")) {
    const std::string id = json::string(p, "id");
    EXPECT_EQ(p["url"], server.origin() + "/" + id);
    // Products the feed doesn't mention are skipped. Asking count() first also avoids prices[id]
    // inserting an empty entry.
    if (prices.count(id)) {
      EXPECT_EQ(p["price"], prices[id]) << id;
    }
  }
  if (prices.count("shortcuts")) {
    ASSERT_TRUE(lib.contains("bundle"));
    EXPECT_EQ(lib["bundle"]["price"], prices["shortcuts"]);
    EXPECT_EQ(lib["bundle"]["url"], server.origin() + "/shortcuts");
  }
}

TEST_F(QuorhubRemote, TwoStepSignInThroughTheServer) {
  Outcome run = quorhub({"signin", "demo+2fa@quordsp.com", demoPassword}, "000000\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Two-step code: That code didn’t work. Check the app and try again.\n");

  // A new process starts the sign-in over, so the password is given again along with the code.
  run = quorhub({"signin", "demo+2fa@quordsp.com", demoPassword}, "730914\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Signed in as demo+2fa@quordsp.com.\n");
  run = quorhub({"library"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\nBundle: "), std::string::npos) << run.out;
}

TEST_F(QuorhubRemote, AnUnreachableServerIsOfflineForEveryAccountCall) {
  // Overrides the address set in the constructor; the developer server is still running but no
  // longer asked.
  setEnv("QUOR_API", "http://127.0.0.1:1");
  const std::string offline = "Can’t reach QuorDSP. Check your connection.";
  Outcome run = quorhub({"signin", "demo@quordsp.com", demoPassword});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, offline + "\n");
  // Only calls that need the server report "offline". Signing out still succeeds, and "library"
  // gives the usual null for nobody signed in, since the sign-in above failed.
  const auto replies = call({Json{{"fn", "signup"}, {"args", {"A", "a@example.com", "long enough"}}},
                             Json{{"fn", "hubUpdate"}}, Json{{"fn", "logout"}}, Json{{"fn", "library"}}});
  EXPECT_EQ(replies, (std::vector<Json>{fail(offline, "offline"), fail(offline, "offline"), ok(nullptr),
                                        ok(nullptr)}));
}

}  // namespace
}  // namespace hub::test
