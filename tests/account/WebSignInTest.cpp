// Browser sign-in: PKCE S256, the sign-in page address, start and the callback's finish, with
// a workspace that records what it was asked to open, against real HTTP on loopback.

#include <gtest/gtest.h>

#include <memory>
#include <regex>

#include "Loopback.h"
#include "account/API.h"
#include "account/WebSignIn.h"
#include "platform/Platform.h"
#include "state/Store.h"
#include "support/TestEnv.h"

namespace hub::test {
namespace {

// Stands in for the desktop: it keeps each address and answers true, so the sign-in goes on as if
// a browser had opened.
struct RecordingWorkspace : platform::Workspace {
  std::vector<std::string> opened;
  bool open(const std::string& uri) override {
    opened.push_back(uri);
    return true;
  }
};

// Returns the raw value up to the next &, without percent-decoding, or an empty string if the name
// is missing. That is enough for a challenge, whose letters, digits, - and _ are not escaped in an
// address.
std::string queryItem(const std::string& address, const std::string& name) {
  std::smatch m;
  if (std::regex_search(address, m, std::regex("[?&]" + name + "=([^&]*)"))) return m[1];
  return "";
}

class WebSignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Services s;
    s.workspace = &workspace;
    platform::install(s);
  }
  // Runs while the fixture's members still exist, so the installed services do not keep a pointer
  // to a workspace that is gone.
  void TearDown() override { platform::install({}); }

  TestHome home;
  RecordingWorkspace workspace;
};

TEST(Pkce, Rfc7636AppendixB) {
  // 32 bytes are 256 bits; at six bits a character that makes 43 characters once the fill is left
  // off. The challenge has the same length, as SHA-256 also yields 32 bytes.
  const unsigned char bytes[] = {116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                 125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                 191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
  std::string verifier =
      WebSignIn::verifierFor(std::string(reinterpret_cast<const char*>(bytes), sizeof bytes));
  EXPECT_EQ(verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(WebSignIn::challenge(verifier), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, UrlSafeBase64WithoutFill) {
  EXPECT_EQ(WebSignIn::base64url(""), "");
  EXPECT_EQ(WebSignIn::base64url("f"), "Zg");
  EXPECT_EQ(WebSignIn::base64url("fo"), "Zm8");
  // These bytes split into the six-bit values 62, 63, 62, 63, the two places where the URL-safe
  // alphabet differs. Ordinary Base64 would give "+/+/", and a + or / in a query would need
  // escaping.
  EXPECT_EQ(WebSignIn::base64url("\xfb\xff\xbf"), "-_-_");
}

TEST_F(WebSignInTest, StartOpensTheSignInPageWithAFreshChallenge) {
  // No server listens on this port, so the test also shows that opening the page takes no request
  // to the API.
  setEnv("QUOR_API", ("http://127.0.0.1:" + std::to_string(closedPort())).c_str());
  // The trailing slash must not double up: the expected address has a single one before
  // signup.html.
  setEnv("QUOR_SITE", "https://quordsp.test/");
  struct Case {
    std::string via;
    std::string suffix;
  };
  // The provider is matched exactly. A capital letter, a trailing space or an unknown name does
  // not fail the sign-in; it only leaves "via" out, and the page opens without a choice made.
  const std::vector<Case> cases = {{"google", "&via=google"},
                                   {"apple", "&via=apple"},
                                   {"Google", ""},
                                   {"", ""},
                                   {"github", ""},
                                   {"apple ", ""}};
  for (const auto& c : cases) WebSignIn::start(c.via);

  ASSERT_EQ(workspace.opened.size(), cases.size());
  std::set<std::string> challenges;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string& address = workspace.opened[i];
    EXPECT_TRUE(
        std::regex_match(address, std::regex(R"(https://quordsp\.test/signup\.html\?hub=[A-Za-z0-9_-]{43})" +
                                             std::regex_replace(cases[i].suffix, std::regex("\\+"), "\\+"))))
        << address;
    challenges.insert(queryItem(address, "hub"));
  }
  // The set drops repeats, so equal sizes mean that no two starts shared a challenge, and
  // therefore none shared a verifier.
  EXPECT_EQ(challenges.size(), cases.size());
}

TEST_F(WebSignInTest, LocalModeRefusesAndOpensNothing) {
  setEnv("QUOR_API", "local");
  HubError e = hubError([] { WebSignIn::start("google"); });
  EXPECT_EQ(e.message, "Signing in in the browser needs the QuorDSP server. Use your email here.");
  EXPECT_EQ(e.code, "local");
  EXPECT_TRUE(workspace.opened.empty());
  // Nothing was started, so a callback has nothing to finish.
  EXPECT_EQ(hubError([] { WebSignIn::finish("quorhub://signin?code=x"); }).code, "web");
}

// ---- finish against a server of the test's own ----

class WebFinish : public WebSignInTest {
 protected:
  struct Answer {
    int status;
    std::string body;
  };
  // The finish route answers these in turn, then the last one again.
  void start(std::vector<Answer> answers) {
    // The handler outlives this call and may be copied by the server, so the answers and the
    // counter sit behind shared pointers and all copies advance the same counter.
    auto queue = std::make_shared<std::vector<Answer>>(std::move(answers));
    auto next = std::make_shared<size_t>(0);
    server.on("POST", "/auth/hub/finish", [queue, next](const httplib::Request&, httplib::Response& res) {
      // The index stops at the last answer: with four answers the fifth request gets number four
      // again. The list must hold at least one answer, as size() - 1 would wrap round on an empty
      // one.
      const Answer& a = (*queue)[std::min((*next)++, queue->size() - 1)];
      res.status = a.status;
      res.set_content(a.body, "application/json");
    });
    setEnv("QUOR_API", server.origin().c_str());
    setEnv("QUOR_SITE", "https://quordsp.test");
  }
  // Needs a WebSignIn::start before it, since back() on an empty list is undefined.
  std::string challengeOpened() { return queryItem(workspace.opened.back(), "hub"); }
  std::vector<Json> finishBodies() {
    std::vector<Json> out;
    for (const auto& r : server.requests()) out.push_back(Json::parse(r.body));
    return out;
  }

  LoopbackServer server;
};

TEST_F(WebFinish, UrlsThatAreNoUsableCallbackMakeNoRequestAndKeepTheVerifier) {
  start({{200, R"({"token":"T"})"}});
  WebSignIn::start("");
  // Each address misses in one way: another host or another case, no code, a name that merely
  // contains "code", a code without "=", missing slashes, an empty host, an escape that is not
  // hex, or one that does not decode to UTF-8.
  for (const std::string url : {"quorhub://other?code=x", "quorhub://SIGNIN?code=x", "quorhub://signin",
                                "quorhub://signin?", "quorhub://signin?codes=1&xcode=2",
                                "quorhub://signin?code", "quorhub:signin?code=x", "quorhub:///signin?code=x",
                                "quorhub://signin?code=%zz", "quorhub://signin?code=%ff", "no url at all"}) {
    // An ignored address returns the same nullopt as a finished sign-in, so the result alone
    // proves little; the missing request and the missing token checked below tell the two apart.
    EXPECT_EQ(WebSignIn::finish(url), std::nullopt) << url;
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(Store::token());
  EXPECT_EQ(WebSignIn::finish("quorhub://signin?code=ok"), std::nullopt);
  EXPECT_EQ(Store::token(), "T");
}

// Without a verifier the exchange could not succeed, so the code is refused before anything is
// sent.
TEST_F(WebFinish, WithoutAStartedSignInTheCallbackBelongsToAnotherHub) {
  start({{200, R"({"token":"T"})"}});
  HubError e = hubError([] { WebSignIn::finish("quorhub://signin?code=abc"); });
  EXPECT_EQ(e.message, "That sign in started in another Hub. Press Continue in the Hub again.");
  EXPECT_EQ(e.code, "web");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(WebFinish, SendsTheFirstCodeDecodedWithTheVerifierAndFinishesOnce) {
  start({{200, R"({"token":"T","user":{}})"}});
  WebSignIn::start("google");
  const std::string challenge = challengeOpened();

  // The path and the fragment are ignored, and the first of two codes counts. A + stays a plus and
  // is not read as a space: "a%2Bb+c%20d" decodes to "a+b+c d".
  EXPECT_EQ(WebSignIn::finish("quorhub://signin/path?x=1&code=a%2Bb+c%20d&code=second#frag"), std::nullopt);
  EXPECT_EQ(Store::token(), "T");
  auto bodies = finishBodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(json::string(bodies[0], "code"), "a+b+c d");
  // This is the comparison a PKCE server makes: the verifier sent now must hash to the challenge
  // that was in the opened address.
  EXPECT_EQ(WebSignIn::challenge(json::string(bodies[0], "verifier")), challenge);
  EXPECT_EQ(bodies[0].size(), 2u);

  // The verifier is spent.
  EXPECT_EQ(hubError([] { WebSignIn::finish("quorhub://signin?code=again"); }).code, "web");
  EXPECT_EQ(server.requests().size(), 1u);
}

// The "=" decides: "?code=" sends an empty code and leaves the verdict to the server, while
// "?code" in the list above is ignored.
TEST_F(WebFinish, AnEmptyCodeIsStillACode) {
  start({{200, R"({"token":"T"})"}});
  WebSignIn::start("");
  EXPECT_EQ(WebSignIn::finish("quorhub://signin?code="), std::nullopt);
  ASSERT_EQ(finishBodies().size(), 1u);
  EXPECT_EQ(finishBodies()[0]["code"], "");
}

TEST_F(WebFinish, FailuresKeepTheVerifierAndATicketEndsIt) {
  // In turn: a success with neither token nor ticket, a second step without its ticket, a server
  // error with its own text, and a proper ticket beside a token.
  start({{200, "{}"},
         {200, R"({"mfa":true})"},
         {500, R"({"error":"Down for maintenance.","code":"maintenance"})"},
         {200, R"({"mfa":true,"ticket":"mfa.x","token":"ignored"})"}});
  Store::setToken("before");
  WebSignIn::start("");
  // The first two answers have status 200 but nothing to go on with, so both become the general
  // message. The 500 that follows keeps the server's own text and code.
  for (int i = 0; i < 2; ++i) {
    HubError e = hubError([] { WebSignIn::finish("quorhub://signin?code=c"); });
    EXPECT_EQ(e.message, "Couldn’t sign in. Try again.");
    EXPECT_EQ(e.code, "web");
  }
  HubError down = hubError([] { WebSignIn::finish("quorhub://signin?code=c"); });
  EXPECT_EQ(down.message, "Down for maintenance.");
  EXPECT_EQ(down.code, "maintenance");

  EXPECT_EQ(WebSignIn::finish("quorhub://signin?code=c"), "mfa.x");
  // The token sent along with the ticket is not stored; the earlier one stays until the second
  // step is done.
  EXPECT_EQ(Store::token(), "before");
  EXPECT_EQ(hubError([] { WebSignIn::finish("quorhub://signin?code=c"); }).code, "web");

  // Every attempt of the one sign-in sent the same verifier.
  auto bodies = finishBodies();
  ASSERT_EQ(bodies.size(), 4u);
  for (const auto& b : bodies) EXPECT_EQ(b["verifier"], bodies[0]["verifier"]);
}

// ---- the whole round trip through the developer server's sign-in page ----

class WebRoundTrip : public WebSignInTest {
 protected:
  void SetUp() override {
    // The base must run first, as it installs the workspace that records the address the tests
    // follow.
    WebSignInTest::SetUp();
    server = std::make_unique<DevServerProcess>(home.root() / "devserver");
    setEnv("QUOR_API", server->origin().c_str());
    setEnv("QUOR_SITE", server->origin().c_str());
  }
  // What the browser does with the page: follow it to the quorhub callback.
  std::string callbackOf(const std::string& address) {
    // The client is bound to the origin and takes only the path and query, so the origin is cut
    // off the address. A page that fails or has no callback link gives an empty string.
    httplib::Client browser(server->origin());
    auto res = browser.Get(address.substr(server->origin().size()));
    if (!res || res->status != 200) return "";
    std::smatch m;
    return std::regex_search(res->body, m, std::regex("href=\"(quorhub://signin\\?code=[0-9a-f]+)\""))
               ? m[1].str()
               : "";
  }

  // A pointer, because the process can start only in SetUp, when the home exists. Members of this
  // class are destroyed before those of the base, so the server goes ahead of the home it works
  // in.
  std::unique_ptr<DevServerProcess> server;
};

TEST_F(WebRoundTrip, SignsInTheDemoAccount) {
  WebSignIn::start("apple");
  ASSERT_EQ(workspace.opened.size(), 1u);
  EXPECT_TRUE(workspace.opened[0].starts_with(server->origin() + "/signup.html?hub="));
  std::string callback = callbackOf(workspace.opened[0]);
  ASSERT_FALSE(callback.empty());

  EXPECT_EQ(WebSignIn::finish(callback), std::nullopt);
  ASSERT_TRUE(Store::token());
  // The call passes only if the token just stored is one the server knows.
  EXPECT_EQ(API::me(), Json({{"name", "Demo Musician"}, {"email", "demo@quordsp.com"}}));
}

// A second start replaces the verifier. The first page's code is bound to the first challenge, so
// the server finds a mismatch and answers "verifier". That failure keeps the verifier, which is
// why the second callback can still finish.
TEST_F(WebRoundTrip, OnlyTheSignInStartedLastCanFinish) {
  WebSignIn::start("");
  WebSignIn::start("");
  std::string first = callbackOf(workspace.opened[0]);
  std::string second = callbackOf(workspace.opened[1]);

  HubError e = hubError([&] { WebSignIn::finish(first); });
  EXPECT_EQ(e.code, "verifier");
  EXPECT_FALSE(Store::token());
  EXPECT_EQ(WebSignIn::finish(second), std::nullopt);
  EXPECT_TRUE(Store::token());

  // A code is spent by its first use.
  WebSignIn::start("");
  // The new start matters: without a verifier the call would end with "web" before reaching the
  // server, and the spent code would not be tested.
  EXPECT_EQ(hubError([&] { WebSignIn::finish(second); }).code, "code");
}

TEST_F(WebRoundTrip, ATwoStepAccountGetsATicket) {
  WebSignIn::start("");
  // The plus is written %2B because a bare + in a query is commonly read as a space, which would
  // name another account.
  std::string callback = callbackOf(workspace.opened[0] + "&email=demo%2B2fa%40quordsp.com");
  auto ticket = WebSignIn::finish(callback);
  ASSERT_TRUE(ticket);
  EXPECT_EQ(*ticket, "mfa.demo+2fa@quordsp.com");
  EXPECT_FALSE(Store::token());
  // Completing the second step stores the token, and the API::me call below depends on it.
  API::mfa(*ticket, "730914");
  EXPECT_EQ(json::string(*API::me(), "email"), "demo+2fa@quordsp.com");
}

}  // namespace
}  // namespace hub::test
