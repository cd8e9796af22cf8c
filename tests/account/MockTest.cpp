// The local mock server: e-mail normalisation, the routes and their error table, the
// accounts file on disk, the catalogue's package addresses.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "Loopback.h"
#include "account/Mock.h"
#include "state/Store.h"
#include "support/TestEnv.h"
#include "util/Info.h"

namespace hub::test {
namespace {

// Calls the mock's routes directly, with no HTTP in between, so a refused request comes out as a
// thrown HubError that hubError() catches for the tests. With the defaults the body is an empty
// object and there is no session token, which is the signed-out case.
Json handle(const std::string& method, const std::string& path, const Json& body = Json::object(),
            const std::optional<std::string>& token = std::nullopt) {
  return Mock::handle(method, path, body, token);
}

Json signup(const std::string& email, const std::string& password = "password1",
            const std::string& name = "") {
  return handle("POST", "/auth/signup", {{"name", name}, {"email", email}, {"password", password}});
}

// Reads the disk anew at each call, so a test sees what the server has written by then. The result
// is a copy: a change to it reaches the server only once writeFile puts it back.
Json accountsFile() {
  return Json::parse(readFile(Store::dir() / "mock-accounts.json"));
}

class MockServer : public ::testing::Test {
 protected:
  void SetUp() override { setEnv("QUOR_API", "local"); }
  // gtest builds a new fixture object for each test, so each one gets a home of its own and starts
  // without accounts from the test before.
  TestHome home;
};

// Normalising trims tabs and Unicode space separators from both ends and lower-cases the rest.
// Line breaks are not trimmed, so an address with one still carries it when the pattern check
// comes, and sign-up refuses it there.
TEST(MockText, EmailNormalisation) {
  struct Case {
    std::string in, out;
  };
  // Two cases need more than a letter-by-letter table: İ becomes two code points, an i and a
  // combining dot, so the text grows by a byte, and the capital Σ becomes σ inside the word but ς
  // at its end.
  const std::vector<Case> cases = {
      {"  ÉMILE@X.FR ", "émile@x.fr"},
      {"\tAda@Example.com\t", "ada@example.com"},
      {"\u00a0\u2003a@b.co\u3000\u202f", "a@b.co"},  // no-break, em, ideographic, narrow spaces
      {"\na@b.co", "\na@b.co"},                      // line breaks stay
      {"a@b.co\r\n", "a@b.co\r\n"},
      {"\u2028a@b.co", "\u2028a@b.co"},          // line separator is not a space separator
      {"İSTANBUL@X.TR", "i\u0307stanbul@x.tr"},  // full lower-casing, not per byte
      {"ΣΊΣΥΦΟΣ@X.GR", "σίσυφος@x.gr"},
      {"", ""},
      {" \t ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Mock::normaliseEmail(c.in), c.out) << c.in;
}

TEST(MockText, EmailPatternUsesUnicodeWhitespace) {
  struct Case {
    std::string email;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"a@b.co", true},
      {"émile@x.fr", true},
      {"a.b+c@d.e.f", true},
      {"a@b", false},
      {"a b@c.de", false},
      {"a@@b.co", false},
      {"@b.co", false},
      {"a@.co", false},
      {"a\u00a0b@c.de", false},
      {"a@b\u2003c.de", false},
      {"\na@b.co", false},
      {"a@b.", false},
      {"a@b.c@d.e", false},
      // Any line break at the end too: "$" alone would match before it.
      {"ann@x.io\n", false},
      {"ann@x.io\r\n", false},
      {"ann@x.io\u2028", false},
      {"ann@x.io\u0085", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Mock::emailLooksRight(c.email), c.ok) << c.email;
}

// Sign-up compares this count with its minimum of eight. Counting bytes would let "ÄÖÜßéèê"
// through, seven letters in 14 bytes. The unit is the grapheme cluster: four people held together
// by joiners count as one, and so do the two regional indicators of a flag, hence 2 for nine code
// points.
TEST(MockText, PasswordLengthCountsWhatTheUserSees) {
  EXPECT_EQ(Mock::characters("12345678"), 8u);
  EXPECT_EQ(Mock::characters("ÄÖÜßéèêë"), 8u);                           // 16 bytes
  EXPECT_EQ(Mock::characters("e\u0301e\u0301e\u0301"), 3u);              // combining accents
  EXPECT_EQ(Mock::characters("👩‍👩‍👧‍👦🇫🇷"), 2u);  // a family and a flag
  EXPECT_EQ(Mock::characters(""), 0u);
}

// The accounts file keeps these hashes, so any change to the iteration count, the length or the
// way password and salt go in would stop stored passwords from matching. The fixed values, 64 hex
// digits for 32 bytes, make such a change show up as a failure.
TEST(MockText, HashIsPbkdf2Sha256OfTheSaltText) {
  // Reference values from an independent PBKDF2-HMAC-SHA256 (100000 iterations, 32 bytes).
  EXPECT_EQ(Mock::hash("correct horse", "00112233445566778899aabbccddeeff"),
            "5788797bd00217541915bc05dec5f00379ee7a1156b24ba01dc36886c9fc9ea7");
  EXPECT_EQ(Mock::hash("pässwörd✓", "0123456789abcdef0123456789abcdef"),
            "f1d23c9342d20bf81faa29ab21e30e40674cb6b84d84134cce4872df5ae0809c");
  // The argument counts bytes and the result is lower-case hex, two digits a byte: 24 gives the 48
  // digits of a session token, 16 the 32 digits of a salt.
  EXPECT_TRUE(std::regex_match(Mock::random(24), std::regex("[0-9a-f]{48}")));
  EXPECT_NE(Mock::random(16), Mock::random(16));
}

TEST_F(MockServer, SignUpStoresTheNormalisedAccountAndNeverSendsSaltOrHash) {
  Json reply = signup("  ÉMILE@X.FR\t", "password1");
  EXPECT_TRUE(std::regex_match(json::string(reply, "token"), std::regex("[0-9a-f]{48}")));
  // Comparing the whole object is what proves that salt and hash stay on the server: one extra key
  // in the reply's user would break the equality.
  EXPECT_EQ(reply["user"], Json({{"name", "émile"}, {"email", "émile@x.fr"}}));

  Json file = accountsFile();
  const Json& user = file["users"]["émile@x.fr"];
  EXPECT_TRUE(std::regex_match(json::string(user, "salt"), std::regex("[0-9a-f]{32}")));
  // The salt is random for each account, so no fixed hash can be expected; it is worked out again
  // from the salt found in the file.
  EXPECT_EQ(json::string(user, "hash"), Mock::hash("password1", json::string(user, "salt")));
  // A session maps its token to the normalised email, which is also the account's key under
  // "users". "/me" follows that link from token to account, so both sides must use the same form
  // of the address.
  EXPECT_EQ(file["sessions"][json::string(reply, "token")], "émile@x.fr");

  const std::string token = json::string(reply, "token");
  EXPECT_EQ(handle("GET", "/me", Json::object(), token), Json({{"name", "émile"}, {"email", "émile@x.fr"}}));
}

TEST_F(MockServer, NamesAreTrimmedAndFallBackToTheLocalPart) {
  EXPECT_EQ(signup("a@b.co", "password1", " \u3000\t")["user"]["name"], "a");
  EXPECT_EQ(signup("c@b.co", "password1", "  Clara Schumann \u00a0")["user"]["name"], "Clara Schumann");
  EXPECT_EQ(signup("d@b.co", "password1", "\nDora")["user"]["name"], "\nDora");
}

TEST_F(MockServer, SignUpErrorsInTheirOrderAndNothingIsWritten) {
  // The one account in the file gives the "exists" cases something to collide with, and makes sure
  // there is a file whose text can be compared afterwards.
  signup("taken@x.io");
  const std::string before = readFile(Store::dir() / "mock-accounts.json");
  struct Case {
    std::string email, password, code, message;
  };
  // The first case breaks two rules and reports only the email, so that check runs ahead of the
  // password's. Four accented letters written as letter plus accent are eight code points in
  // twelve bytes, yet count as four characters and are too short. The "exists" cases collide after
  // normalising, not as typed.
  const std::vector<Case> cases = {
      {"not-an-email", "short", "email", "That email doesn’t look right."},
      {"\ntaken2@x.io", "password1", "email", "That email doesn’t look right."},
      {"new@x.io", "1234567", "password", "Use at least 8 characters for the password."},
      {"new@x.io", "ÄÖÜßéèê", "password", "Use at least 8 characters for the password."},
      {"new@x.io", "e\u0301e\u0301e\u0301e\u0301", "password", "Use at least 8 characters for the password."},
      {"TAKEN@X.IO", "password1", "exists", "There’s already an account with this email. Sign in instead."},
      {" taken@x.io\u2003", "password1", "exists",
       "There’s already an account with this email. Sign in instead."},
  };
  for (const auto& c : cases) {
    HubError e = hubError([&] { signup(c.email, c.password); });
    EXPECT_EQ(e.code, c.code) << c.email;
    EXPECT_EQ(e.message, c.message) << c.email;
  }
  // Compared as text, so a refused sign-up may neither add a user or session nor rewrite the file
  // in another layout.
  EXPECT_EQ(readFile(Store::dir() / "mock-accounts.json"), before);
  // The seven-letter password refused above plus one more letter: exactly eight characters is
  // enough.
  EXPECT_NO_THROW(signup("eight@x.io", "ÄÖÜßéèêë"));
}

// A wrong password, an unknown email and a damaged account record must give the same code and
// message. Any difference would tell the caller which addresses have an account.
TEST_F(MockServer, SignInNeverTellsAMissingAccountFromAWrongPassword) {
  signup("ada@x.io", "password1");
  Json file = accountsFile();
  // A record with a hash but no salt cannot be checked against a password. It has to end as an
  // ordinary failed sign-in and not as an error about the file's shape.
  file["users"]["nosalt@x.io"] = {{"name", "N"}, {"email", "nosalt@x.io"}, {"hash", "00"}};
  writeFile(Store::dir() / "mock-accounts.json", file.dump());

  for (const std::string email : {"ada@x.io", "nobody@x.io", "nosalt@x.io"}) {
    HubError e = hubError([&] { handle("POST", "/auth/login", {{"email", email}, {"password", "wrong"}}); });
    EXPECT_EQ(e.message, "Wrong email or password.") << email;
    EXPECT_EQ(e.code, "login") << email;
  }
  // The password is never trimmed.
  EXPECT_EQ(hubError([] {
              handle("POST", "/auth/login", {{"email", "ada@x.io"}, {"password", " password1"}});
            }).code,
            "login");
  Json ok = handle("POST", "/auth/login", {{"email", " ADA@x.io "}, {"password", "password1"}});
  EXPECT_EQ(ok["user"], Json({{"name", "ada"}, {"email", "ada@x.io"}}));
  // Signing in adds a session under its own new token, keyed to the normalised address even though
  // the request had capitals and spaces.
  EXPECT_EQ(accountsFile()["sessions"][json::string(ok, "token")], "ada@x.io");
}

TEST_F(MockServer, TheSecondStep) {
  signup("eve+2fa@x.io");
  // The sign-up has already made a session, so the test compares with this count and not with
  // zero: the password step alone must add none.
  const size_t sessions = accountsFile()["sessions"].size();

  Json step = handle("POST", "/auth/login", {{"email", "Eve+2FA@x.io"}, {"password", "password1"}});
  EXPECT_EQ(step, Json({{"mfa", true}, {"ticket", "mfa.eve+2fa@x.io"}}));
  EXPECT_EQ(accountsFile()["sessions"].size(), sessions);

  struct Case {
    Json body;
    std::string code;
  };
  // 403 means the ticket is good but the code is not; 410 means the ticket leads to no account,
  // because the prefix is missing or in capitals or the email is unknown. A field left out reads
  // as a wrong one. A tab inside the code spoils it, though spaces do not.
  const std::vector<Case> failures = {
      {{{"ticket", "mfa.eve+2fa@x.io"}, {"code", "730915"}}, "http-403"},
      {{{"ticket", "mfa.eve+2fa@x.io"}}, "http-403"},
      {{{"ticket", "mfa.eve+2fa@x.io"}, {"code", "730\t914"}}, "http-403"},
      {{{"ticket", "eve+2fa@x.io"}, {"code", "730914"}}, "http-410"},
      {{{"ticket", "mfa.nobody@x.io"}, {"code", "730914"}}, "http-410"},
      {{{"ticket", "MFA.eve+2fa@x.io"}, {"code", "000000"}}, "http-410"},  // the ticket is tested first
      {{{"code", "730914"}}, "http-410"},
  };
  for (const auto& f : failures) {
    HubError e = hubError([&] { handle("POST", "/auth/2fa/verify", f.body); });
    EXPECT_EQ(e.code, f.code) << f.body;
    EXPECT_EQ(e.message, f.code == "http-403"
                             ? "That code didn’t work. Check the app and try again."
                             : "That sign in has expired. Enter your email and password again.");
  }
  // The same ticket still works after wrong codes, and the code may be written with spaces.
  Json done = handle("POST", "/auth/2fa/verify", {{"ticket", "mfa.eve+2fa@x.io"}, {"code", " 730 914 "}});
  EXPECT_EQ(done["user"]["email"], "eve+2fa@x.io");
  EXPECT_EQ(accountsFile()["sessions"][json::string(done, "token")], "eve+2fa@x.io");
}

TEST_F(MockServer, SignedInRoutesCheckTheSession) {
  std::string token = json::string(signup("ada@x.io"), "token");
  Json file = accountsFile();
  // A session whose account does not exist. The token is found, but the email behind it leads
  // nowhere, which must count as signed out.
  file["sessions"]["orphan"] = "gone@x.io";
  writeFile(Store::dir() / "mock-accounts.json", file.dump());

  // No token, an unknown token and an orphaned one all give the same "auth" error on both routes,
  // so a client needs one reaction for all three: ask for a new sign-in.
  for (const std::string path : {"/me", "/catalog"}) {
    for (const std::optional<std::string>& t :
         {std::optional<std::string>(), std::optional<std::string>("nope"),
          std::optional<std::string>("orphan")}) {
      HubError e = hubError([&] { handle("GET", path, Json::object(), t); });
      EXPECT_EQ(e.message, "Please sign in again.") << path;
      EXPECT_EQ(e.code, "auth") << path;
    }
  }
  EXPECT_TRUE(handle("GET", "/catalog", Json::object(), token).is_array());
  // The release route answers without a token, unlike the catalogue.
  EXPECT_TRUE(handle("GET", "/hub").is_object());

  EXPECT_EQ(handle("POST", "/auth/logout", Json::object(), token), Json::object());
  EXPECT_FALSE(accountsFile()["sessions"].contains(token));
  EXPECT_EQ(hubError([&] { handle("GET", "/me", Json::object(), token); }).code, "auth");
  // Signing out without a token succeeds too, so a client that is already signed out needs no
  // special case.
  EXPECT_EQ(handle("POST", "/auth/logout", Json::object(), std::nullopt), Json::object());
}

TEST_F(MockServer, UnknownRoutesNameMethodAndPath) {
  struct Case {
    std::string method, path;
  };
  // Method and path are matched exactly: a trailing slash, a capital letter or a query string
  // makes another route. No token is sent, yet the answer is 404 and not "auth", so an unknown
  // route is reported ahead of a missing session.
  for (const Case& c : std::vector<Case>{{"GET", "/auth/login"},
                                         {"POST", "/me"},
                                         {"GET", "/me/"},
                                         {"GET", "/Catalog"},
                                         {"DELETE", "/hub"},
                                         {"GET", "/me?x=1"}}) {
    HubError e = hubError([&] { handle(c.method, c.path); });
    EXPECT_EQ(e.message, "Not found: " + c.method + " " + c.path);
    EXPECT_EQ(e.code, "http-404");
  }
}

// No body, an array and a number for the email all read as an empty email, which then fails the
// pattern check. The caller gets the ordinary "email" error and no JSON type error escapes.
TEST_F(MockServer, BodiesOfTheWrongShapeReadAsEmpty) {
  EXPECT_EQ(hubError([] { Mock::handle("POST", "/auth/signup", std::nullopt, std::nullopt); }).code, "email");
  EXPECT_EQ(hubError([] { Mock::handle("POST", "/auth/signup", Json::array(), std::nullopt); }).code,
            "email");
  EXPECT_EQ(hubError([] {
              handle("POST", "/auth/signup", {{"email", 5}, {"password", "password1"}});
            }).code,
            "email");
}

TEST_F(MockServer, TheAccountsFileIsPrettySortedPrivateAndKeepsOtherKeys) {
  // The starting file has two keys the server does not use and no "sessions", so the first sign-up
  // has to add that object while leaving "zeta" and "alpha" as they are.
  writeFile(Store::dir() / "mock-accounts.json", R"({"zeta":[1,2],"users":{},"alpha":"kept"})");
  signup("b@x.io");
  signup("a@x.io");
  const std::string text = readFile(Store::dir() / "mock-accounts.json");
  Json file = Json::parse(text);
  EXPECT_EQ(text, file.dump(2));  // indented by two, keys sorted at every level
  const size_t users = text.find("\"users\"");
  // The search starts at "users" because the same emails stand earlier in the file as values under
  // "sessions", ordered there by random tokens.
  EXPECT_LT(text.find("\"a@x.io\"", users), text.find("\"b@x.io\"", users));
  EXPECT_EQ(file["alpha"], "kept");
  EXPECT_EQ(file["zeta"], Json::parse("[1,2]"));
  struct stat st {};
  ASSERT_EQ(::stat((Store::dir() / "mock-accounts.json").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds. What is left must be read and write
  // for the owner and nothing for others, as the file holds password hashes and live tokens.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(MockServer, ABrokenAccountsFileCountsAsEmpty) {
  for (const std::string broken : {"not json", "[1,2]", R"({"users":[],"sessions":"x"})"}) {
    // The three texts fail at different depths: not JSON, JSON that is no object, and an object
    // whose two maps have the wrong type. The same email signs up in each round without an
    // "exists" error, so the file is read again and nothing is remembered from the round before.
    writeFile(Store::dir() / "mock-accounts.json", broken);
    EXPECT_NO_THROW(signup("a@x.io")) << broken;
  }
}

// A sign-up reads the file, adds to it and writes it back. Two that overlapped without a lock
// would both start from the same text, and the later write would drop the other's account.
TEST_F(MockServer, SignUpsAtTheSameTimeAreAllKept) {
  std::vector<std::thread> threads;
  // An exception that left a thread would end the whole test program, so a failed sign-up here
  // cannot pass unnoticed.
  for (int i = 0; i < 6; ++i) threads.emplace_back([i] { signup("user" + std::to_string(i) + "@x.io"); });
  for (auto& t : threads) t.join();
  Json file = accountsFile();
  EXPECT_EQ(file["users"].size(), 6u);
  EXPECT_EQ(file["sessions"].size(), 6u);
}

// Each sign-up below runs in a process of its own, as the app, the command line and the
// developer server do.
TEST_F(MockServer, SignUpsFromSeveralProcessesAtOnceAreAllKept) {
  constexpr int processes = 4, each = 4;
  std::vector<pid_t> children;
  for (int p = 0; p < processes; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // gtest's results live in the memory of the process that records them, so a child cannot
      // report through EXPECT. It counts its failures and hands the count back as its exit status.
      // Leaving by _exit keeps it from running the rest of the test and the exit handlers it got
      // from its parent.
      int failed = 0;
      for (int i = 0; i < each; ++i) {
        // Everything is caught, as an exception must not unwind from the child into its copy of
        // the test runner.
        try {
          signup("user" + std::to_string(p) + "-" + std::to_string(i) + "@x.io");
        } catch (...) {
          ++failed;
        }
      }
      ::_exit(failed);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // WEXITSTATUS means something only after a normal exit, so WIFEXITED comes first; a child
    // ended by a signal counts as failed as well.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a sign-up failed";
  }
  Json file = accountsFile();
  // Four processes with four sign-ups each make 16. The product is a compile-time constant, so the
  // braces accept the change from int to size_t.
  EXPECT_EQ(file["users"].size(), std::size_t{processes * each});
  EXPECT_EQ(file["sessions"].size(), std::size_t{processes * each});
}

TEST_F(MockServer, AnEmailEndingInALineBreakIsRefusedAndTheAccountStaysOne) {
  for (const std::string email : {"ann@x.io\n", "ann@x.io\u2028"}) {
    try {
      signup(email);
      ADD_FAILURE() << "accepted " << email;
    } catch (const HubError& e) {
      EXPECT_EQ(e.code, "email");
      EXPECT_EQ(e.message, "That email doesn’t look right.");
    }
  }
  // The refusal comes before any write, so not even an empty accounts file is left behind.
  EXPECT_FALSE(fs::exists(Store::dir() / "mock-accounts.json"));
  signup("ann@x.io");
  EXPECT_TRUE(
      handle("POST", "/auth/login", {{"email", "ann@x.io"}, {"password", "password1"}}).contains("token"));
}

// ---- catalogue and release files ----

class MockFiles : public MockServer {
 protected:
  void SetUp() override {
    // The override hides the base version, which has to run as well to switch to local mode.
    MockServer::SetUp();
    // The space in the folder's name makes the address test below show that paths are escaped.
    dev = home.root() / "dev folder";
    fs::create_directories(dev);
    // From here on the mock takes catalog.json, hub.json and the packages from this folder, so a
    // test only has to write files into it.
    Mock::hostAt({Store::dir(), dev, ""});
  }
  fs::path dev;
};

TEST_F(MockFiles, CatalogueUrlsBecomeLocalFiles) {
  // One product holds each kind of format entry. A bare file name turns into a file address; an
  // https address, plain text, an entry without "url" and a numeric "url" pass through unchanged.
  // Products with no "formats", or with an array there, come out with an empty object, so readers
  // can rely on finding one.
  writeFile(dev / "catalog.json", R"([
    {"id": "a", "formats": {"au": {"url": "a au.zip", "size": 1}, "vst3": {"url": "https://cdn/a.zip"},
                            "odd": "text", "nourl": {"size": 2}, "numurl": {"url": 5}}},
    {"id": "b"},
    {"id": "c", "formats": [1]}
  ])");
  writeFile(dev / "a au.zip", "zip");
  Json c = Mock::catalog();
  ASSERT_EQ(c.size(), 3u);
  Json formats = c[0]["formats"];
  EXPECT_EQ(
      formats["au"],
      Json({{"url", "file://" + std::regex_replace((dev / "a au.zip").string(), std::regex(" "), "%20")},
            {"size", 1}}));
  EXPECT_EQ(formats["vst3"]["url"], "https://cdn/a.zip");
  EXPECT_EQ(formats["odd"], "text");
  EXPECT_EQ(formats["nourl"], Json({{"size", 2}}));
  EXPECT_EQ(formats["numurl"], Json({{"url", 5}}));
  EXPECT_EQ(c[1], Json({{"id", "b"}, {"formats", Json::object()}}));
  EXPECT_EQ(c[2]["formats"], Json::object());
}

// One bad entry empties the whole list: with the 3 beside a good product, that product is not
// served either. A missing file gives the same empty array.
TEST_F(MockFiles, ACatalogueOfTheWrongShapeIsEmpty) {
  for (const std::string text : {"", "not json", "{}", "[]", R"([{"id":"a"}, 3])"}) {
    writeFile(dev / "catalog.json", text);
    EXPECT_EQ(Mock::catalog(), Json::array()) << text;
  }
  fs::remove(dev / "catalog.json");
  EXPECT_EQ(Mock::catalog(), Json::array());
}

// The first folder that has the file wins: the hosted one, then "dev" in the data folder, then
// "dev" under QuorDevRoot. So one.zip, present in the first two, comes from the first. A file
// found nowhere still gets a path, under QuorDevRoot if that is set and otherwise in the hosted
// folder.
TEST_F(MockFiles, PackagesAreLookedForInTheDevFoldersInOrder) {
  const fs::path root = home.root() / "source";
  Info::replaceForTesting({{"QuorDevRoot", root.string()}});
  writeFile(dev / "one.zip", "1");
  writeFile(Store::dir() / "dev" / "one.zip", "1");
  writeFile(Store::dir() / "dev" / "two.zip", "2");
  EXPECT_EQ(Mock::package("one.zip"), dev / "one.zip");
  EXPECT_EQ(Mock::package("two.zip"), Store::dir() / "dev" / "two.zip");
  EXPECT_EQ(Mock::package("three.zip"), root / "dev" / "three.zip");
  Info::replaceForTesting(Json::object());
  EXPECT_EQ(Mock::package("three.zip"), dev / "three.zip");
}

// No file and a broken file both give an empty object instead of an error. A good one goes out as
// it stands, including keys such as "more" that the server does not know.
TEST_F(MockFiles, TheReleaseFileIsPassedOnOrEmpty) {
  EXPECT_EQ(handle("GET", "/hub"), Json::object());
  writeFile(dev / "hub.json", "not json");
  EXPECT_EQ(handle("GET", "/hub"), Json::object());
  writeFile(dev / "hub.json", R"({"version":"2.0","url":"https://x","pkg":{"size":1},"more":[1]})");
  EXPECT_EQ(handle("GET", "/hub"),
            Json::parse(R"({"version":"2.0","url":"https://x","pkg":{"size":1},"more":[1]})"));
}

// Checks the data in the source tree, not code: a product added to dev/catalog.json without one of
// these fields fails here.
TEST(MockDemoData, TheShippedCatalogueAndReleaseAreUsable) {
  TestHome home;
  Mock::hostAt({Store::dir(), sourceDir() / "dev", ""});
  Json c = Mock::catalog();
  // Stops the test when the catalogue did not load. An unreadable one is an empty array, and the
  // loop below would then pass without checking anything.
  ASSERT_GE(c.size(), 4u);
  for (const auto& p : c) {
    for (const char* key : {"id", "name", "sub", "bundleId", "version"})
      EXPECT_TRUE(json::optString(p, key)) << key << " in " << p;
    EXPECT_TRUE(json::find(p, "price")) << p;
    for (const char* fmt : {"au", "vst3"}) {
      Json f = json::object(json::object(p, "formats"), fmt);
      // A file address shows that the shipped entry gives a file name, which the mock turned into
      // a path, and not a web address.
      EXPECT_TRUE(json::string(f, "url").starts_with("file://")) << f;
      EXPECT_TRUE(json::optString(f, "sha256")) << f;
      EXPECT_TRUE(json::find(f, "size")) << f;
    }
  }
  Json hub = Mock::handle("GET", "/hub", std::nullopt, std::nullopt);
  EXPECT_TRUE(json::string(hub, "url").starts_with("https://quordsp.com"));
  Json pkg = json::object(hub, "pkg");
  for (const char* key : {"url", "sha256", "size"}) EXPECT_TRUE(json::find(pkg, key)) << key;
}

}  // namespace
}  // namespace hub::test
