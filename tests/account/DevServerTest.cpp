// The developer server as a browser or another client meets it: HTTP statuses and error bodies
// of the account routes, the website feed, the sign-in page, packages and static files.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

#include "Loopback.h"
#include "support/TestEnv.h"
#include "util/Json.h"

namespace hub::test {
namespace {

class DevServerHttp : public ::testing::Test {
 protected:
  // This is not done in SetUp because some tests must first write the folders they name in args.
  // The client is made last, since the origin is known only once the server runs.
  void startWith(std::vector<std::string> args = {}) {
    server = std::make_unique<DevServerProcess>(home.root() / "data", std::move(args));
    client = std::make_unique<httplib::Client>(server->origin());
  }
  // An empty token sends no authorization header at all, which the server must treat as signed
  // out.
  httplib::Result post(const std::string& path, const Json& body, const std::string& token = "") {
    httplib::Headers h;
    if (!token.empty()) h.emplace("authorization", "Bearer " + token);
    return client->Post(path.c_str(), h, body.dump(), "application/json");
  }
  httplib::Result get(const std::string& path, const std::string& token = "") {
    httplib::Headers h;
    if (!token.empty()) h.emplace("authorization", "Bearer " + token);
    return client->Get(path.c_str(), h);
  }

  // Destruction runs upwards from the client, so the server is gone before the home with its data
  // folder.
  TestHome home;
  std::unique_ptr<DevServerProcess> server;
  std::unique_ptr<httplib::Client> client;
};

TEST_F(DevServerHttp, AccountFailuresHaveStatusesAndErrorBodies) {
  startWith();
  // The "exists" and "wrong password" cases below need this account.
  ASSERT_EQ(post("/auth/signup", {{"email", "a@x.io"}, {"password", "password1"}})->status, 200);

  struct Case {
    std::string what;
    // Each request is held as a function and runs only in the loop, so a failure is reported under
    // the name of its case.
    std::function<httplib::Result()> request;
    int status;
    std::string code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"bad email",
       [&] {
         return post("/auth/signup", {{"email", "x"}, {"password", "password1"}});
       },
       422, "email", "That email doesn’t look right."},
      {"short password",
       [&] {
         return post("/auth/signup", {{"email", "b@x.io"}, {"password", "1"}});
       },
       422, "password", "Use at least 8 characters for the password."},
      {"exists",
       [&] {
         // The capital A checks that addresses are compared without regard to case.
         return post("/auth/signup", {{"email", "A@x.io"}, {"password", "password1"}});
       },
       409, "exists", "There’s already an account with this email. Sign in instead."},
      {"wrong password",
       [&] {
         // The password is also too short, but sign-in does not apply the length rule: the answer
         // is 401, not 422.
         return post("/auth/login", {{"email", "a@x.io"}, {"password", "nope"}});
       },
       401, "login", "Wrong email or password."},
      {"bad ticket",
       [&] {
         return post("/auth/2fa/verify", {{"ticket", "t"}, {"code", "730914"}});
       },
       410, "http-410", "That sign in has expired. Enter your email and password again."},
      {"no token", [&] { return get("/me"); }, 401, "auth", "Please sign in again."},
      {"unknown token", [&] { return get("/catalog", "nope"); }, 401, "auth", "Please sign in again."},
      {"wrong method", [&] { return get("/auth/login"); }, 404, "http-404", "Not found: GET /auth/login"},
      {"unknown path", [&] { return post("/nothing/here", Json::object()); }, 404, "http-404",
       "Not found: POST /nothing/here"},
      {"not json", [&] { return client->Post("/auth/login", "{oops", "application/json"); }, 400, "http-400",
       "The request body isn’t JSON."},
  };
  for (const auto& c : cases) {
    auto res = c.request();
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json") << c.what;
    Json body = Json::parse(res->body);
    // The whole body is compared, so an extra field would fail too. Where the server has no
    // specific code it sends "http-" and the status, as in "http-410".
    EXPECT_EQ(body, Json({{"error", c.message}, {"code", c.code}})) << c.what;
  }
}

TEST_F(DevServerHttp, SignedInRoutesAndTheAccountsFileInTheDataFolder) {
  startWith();
  auto made = post("/auth/signup", {{"name", "Ada"}, {"email", "ada@x.io"}, {"password", "password1"}});
  ASSERT_EQ(made->status, 200);
  std::string token = json::string(Json::parse(made->body), "token");

  auto me = get("/me", token);
  EXPECT_EQ(me->status, 200);
  EXPECT_EQ(Json::parse(me->body), Json({{"name", "Ada"}, {"email", "ada@x.io"}}));
  EXPECT_TRUE(Json::parse(get("/catalog", token)->body).is_array());
  EXPECT_EQ(post("/auth/logout", Json::object(), token)->status, 200);
  // The same token was good for /me a moment ago, so the 401 shows that logout ended the session
  // on the server.
  EXPECT_EQ(get("/me", token)->status, 401);

  // The file is read while the server still runs, so accounts must be written as they change and
  // not just at shutdown. Users are keyed by their normalised email.
  Json accounts = Json::parse(readFile(home.root() / "data" / "mock-accounts.json"));
  EXPECT_TRUE(accounts["users"].contains("ada@x.io"));
  EXPECT_TRUE(accounts["users"].contains("demo@quordsp.com"));
  EXPECT_TRUE(accounts["users"].contains("demo+2fa@quordsp.com"));
  // Seeding leaves no session behind.
  EXPECT_TRUE(accounts["sessions"].empty());
}

TEST_F(DevServerHttp, TheProductFeedHasPluginsAndTheBundleOffer) {
  startWith();
  auto res = get("/products.json");
  ASSERT_EQ(res->status, 200);
  Json feed = Json::parse(res->body);
  EXPECT_GE(json::objects(feed, "plugins").size(), 4u);
  bool offer = false;
  // The offer may stand anywhere among the bundles, so the loop collects the result and the check
  // follows it.
  for (const auto& b : json::objects(feed, "bundles")) offer |= json::string(b, "id") == "shortcuts";
  EXPECT_TRUE(offer);

  // A feed in the data folder takes its place.
  writeFile(home.root() / "data" / "products.json", R"({"plugins":[{"id":"x"}]})");
  // The file was added after the start, so the server has to look for it on each request and not
  // only once.
  EXPECT_EQ(Json::parse(get("/products.json")->body), Json::parse(R"({"plugins":[{"id":"x"}]})"));
}

TEST_F(DevServerHttp, PackagesAreServedFromTheDevFolderAndNamedInTheCatalogue) {
  // The folder is filled before the start. One product has both kinds of address: a bare file name
  // for "au", with a space to force escaping, and a full URL for "vst3".
  const fs::path dev = home.root() / "dev";
  writeFile(dev / "catalog.json",
            R"([{"id":"a","formats":{"au":{"url":"a au.zip"},"vst3":{"url":"https://x/a"}}}])");
  writeFile(dev / "hub.json", R"({"version":"7.0","url":"https://quordsp.com/hub"})");
  writeFile(dev / "a au.zip", "PK-bytes");
  startWith({"--dev", dev.string()});

  std::string token = json::string(
      Json::parse(post("/auth/signup", {{"email", "a@x.io"}, {"password", "password1"}})->body), "token");
  Json catalogue = Json::parse(get("/catalog", token)->body);
  ASSERT_EQ(catalogue.size(), 1u);
  std::string url = catalogue[0]["formats"]["au"]["url"];
  // A bare name becomes an address on this server with the space escaped as %20; a full URL is
  // left as it is.
  EXPECT_EQ(url, server->origin() + "/packages/a%20au.zip");
  EXPECT_EQ(catalogue[0]["formats"]["vst3"]["url"], "https://x/a");
  EXPECT_EQ(Json::parse(get("/hub")->body)["version"], "7.0");

  // The client already knows the origin, so only the path is passed on. Fetching it also shows
  // that %20 is turned back into the space of the real file name.
  auto archive = get(url.substr(server->origin().size()));
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->status, 200);
  EXPECT_EQ(archive->body, "PK-bytes");
  EXPECT_EQ(archive->get_header_value("Content-Type"), "application/zip");
  EXPECT_EQ(get("/packages/missing.zip")->status, 404);
}

TEST_F(DevServerHttp, StaticFilesNeverLeaveTheirFolder) {
  const fs::path root = home.root() / "site";
  writeFile(root / "index.html", "<h1>home</h1>");
  writeFile(root / "shortcuts.html", "<h1>bundle</h1>");
  // The file lies beside the served folder, where one step up would reach it, and the link gives a
  // second way to it from inside.
  writeFile(home.root() / "secret.txt", "secret");
  fs::create_symlink(home.root() / "secret.txt", root / "link.txt");
  startWith({"--root", root.string()});

  EXPECT_EQ(get("/")->body, "<h1>home</h1>");
  EXPECT_EQ(get("/")->get_header_value("Content-Type"), "text/html; charset=utf-8");
  // A path without an extension finds the page of the same name with .html.
  EXPECT_EQ(get("/shortcuts")->body, "<h1>bundle</h1>");
  // The paths try plain dots, escaped dots, an escaped slash, a symbolic link and the packages
  // route. A check on the raw path text alone would miss the escaped forms, and one that does not
  // resolve links would miss link.txt.
  for (const std::string path : {"/../secret.txt", "/%2e%2e/secret.txt", "/..%2fsecret.txt", "/link.txt",
                                 "/packages/../../secret.txt"}) {
    auto res = client->Get(path.c_str());
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << path;
    EXPECT_EQ(res->body.find("secret\""), std::string::npos) << path;
    EXPECT_NE(res->body, "secret") << path;
  }
}

TEST_F(DevServerHttp, TheSignInPageNeedsAChallengeAndCodesNeedTheirVerifier) {
  startWith();
  // The page is refused both without a challenge and with one of the wrong form, because a code is
  // issued for a particular challenge.
  EXPECT_EQ(get("/signup.html")->status, 400);
  EXPECT_EQ(get("/signup.html?hub=short")->status, 400);

  // RFC 7636 appendix B: this verifier belongs to this challenge.
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  // The "via" value shows up in the wording of the page, which is checked below.
  auto page = get("/signup.html?hub=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&via=google");
  ASSERT_EQ(page->status, 200);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(page->body, m, std::regex("quorhub://signin\\?code=([0-9a-f]+)")));
  const std::string code = m[1];
  EXPECT_NE(page->body.find("with Google"), std::string::npos);

  // One extra character gives the verifier a different hash, which no longer matches the
  // challenge.
  auto wrong = post("/auth/hub/finish", {{"code", code}, {"verifier", verifier + "x"}});
  EXPECT_EQ(wrong->status, 400);
  EXPECT_EQ(Json::parse(wrong->body)["code"], "verifier");
  // The failed attempt spent the code.
  auto again = post("/auth/hub/finish", {{"code", code}, {"verifier", verifier}});
  EXPECT_EQ(again->status, 400);
  // The verifier is right this time, so the code "code" instead of "verifier" shows that the
  // sign-in code itself is no longer known.
  EXPECT_EQ(Json::parse(again->body)["code"], "code");

  // A new page load issues a new code for the same challenge, which the right verifier can then
  // redeem.
  auto fresh = get("/signup.html?hub=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  ASSERT_TRUE(std::regex_search(fresh->body, m, std::regex("quorhub://signin\\?code=([0-9a-f]+)")));
  auto ok = post("/auth/hub/finish", {{"code", m[1].str()}, {"verifier", verifier}});
  ASSERT_EQ(ok->status, 200);
  Json reply = Json::parse(ok->body);
  EXPECT_TRUE(json::optString(reply, "token"));
  EXPECT_EQ(reply["user"], Json({{"name", "Demo Musician"}, {"email", "demo@quordsp.com"}}));
}

TEST_F(DevServerHttp, ATakenPortIsReported) {
  startWith();
  // The search runs from the end because the origin has an earlier colon, after "http".
  std::string port = server->origin().substr(server->origin().rfind(':') + 1);
  // The first server still holds the port, so the second cannot start, and its constructor must
  // throw instead of handing back an object without a server.
  EXPECT_THROW(DevServerProcess(home.root() / "other", {"--port", port}), std::runtime_error);
}

TEST_F(DevServerHttp, ABodyNestedPastTheLimitIsNoJsonAndTheServerLivesOn) {
  startWith();
  // The brackets balance and the object is closed, so the text is well formed; depth is the only
  // reason to refuse it.
  const std::string deep = R"({"email":)" + std::string(120000, '[') + std::string(120000, ']') + "}";
  auto res = client->Post("/auth/login", deep, "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(Json::parse(res->body)["error"], "The request body isn’t JSON.");
  // A 400 alone would not show that the process is still healthy, so a second request has to be
  // answered too.
  ASSERT_TRUE(get("/products.json"));
}

// A connection to the server that sends nothing, or its headers a byte at a time.
class Peer {
 public:
  // The constructor connects at once and records failure in connected_ instead of throwing.
  // SOCK_CLOEXEC keeps the socket out of programs the test process starts, where a copy would hold
  // the connection open.
  explicit Peer(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  // The connection lasts exactly as long as the object, which is how the test keeps its peers
  // attached.
  ~Peer() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  bool connected() const { return connected_; }
  // The server may drop a peer at any moment. MSG_NOSIGNAL turns the write into an error instead
  // of a SIGPIPE that would end the test process, and that error is ignored because being dropped
  // is allowed.
  void send(const std::string& text) { (void)!::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }

 private:
  int fd_;
  bool connected_ = false;
};

// Idle and slow peers hold their connections for as long as the test runs; a request of
// someone else must still be answered meanwhile.
TEST_F(DevServerHttp, IdleAndSlowPeersCannotStarveOtherRequests) {
  startWith();
  const int port = std::stoi(server->origin().substr(server->origin().rfind(':') + 1));
  std::vector<std::unique_ptr<Peer>> idle, slow;
  for (int i = 0; i < 300; ++i) idle.push_back(std::make_unique<Peer>(port));
  for (int i = 0; i < 100; ++i) {
    slow.push_back(std::make_unique<Peer>(port));
    // There is no blank line after the headers, so this request stays incomplete and the server
    // goes on waiting for the rest.
    slow.back()->send("GET /products.json HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  }
  ASSERT_TRUE(idle.back()->connected() && slow.back()->connected());
  // Written by the test and read by the trickle thread, hence atomic.
  std::atomic<bool> answered{false};
  // Each round adds one byte to an unfinished header line of all 100 slow peers, so they never
  // look idle. The limit of 600 rounds at 100 ms gives at least 60 seconds, longer than the two 20
  // second timeouts below put together.
  std::thread trickle([&] {
    for (int n = 0; !answered && n < 600; ++n) {
      for (auto& p : slow) p->send("X");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  httplib::Client other(server->origin());
  // The timeouts turn a starved request into an empty result that the test can report, instead of
  // a long wait.
  other.set_connection_timeout(20);
  other.set_read_timeout(20);
  auto res = other.Get("/products.json");
  // The flag must be set before the join, or the thread would run through all its rounds. Both
  // come before the assertion, because a failed ASSERT returns at once, and destroying a thread
  // that is not joined ends the process.
  answered = true;
  trickle.join();
  ASSERT_TRUE(res) << "no answer while idle and slow peers were connected";
  EXPECT_EQ(res->status, 200);
}

}  // namespace
}  // namespace hub::test
