// The account operations: the same behaviour in local mode (the mock in process) and in remote
// mode against the developer server over HTTP, and the reply shapes only a server can send.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>

#include "Loopback.h"
#include "account/API.h"
#include "plugins/Scan.h"
#include "state/Store.h"
#include "support/TestEnv.h"
#include "util/Info.h"

namespace hub::test {
namespace {

// Each TEST_P body below runs once per value, so an expectation outside a GetParam() branch must
// hold for the in-process mock and for the HTTP server alike.
enum class Mode { local, remote };

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter in its
// output.
std::ostream& operator<<(std::ostream& out, Mode m) {
  return out << (m == Mode::local ? "local" : "remote");
}

class AccountOps : public ::testing::TestWithParam<Mode> {
 protected:
  // QUOR_API has to be set before the first API call of the test, because the address is read once
  // per process. In remote mode the server must already be running, since its origin is the value
  // to set.
  void SetUp() override {
    if (GetParam() == Mode::remote) {
      server = std::make_unique<DevServerProcess>(home.root() / "devserver");
      setEnv("QUOR_API", server->origin().c_str());
    } else {
      setEnv("QUOR_API", "local");
    }
  }

  // Members are destroyed in reverse order, so the server goes before the home that holds its data
  // folder.
  TestHome home;
  std::unique_ptr<DevServerProcess> server;
};

TEST_P(AccountOps, SignUpSignsInAndTheAccountIsNormalised) {
  API::signup("Ada", "  Ada@Example.COM\t", "password1");
  EXPECT_TRUE(Store::token());
  EXPECT_EQ(API::me(), Json({{"name", "Ada"}, {"email", "ada@example.com"}}));
}

// An address containing "+2fa" stands for an account with a second step, so one sign-up of each
// kind covers both results of login: nullopt when the session is complete, or a ticket to pass on
// to mfa.
TEST_P(AccountOps, SignInWithAndWithoutTheSecondStep) {
  API::signup("", "plain@x.io", "password1");
  API::signup("", "two+2fa@x.io", "password2");
  API::logout();
  ASSERT_FALSE(Store::token());

  EXPECT_EQ(API::login("PLAIN@x.io", "password1"), std::nullopt);
  EXPECT_EQ(json::string(*API::me(), "email"), "plain@x.io");
  API::logout();

  auto step = API::login("two+2fa@x.io", "password2");
  ASSERT_TRUE(step);
  // The ticket is "mfa." followed by the email, in both modes. The case table of the next test
  // relies on this form when it writes a ticket by hand.
  EXPECT_EQ(*step, Json({{"mfa", true}, {"ticket", "mfa.two+2fa@x.io"}}));
  EXPECT_FALSE(Store::token());
  // Spaces around and inside the code are ignored, so " 730 914 " counts as 730914.
  API::mfa(json::string(*step, "ticket"), " 730 914 ");
  EXPECT_EQ(json::string(*API::me(), "email"), "two+2fa@x.io");
}

// The two sign-ups supply the accounts that the "exists", "wrong password" and "wrong code" cases
// need. The logout matters as well: with a token left over, the catalogue case would not fail and
// the final check would find a session.
TEST_P(AccountOps, FailuresHaveTheSameMessagesAndCodesInBothModes) {
  API::signup("", "taken@x.io", "password1");
  API::signup("", "step+2fa@x.io", "password1");
  API::logout();

  struct Case {
    const char* what;
    std::function<void()> op;
    std::string message;
    std::string code;
  };
  // Where input breaks two rules the email is judged first: "a@b" with password "x" reports
  // "email", not "password". "1234567" has seven characters, one short of the minimum. Wrong
  // password and unknown account give the same message and code.
  const std::vector<Case> cases = {
      {"bad email", [] { API::signup("", "no-at-sign.io", "password1"); }, "That email doesn’t look right.",
       "email"},
      {"bad email beats short password", [] { API::signup("", "a@b", "x"); },
       "That email doesn’t look right.", "email"},
      {"short password", [] { API::signup("", "new@x.io", "1234567"); },
       "Use at least 8 characters for the password.", "password"},
      {"exists in any case", [] { API::signup("", "TAKEN@x.io", "password1"); },
       "There’s already an account with this email. Sign in instead.", "exists"},
      {"wrong password", [] { API::login("taken@x.io", "password2"); }, "Wrong email or password.", "login"},
      {"no account", [] { API::login("nobody@x.io", "password1"); }, "Wrong email or password.", "login"},
      {"bad ticket", [] { API::mfa("ticket", "730914"); },
       "That sign in has expired. Enter your email and password again.", "http-410"},
      {"wrong code", [] { API::mfa("mfa.step+2fa@x.io", "000000"); },
       "That code didn’t work. Check the app and try again.", "http-403"},
      {"catalogue signed out", [] { API::catalog(); }, "Please sign in again.", "auth"},
  };
  for (const auto& c : cases) {
    HubError e = hubError(c.op);
    EXPECT_EQ(e.message, c.message) << c.what;
    EXPECT_EQ(e.code, c.code) << c.what;
  }
  EXPECT_FALSE(Store::token());
}

TEST_P(AccountOps, AForgottenSessionMeansSignedOut) {
  Store::setToken("not-a-session");
  // A session that is not recognised gives nullopt here instead of a thrown HubError.
  EXPECT_EQ(API::me(), std::nullopt);
  // The server's 401 clears the stored token; the mock leaves the Hub's token alone.
  if (GetParam() == Mode::remote) {
    EXPECT_FALSE(Store::token());
  }
}

TEST_P(AccountOps, SignOutEndsTheSessionOnTheServer) {
  API::signup("", "out@x.io", "password1");
  // Logout forgets the stored token, so a copy is kept and put back afterwards. The last
  // expectation then shows that the session itself has ended, not just that the Hub lost its
  // token.
  std::string token = *Store::token();
  API::logout();
  EXPECT_FALSE(Store::token());
  Store::setToken(token);
  EXPECT_EQ(API::me(), std::nullopt);
}

TEST_P(AccountOps, TheDemoCatalogueAndANewerHub) {
  API::signup("", "shop@x.io", "password1");
  Json catalogue = API::catalog();
  ASSERT_GE(catalogue.size(), 4u);
  // Local packages are files on disk; remote ones are served under /packages/ by the server this
  // test started, whose port is known only at run time.
  const std::string prefix = GetParam() == Mode::local ? "file://" : server->origin() + "/packages/";
  for (const auto& product : catalogue) {
    EXPECT_TRUE(json::optString(product, "id")) << product;
    EXPECT_TRUE(json::optString(product, "bundleId")) << product;
    EXPECT_TRUE(json::optString(product, "version")) << product;
    for (const char* fmt : {"au", "vst3"}) {
      // Both formats are required of each product, and the file name must end in the format, as in
      // "-au.zip" or "-vst3.zip".
      std::string url = json::string(json::object(json::object(product, "formats"), fmt), "url");
      EXPECT_TRUE(url.starts_with(prefix)) << url;
      EXPECT_TRUE(url.ends_with(std::string("-") + fmt + ".zip")) << url;
    }
  }

  auto update = API::hubUpdate();
  ASSERT_TRUE(update);
  // A positive result from Scan::cmp means that the first version is the newer one.
  EXPECT_GT(Scan::cmp(json::string(*update, "version"), API::runningVersion()), 0);
  EXPECT_TRUE(json::string(*update, "url").starts_with("https://"));
  EXPECT_TRUE(json::optString(json::object(*update, "pkg"), "url"));
}

// The lambda supplies the last part of each test name, which GoogleTest requires to be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Modes, AccountOps, ::testing::Values(Mode::local, Mode::remote),
                         [](const auto& p) { return p.param == Mode::local ? "local" : "remote"; });

// ---- replies only a server of the test's own gives ----

class AccountReplies : public ::testing::Test {
 protected:
  // Answers the listed bodies in turn, then the last one again.
  void answer(const std::string& method, const std::string& path, std::vector<std::string> bodies) {
    // The handler outlives this call, so it owns its state through shared pointers, and copies of
    // it advance one common position. The mutex is there because requests may be handled on server
    // threads.
    auto queue = std::make_shared<std::vector<std::string>>(std::move(bodies));
    auto next = std::make_shared<size_t>(0);
    auto mutex = std::make_shared<std::mutex>();
    auto handler = [queue, next, mutex](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(*mutex);
      // The index stops at the last body: with two bodies, the third request computes min(2, 1) =
      // 1 and repeats the second. The list must hold at least one body.
      const std::string& body = (*queue)[std::min(*next, queue->size() - 1)];
      ++*next;
      res.set_content(body, "application/json");
    };
    if (method == "GET")
      server.on("GET", path, handler);
    else
      server.on("POST", path, handler);
  }
  // Call this after the answers are registered and before the first API call, which fixes the
  // address for the rest of the process.
  void start() { setEnv("QUOR_API", server.origin().c_str()); }
  size_t requestsTo(const std::string& path) {
    size_t n = 0;
    for (const auto& r : server.requests()) n += r.path == path;
    return n;
  }

  TestHome home;
  LoopbackServer server;
};

// The replies are used up in order, one per login call, so adding, removing or moving a call
// shifts every later expectation onto a different body.
TEST_F(AccountReplies, SignInReplyShapes) {
  answer(
      "POST", "/auth/login",
      {"", "not json", R"({"mfa":true,"ticket":"T","token":"X","extra":1})", R"({"mfa":false,"token":"X"})",
       R"({"mfa":true,"token":"Y"})", R"({"mfa":"true","ticket":"T"})", R"({"token":7})"});
  start();
  Store::setToken("before");

  // The first two bodies, an empty one and one that is not JSON, arrive as successful replies but
  // carry no token, which counts as a failed sign-in.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(hubError([] { API::login("a", "b"); }).code, "login");
  // The ticket wins over the token "X" in the same reply: nothing is stored, "before" survives,
  // and fields other than "mfa" and "ticket" are dropped from the result.
  EXPECT_EQ(API::login("a", "b"), Json({{"mfa", true}, {"ticket", "T"}}));
  EXPECT_EQ(Store::token(), "before");
  EXPECT_EQ(API::login("a", "b"), std::nullopt);
  EXPECT_EQ(Store::token(), "X");
  // A true "mfa" without a ticket text is an ordinary sign-in.
  EXPECT_EQ(API::login("a", "b"), std::nullopt);
  EXPECT_EQ(Store::token(), "Y");
  // The text "true" is not the boolean, so this reply is no second step, and without a token it is
  // no sign-in either.
  HubError e = hubError([] { API::login("a", "b"); });
  EXPECT_EQ(e.message, "Wrong email or password.");
  // A token that is a number is refused, and the one stored earlier stays.
  EXPECT_EQ(hubError([] { API::login("a", "b"); }).code, "login");
  EXPECT_EQ(Store::token(), "Y");

  auto seen = server.requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(Json::parse(seen[0].body), Json({{"email", "a"}, {"password", "b"}, {"twoStep", true}}));
}

TEST_F(AccountReplies, StepAndSignUpRepliesWithoutAToken) {
  answer("POST", "/auth/2fa/verify", {"{}"});
  answer("POST", "/auth/signup", {R"({"user":{}})"});
  start();
  HubError step = hubError([] { API::mfa("t", "c"); });
  EXPECT_EQ(step.message, "That code didn’t work. Check the app and try again.");
  EXPECT_EQ(step.code, "mfa");
  // The reply decides here, not a check in the client: "e" and "p" would break the email and
  // password rules, yet the code is "signup".
  HubError made = hubError([] { API::signup("n", "e", "p"); });
  EXPECT_EQ(made.message, "Couldn’t create the account.");
  EXPECT_EQ(made.code, "signup");
  EXPECT_FALSE(Store::token());
}

TEST_F(AccountReplies, SignedOutMeAndLogoutMakeNoRequest) {
  answer("GET", "/me", {"{}"});
  answer("POST", "/auth/logout", {"{}"});
  start();
  // Without a token there is no session to ask about or to end, so both calls finish locally.
  Store::setToken(std::nullopt);
  EXPECT_EQ(API::me(), std::nullopt);
  API::logout();
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(AccountReplies, MeIsTheRecordOnlyWhenItIsAnObject) {
  answer("GET", "/me", {R"({"name":"N","plan":"pro"})", "[1]"});
  start();
  Store::setToken("t");
  EXPECT_EQ(API::me(), Json({{"name", "N"}, {"plan", "pro"}}));
  // "[1]" is valid JSON but not an object, so it counts as no account.
  EXPECT_EQ(API::me(), std::nullopt);
}

TEST_F(AccountReplies, CatalogueOfAnotherShapeIsEmpty) {
  // The list is taken whole or not at all: the single "b" in the second reply discards the valid
  // product beside it.
  answer("GET", "/catalog", {R"({"products":[]})", R"([{"id":"a"},"b"])", R"([{"id":"a"}])"});
  start();
  EXPECT_EQ(API::catalog(), Json::array());
  EXPECT_EQ(API::catalog(), Json::array());
  EXPECT_EQ(API::catalog(), Json::parse(R"([{"id":"a"}])"));
}

TEST_F(AccountReplies, HubUpdateOnlyForANewerHttpsRelease) {
  const std::string newer =
      R"({"version":"1.10.0","url":"https://quordsp.com/hub","pkg":{"url":"u","size":3}})";
  // The first six replies each break one rule: plain http, a scheme in capitals, the running
  // version itself, an older version, no version, and a version that is a number. The last is
  // accepted because 1.10.0 is compared by number, 10 against 4; as text it would sort below
  // 1.4.0.
  answer(
      "GET", "/hub",
      {R"({"version":"9.0","url":"http://quordsp.com/hub"})",
       R"({"version":"9.0","url":"HTTPS://quordsp.com"})",
       R"({"version":"1.4.0","url":"https://quordsp.com/hub"})", R"({"version":"1.3.9","url":"https://q"})",
       R"({"url":"https://quordsp.com/hub"})", R"({"version":2,"url":"https://q"})", newer});
  start();
  // The table is built around this version, so the test stops here if it changes.
  ASSERT_EQ(API::runningVersion(), "1.4.0");
  for (int i = 0; i < 6; ++i) EXPECT_EQ(API::hubUpdate(), std::nullopt) << i;
  EXPECT_EQ(API::hubUpdate(), Json::parse(newer));
}

TEST_F(AccountReplies, AMissingRunningVersionCountsAsZero) {
  // With no version in the info, runningVersion falls back to "0", which makes even 0.0.1 an
  // update.
  Info::replaceForTesting(Json::object());
  answer("GET", "/hub", {R"({"version":"0.0.1","url":"https://q"})"});
  start();
  EXPECT_EQ(API::runningVersion(), "0");
  EXPECT_TRUE(API::hubUpdate());
}

TEST(AccountOffline, SignOutStillForgetsTheTokenAndMeFailsWithoutSigningOut) {
  TestHome home;
  setEnv("QUOR_API", ("http://127.0.0.1:" + std::to_string(closedPort())).c_str());
  Store::setToken("t");
  // An unreachable server says nothing about the session, so me throws instead of returning
  // nullopt, and the token stays for a later try.
  EXPECT_EQ(hubError([] { API::me(); }).code, "offline");
  EXPECT_EQ(Store::token(), "t");
  // Logout does not pass the connection failure on; the token is dropped whether or not the server
  // heard of it.
  API::logout();
  EXPECT_FALSE(Store::token());
}

}  // namespace
}  // namespace hub::test
