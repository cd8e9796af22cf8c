// API.base and API.remote: the address setting, the exact request, and the error model,
// over real HTTP on loopback.

#include <gtest/gtest.h>

#include "Loopback.h"
#include "account/API.h"
#include "state/Store.h"
#include "support/TestEnv.h"

namespace hub::test {
namespace {

// ---- the address setting (read once per process, so one case per test) ----

TEST(ApiBase, ExactlyLocalSelectsLocalMode) {
  // Having no value is how base reports local mode; any other setting tested here comes back as an
  // address.
  setEnv("QUOR_API", "local");
  EXPECT_FALSE(API::base().has_value());
}

TEST(ApiBase, LocalInOtherLetterCaseIsAnAddress) {
  // The comparison is case sensitive.
  setEnv("QUOR_API", "Local");
  EXPECT_EQ(API::base(), "Local");
}

TEST(ApiBase, LocalWithSpacesIsAnAddress) {
  // The setting is not trimmed, so a leading space is enough to make it an address.
  setEnv("QUOR_API", " local");
  EXPECT_EQ(API::base(), " local");
}

TEST(ApiBase, OneTrailingSlashIsRemoved) {
  // Request paths begin with a slash of their own, so one left on the base would be doubled.
  setEnv("QUOR_API", "http://127.0.0.1:9/");
  EXPECT_EQ(API::base(), "http://127.0.0.1:9");
}

TEST(ApiBase, OnlyOneOfTwoTrailingSlashesIsRemoved) {
  // Exactly one character is taken off: "9//" becomes "9/", not "9".
  setEnv("QUOR_API", "http://127.0.0.1:9//");
  EXPECT_EQ(API::base(), "http://127.0.0.1:9/");
}

// ---- requests and replies against a server of the test's own ----

class ApiRemote : public ::testing::Test {
 protected:
  // QUOR_API is fixed once the server's port is known, before anything reads it.
  void startServer() { setEnv("QUOR_API", (server.origin() + "/").c_str()); }

  // The home comes first so that it outlives the server, and so that Store works on a folder of
  // the test's own.
  TestHome home;
  LoopbackServer server;
};

TEST_F(ApiRemote, SendsContentTypeAndBearerTokenAndTheBodyAsJson) {
  server.reply("POST", "/auth/signup", 200, R"({"ok":1})");
  server.reply("GET", "/me", 200, R"({"name":"N"})");
  startServer();
  Store::setToken("tok-123");

  // The non-ASCII email checks that UTF-8 text survives being written as JSON, sent and parsed
  // again on the other side.
  EXPECT_EQ(API::remote("POST", "/auth/signup", Json{{"email", "é@x.fr"}, {"n", 1}}), Json({{"ok", 1}}));
  EXPECT_EQ(API::remote("GET", "/me", std::nullopt), Json({{"name", "N"}}));

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  // The base was set with a trailing slash, so this also shows that the joined address has no
  // double slash.
  EXPECT_EQ(seen[0].path, "/auth/signup");
  EXPECT_EQ(Json::parse(seen[0].body), Json({{"email", "é@x.fr"}, {"n", 1}}));
  // A count of 1 rules out a header sent twice. The content type is expected on the GET as well,
  // though it has no body.
  for (const auto& r : seen) {
    EXPECT_EQ(r.headers.count("content-type"), 1u) << r.path;
    EXPECT_EQ(r.headers.find("content-type")->second, "application/json") << r.path;
    EXPECT_EQ(r.headers.count("authorization"), 1u) << r.path;
    EXPECT_EQ(r.headers.find("authorization")->second, "Bearer tok-123") << r.path;
  }
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].body, "");
}

TEST_F(ApiRemote, WithoutATokenThereIsNoAuthorizationHeaderAtAll) {
  server.reply("POST", "/auth/logout", 200, "");
  startServer();
  Store::setToken(std::nullopt);

  // An empty successful reply becomes an empty object, so callers can look up fields without a
  // special case.
  EXPECT_EQ(API::remote("POST", "/auth/logout", std::nullopt), Json::object());

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].headers.count("authorization"), 0u);
  EXPECT_EQ(seen[0].headers.find("content-type")->second, "application/json");
  // A nullopt body sends no bytes at all, not "null" or "{}".
  EXPECT_EQ(seen[0].body, "");
}

// The token is changed between two otherwise equal requests. If it were cached, the second would
// still carry "first", and a new sign-in would go on using the old session.
TEST_F(ApiRemote, TheTokenIsReadWhenEachRequestIsBuilt) {
  server.reply("GET", "/me", 200, "{}");
  startServer();
  Store::setToken("first");
  API::remote("GET", "/me", std::nullopt);
  Store::setToken("second");
  API::remote("GET", "/me", std::nullopt);

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].headers.find("authorization")->second, "Bearer first");
  EXPECT_EQ(seen[1].headers.find("authorization")->second, "Bearer second");
}

TEST_F(ApiRemote, SuccessfulRepliesOfEveryShape) {
  struct Case {
    const char* path;
    std::string body;
    Json expected;
  };
  // Objects and arrays are passed through, while a bare string, a number or text that is not JSON
  // becomes an empty object. The status alone decides success, so an "error" field in a 200 reply
  // is plain data.
  const std::vector<Case> cases = {
      {"/empty", "", Json::object()},
      {"/text", "<html>hello</html>", Json::object()},
      {"/array", R"([{"id":"a"},2])", Json::parse(R"([{"id":"a"},2])")},
      {"/string", R"("just text")", Json::object()},
      {"/number", "42", Json::object()},
      {"/error-ignored", R"({"error":"not really","code":"x"})",
       Json({{"error", "not really"}, {"code", "x"}})},
      // Nested past what any copy or dump of it could take: no reply the client can use.
      {"/deep", std::string(200000, '[') + std::string(200000, ']'), Json::object()},
  };
  for (const auto& c : cases) server.reply("GET", c.path, 200, c.body);
  // Success is not limited to 200; a 201 is read in the same way.
  server.reply("GET", "/created", 201, R"({"a":true})");
  startServer();

  for (const auto& c : cases) EXPECT_EQ(API::remote("GET", c.path, std::nullopt), c.expected) << c.path;
  EXPECT_EQ(API::remote("GET", "/created", std::nullopt), Json({{"a", true}}));
}

TEST_F(ApiRemote, FailingStatusesCarryTheServerTextAndCodeOrTheFallbacks) {
  struct Case {
    const char* path;
    int status;
    std::string body;
    std::string message;
    std::string code;
  };
  // Message and code fall back separately: "/code-only" keeps "db" but builds its message from the
  // status, and "/error-only" keeps its text but gets "http-409". Values that are not text, such
  // as 5 or false, count as absent, and so does a body that is an array.
  const std::vector<Case> cases = {
      {"/both", 422, R"({"error":"Nope.","code":"email"})", "Nope.", "email"},
      {"/code-only", 500, R"({"code":"db"})", "Something went wrong (500).", "db"},
      {"/error-only", 409, R"({"error":"Taken."})", "Taken.", "http-409"},
      {"/not-json", 404, "<h1>404</h1>", "Something went wrong (404).", "http-404"},
      {"/empty", 503, "", "Something went wrong (503).", "http-503"},
      {"/not-text", 400, R"({"error":5,"code":false})", "Something went wrong (400).", "http-400"},
      {"/array", 400, R"(["error"])", "Something went wrong (400).", "http-400"},
      {"/redirect-loop-free", 302, "", "Something went wrong (302).", "http-302"},
  };
  for (const auto& c : cases) server.reply("GET", c.path, c.status, c.body);
  startServer();
  // A token is set so that the check after the loop can show that none of these statuses signs the
  // user out.
  Store::setToken("kept");

  for (const auto& c : cases) {
    HubError e = hubError([&] { API::remote("GET", c.path, std::nullopt); });
    EXPECT_EQ(e.message, c.message) << c.path;
    EXPECT_EQ(e.code, c.code) << c.path;
  }
  EXPECT_EQ(Store::token(), "kept");
}

// A 401 means the session is over. The server's text is shown when there is one, but its code
// "revoked" is replaced by "auth", so callers have one code to test for.
TEST_F(ApiRemote, A401ClearsTheTokenAndAlwaysSaysAuth) {
  server.reply("GET", "/me", 401, R"({"error":"Session revoked.","code":"revoked"})");
  server.reply("GET", "/catalog", 401, "");
  startServer();

  Store::setToken("t1");
  HubError withText = hubError([] { API::remote("GET", "/me", std::nullopt); });
  EXPECT_EQ(withText.message, "Session revoked.");
  EXPECT_EQ(withText.code, "auth");
  EXPECT_FALSE(Store::token());

  // The first 401 cleared the token, so a new one is needed to see the second reply clear it too.
  Store::setToken("t2");
  HubError bare = hubError([] { API::remote("GET", "/catalog", std::nullopt); });
  EXPECT_EQ(bare.message, "Please sign in again.");
  EXPECT_EQ(bare.code, "auth");
  EXPECT_FALSE(Store::token());
}

// A 401 to a sign-in means wrong credentials and says nothing about a session already stored, so
// the token stays and the server's own code is passed on.
TEST_F(ApiRemote, A401ToSignInKeepsTheTokenAndIsAnOrdinaryFailure) {
  server.reply("POST", "/auth/login", 401, R"({"error":"Wrong email or password.","code":"login"})");
  server.reply("POST", "/auth/2fa/verify", 401, "");
  startServer();
  Store::setToken("kept");

  HubError e = hubError([] { API::remote("POST", "/auth/login", Json::object()); });
  EXPECT_EQ(e.message, "Wrong email or password.");
  EXPECT_EQ(e.code, "login");
  EXPECT_EQ(Store::token(), "kept");

  // Only the sign-in path is spared.
  HubError other = hubError([] { API::remote("POST", "/auth/2fa/verify", Json::object()); });
  EXPECT_EQ(other.code, "auth");
  EXPECT_FALSE(Store::token());
}

TEST_F(ApiRemote, A401ToSignInWithoutTextFallsBackToTheStatus) {
  server.reply("POST", "/auth/login", 401, "");
  startServer();
  HubError e = hubError([] { API::remote("POST", "/auth/login", Json::object()); });
  // The fallback is the one for ordinary failures, not "Please sign in again.", which would make
  // no sense to someone who is signing in.
  EXPECT_EQ(e.message, "Something went wrong (401).");
  EXPECT_EQ(e.code, "http-401");
}

TEST_F(ApiRemote, RedirectsAreFollowed) {
  server.on("GET", "/hub",
            [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/moved"); });
  server.reply("GET", "/moved", 200, R"({"version":"9"})");
  startServer();
  // The result comes from the second address, so the caller never sees the 302.
  EXPECT_EQ(API::remote("GET", "/hub", std::nullopt), Json({{"version", "9"}}));
}

TEST_F(ApiRemote, ABodyThatIsNotJsonTextSendsNothing) {
  server.reply("POST", "/auth/login", 200, "{}");
  startServer();
  // The bytes FF FE are not valid UTF-8, so turning the body into text throws. That happens before
  // a connection is used, and the error is the JSON library's own, not a HubError.
  Json bad = {{"email", std::string("\xff\xfe")}};
  EXPECT_THROW(API::remote("POST", "/auth/login", bad), Json::exception);
  EXPECT_TRUE(server.requests().empty());
}

TEST(ApiOffline, AClosedPortIsOfflineAndKeepsTheToken) {
  TestHome home;
  setEnv("QUOR_API", ("http://127.0.0.1:" + std::to_string(closedPort())).c_str());
  Store::setToken("kept");
  HubError e = hubError([] { API::remote("GET", "/me", std::nullopt); });
  EXPECT_EQ(e.message, "Can’t reach QuorDSP. Check your connection.");
  EXPECT_EQ(e.code, "offline");
  // Losing the connection is no verdict on the session, so only the 401 path clears the token.
  EXPECT_EQ(Store::token(), "kept");
}

TEST(ApiOffline, AServerThatClosesWithoutAnsweringIsOffline) {
  TestHome home;
  LoopbackServer server;
  server.on("GET", "/me", [](const httplib::Request&, httplib::Response& res) {
    // Promises more than it sends, then the connection ends.
    res.set_content_provider(1000, "application/json", [](size_t, size_t, httplib::DataSink& sink) {
      sink.write("{", 1);
      return false;
    });
  });
  setEnv("QUOR_API", server.origin().c_str());
  // A reply cut short counts as offline. It is not read as a successful reply with unusable text,
  // which would give an empty object.
  EXPECT_EQ(hubError([] { API::remote("GET", "/me", std::nullopt); }).code, "offline");
}

}  // namespace
}  // namespace hub::test
