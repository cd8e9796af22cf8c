// Downloads over real HTTP on loopback and local copies of real files.

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "account/HubError.h"
#include "plugins/Download.h"
#include "support/TestEnv.h"
#include "util/Crypto.h"

namespace {

using namespace hub;
namespace fs = std::filesystem;

// Written out instead of computed with hexSha, so the tests for empty input do not rest on
// crypto::sha256 being right.
const std::string emptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Starts from a fixed state, so each call gives the same bytes and a shorter pattern is the
// beginning of a longer one. Blocks that are lost, repeated or swapped therefore change the
// contents and the digest.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t x = 2463534242u;
  for (auto& c : s) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

std::string hexSha(const std::string& bytes) {
  return crypto::hex(crypto::sha256(bytes));
}

// Records what fetch reported and what it threw.
struct Outcome {
  // Stays empty when the download throws, because the assignment in fetch is never reached.
  std::string digest;
  std::vector<std::int64_t> ticks;
  std::optional<HubError> error;

  std::int64_t total() const {
    std::int64_t t = 0;
    for (auto n : ticks) t += n;
    return t;
  }
};

// Catches HubError and nothing else. Ticks reported before a failure stay in the outcome, while a
// std::system_error goes on to the caller, which is why the file system tests call Download::fetch
// directly.
Outcome fetch(const std::string& url, const fs::path& dest) {
  Outcome o;
  try {
    o.digest = Download::fetch(url, dest, [&](std::int64_t n) { o.ticks.push_back(n); });
  } catch (const HubError& e) {
    o.error = e;
  }
  return o;
}

// Lists everything in the folder, sorted because iteration order is undefined, so a leftover
// temporary file makes an exact comparison fail.
std::vector<std::string> folderNames(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class Server {
 public:
  Server() {
    // The port is known before the thread starts, and the constructor returns only once the server
    // is running, so a test can connect at once.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Server() {
    // The listening call returns after stop(), and only then can join() finish; destroying a
    // thread that is still joinable would end the program.
    server_.stop();
    thread_.join();
  }
  httplib::Server& http() { return server_; }
  std::string url(const std::string& path) const {
    // Unlike FileServer::url, this expects the path to begin with a slash.
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

class RemoteTest : public ::testing::Test {
 protected:
  test::TestHome home;
  fs::path work = home.root() / "work";
  const std::string body = pattern(700'000);
  // Handlers run on the server's threads while the test reads these from its own, hence the
  // atomics.
  std::atomic<int> hits{0};
  std::atomic<bool> credentialsSent{false};
  // Must stay the last member. Members are destroyed in reverse order, so the server stops before
  // body, hits and credentialsSent, which its handlers use, go away.
  Server server;

  void SetUp() override {
    fs::create_directories(work);
    auto& s = server.http();
    s.Get("/file.zip", [this](const httplib::Request& req, httplib::Response& res) {
      ++hits;
      // Set once and never cleared, so a single request with credentials is enough to fail a test
      // that checks it.
      if (req.has_header("Cookie") || req.has_header("Authorization")) credentialsSent = true;
      res.set_content(body, "application/zip");
    });
    s.Get("/empty.zip",
          [](const httplib::Request&, httplib::Response& res) { res.set_content("", "application/zip"); });
    s.Get("/missing.zip", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("<html>not here</html>", "text/html");
    });
    s.Get("/broken.zip", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content("", "text/plain");
    });
    s.Get("/moved.zip", [](const httplib::Request&, httplib::Response& res) {
      // The cookie's path covers the whole server, so a client that kept cookies would send it to
      // /file.zip, where the handler looks for it. The route takes two hops: 302 to /again.zip,
      // then 301 to /file.zip.
      res.set_header("Set-Cookie", "session=secret; Path=/");
      res.set_redirect("/again.zip", 302);
      res.set_content("redirect body, not the file", "text/plain");
    });
    s.Get("/again.zip",
          [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/file.zip", 301); });
    s.Get("/to-file.zip", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("file://" + (work / "secret.txt").string(), 302);
    });
    // Announces the whole archive, sends a part, then the connection goes away.
    s.Get("/drop.zip", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(body.size(), "application/zip",
                               [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 // Blocks go out at offsets 0 and 100'000, and the call at 200'000
                                 // ends it, so 200'000 of the announced 700'000 bytes are sent.
                                 // The fixed block size never reads past body for that reason.
                                 if (offset >= 200'000) return false;
                                 sink.write(body.data() + offset, 100'000);
                                 return true;
                               });
    });
  }
};

TEST_F(RemoteTest, AStatus200StreamsToTheDestinationWithTicksAndTheDigest) {
  // An existing file shows that a successful download replaces it completely, with no old bytes
  // left at the end.
  test::writeFile(work / "au.zip", "an older archive that is replaced");
  Outcome o = fetch(server.url("/file.zip"), work / "au.zip");
  ASSERT_FALSE(o.error) << o.error->message;
  EXPECT_EQ(o.digest, hexSha(body));
  EXPECT_EQ(test::readFile(work / "au.zip"), body);
  // The ticks are increments and not running totals, so their sum has to equal the body size.
  EXPECT_EQ(o.total(), static_cast<std::int64_t>(body.size()));
  EXPECT_GT(o.ticks.size(), 1u) << "one tick per received chunk, not one at the end";
  for (auto n : o.ticks) EXPECT_GT(n, 0);
  EXPECT_EQ(folderNames(work), std::vector<std::string>{"au.zip"}) << "no temporary file left";
}

TEST_F(RemoteTest, AnEmptyBodyGivesAnEmptyFileAndTheDigestOfNothing) {
  Outcome o = fetch(server.url("/empty.zip"), work / "au.zip");
  ASSERT_FALSE(o.error);
  EXPECT_EQ(o.digest, emptyDigest);
  // No bytes means no tick at all, not one tick of 0.
  EXPECT_TRUE(o.ticks.empty());
  EXPECT_EQ(fs::file_size(work / "au.zip"), 0u);
}

TEST_F(RemoteTest, RedirectsAreFollowedWithoutCarryingCookies) {
  Outcome o = fetch(server.url("/moved.zip"), work / "au.zip");
  ASSERT_FALSE(o.error) << o.error->message;
  EXPECT_EQ(o.digest, hexSha(body));
  EXPECT_EQ(test::readFile(work / "au.zip"), body) << "the redirect's own body is not part of the file";
  // Bytes of the redirect answers must not be counted as progress either, or a progress display
  // would pass its total.
  EXPECT_EQ(o.total(), static_cast<std::int64_t>(body.size()));
  EXPECT_FALSE(credentialsSent.load());
}

// The first fetch receives a cookie on its way and the second goes straight to /file.zip, so state
// kept between calls would show there. Both end at that route once, which gives two hits.
TEST_F(RemoteTest, EachFetchStartsWithoutStateOfTheLastOne) {
  ASSERT_FALSE(fetch(server.url("/moved.zip"), work / "a.zip").error);
  ASSERT_FALSE(fetch(server.url("/file.zip"), work / "b.zip").error);
  EXPECT_EQ(hits.load(), 2);
  EXPECT_FALSE(credentialsSent.load());
}

struct StatusCase {
  const char* path;
  const char* message;
  const char* code;
};

// GoogleTest finds this by argument lookup and uses it to show the parameter; without it the
// struct would be printed as raw bytes.
void PrintTo(const StatusCase& c, std::ostream* os) {
  *os << c.path;
}

// RemoteTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class StatusTest : public RemoteTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusTest, FailsAndLeavesTheDestinationAsItWas) {
  const StatusCase& c = GetParam();
  // Each case starts with an older archive in place. Even /drop.zip, which fails after part of the
  // body has arrived, must leave it untouched, so the destination may change only after a complete
  // download.
  test::writeFile(work / "au.zip", "the archive from before");
  Outcome o = fetch(server.url(c.path), work / "au.zip");
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->message, c.message);
  EXPECT_EQ(o.error->code, c.code);
  EXPECT_EQ(test::readFile(work / "au.zip"), "the archive from before");
  EXPECT_EQ(folderNames(work), std::vector<std::string>{"au.zip"}) << "no temporary file left";
}

// /nothing-here has no route and gets the server's own 404, while /missing.zip sends one with an
// HTML body; both must look the same to the caller. The dropped transfer began with a success
// status but counts as a connection failure, so its code is "offline" and not an http one.
INSTANTIATE_TEST_SUITE_P(
    Failures, StatusTest,
    ::testing::Values(StatusCase{"/missing.zip", "Download failed (404)", "http-404"},
                      StatusCase{"/nothing-here", "Download failed (404)", "http-404"},
                      StatusCase{"/broken.zip", "Download failed (500)", "http-500"},
                      StatusCase{"/drop.zip", "Can’t reach QuorDSP. Check your connection.", "offline"},
                      // A server may not send the Hub to read local files.
                      StatusCase{"/to-file.zip", "Can’t reach QuorDSP. Check your connection.", "offline"}));

TEST(Offline, AClosedPortIsOffline) {
  test::TestHome home;
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  // The zeroed address leaves the port at 0, which asks the system for a free one; getsockname
  // then tells which it chose, in network byte order.
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ::close(s);  // bound, never listening, now closed: nothing answers there

  const fs::path dest = home.root() / "au.zip";
  Outcome o = fetch("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/au.zip", dest);
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->message, "Can’t reach QuorDSP. Check your connection.");
  EXPECT_EQ(o.error->code, "offline");
  // A failed connection must not leave an empty file behind.
  EXPECT_FALSE(fs::exists(dest));
}

TEST(Offline, AnUnusableAddressIsOffline) {
  test::TestHome home;
  // An address without a host, one with an unsupported scheme and one without a scheme at all.
  for (const char* url : {"http://", "gopher://127.0.0.1/x", "not a url"}) {
    Outcome o = fetch(url, home.root() / "au.zip");
    ASSERT_TRUE(o.error) << url;
    EXPECT_EQ(o.error->code, "offline") << url;
  }
}

TEST_F(RemoteTest, AMissingDestinationFolderIsAFileSystemError) {
  // The server would answer normally, so the failure can come only from the destination.
  // EXPECT_THROW also accepts derived types such as fs::filesystem_error. Passing nullptr covers a
  // call without a progress callback.
  EXPECT_THROW(Download::fetch(server.url("/file.zip"), work / "no/such/au.zip", nullptr), std::system_error);
}

class LocalTest : public ::testing::Test {
 protected:
  test::TestHome home;
  fs::path dir = home.root() / "files";

  void SetUp() override { fs::create_directories(dir); }
  // Puts the path in as it is, without percent escapes, so it suits plain names; the test with a
  // space writes its address by hand.
  std::string url(const fs::path& p) { return "file://" + p.string(); }
};

TEST_F(LocalTest, CopiesIn256KiBChunksWithATickEach) {
  const std::string bytes = pattern(600'000);
  test::writeFile(dir / "src.zip", bytes);
  Outcome o = fetch(url(dir / "src.zip"), dir / "dest.zip");
  ASSERT_FALSE(o.error);
  // Two full chunks of 262'144 make 524'288, and the remaining 75'712 bring the sum to 600'000. A
  // short last chunk is reported with its real size.
  EXPECT_EQ(o.ticks, (std::vector<std::int64_t>{262'144, 262'144, 75'712}));
  EXPECT_EQ(o.digest, hexSha(bytes));
  EXPECT_EQ(test::readFile(dir / "dest.zip"), bytes);
}

TEST_F(LocalTest, AnEmptySourceGivesAnEmptyFileNoTickAndTheDigestOfNothing) {
  test::writeFile(dir / "src.zip", "");
  // With nothing to copy, the destination still has to be emptied, so older contents make the
  // check meaningful.
  test::writeFile(dir / "dest.zip", "old contents that must go");
  Outcome o = fetch(url(dir / "src.zip"), dir / "dest.zip");
  ASSERT_FALSE(o.error);
  EXPECT_TRUE(o.ticks.empty());
  EXPECT_EQ(o.digest, emptyDigest);
  EXPECT_EQ(fs::file_size(dir / "dest.zip"), 0u);
}

TEST_F(LocalTest, PercentEscapesAndTheLocalhostFormAreUnderstood) {
  test::writeFile(dir / "My Plug-in.zip", "abc");
  // %20 has to become a space before the file is opened, since the name on disk contains a real
  // one. The second address puts a host between the slashes and the path and must reach the same
  // file.
  Outcome spaced = fetch("file://" + dir.string() + "/My%20Plug-in.zip", dir / "a.zip");
  ASSERT_FALSE(spaced.error) << spaced.error->message;
  EXPECT_EQ(spaced.digest, hexSha("abc"));
  Outcome localhost = fetch("file://localhost" + dir.string() + "/My%20Plug-in.zip", dir / "b.zip");
  ASSERT_FALSE(localhost.error) << localhost.error->message;
  EXPECT_EQ(test::readFile(dir / "b.zip"), "abc");
}

TEST_F(LocalTest, AMissingSourceCantBeOpened) {
  Outcome o = fetch(url(dir / "gone.zip"), dir / "dest.zip");
  ASSERT_TRUE(o.error);
  // The message names just the file, not its folder. The code is "error" because a missing local
  // file says nothing about the connection.
  EXPECT_EQ(o.error->message, "Can’t open gone.zip");
  EXPECT_EQ(o.error->code, "error");
  EXPECT_FALSE(fs::exists(dir / "dest.zip"));
}

TEST_F(LocalTest, AnUnwritableDestinationIsAFileSystemError) {
  // The source exists, so the exception must come from opening the destination, whose folder is
  // missing.
  test::writeFile(dir / "src.zip", "abc");
  EXPECT_THROW(Download::fetch(url(dir / "src.zip"), dir / "no/such/dest.zip", nullptr), std::system_error);
}

TEST_F(LocalTest, DigestsAreLowerCaseHex) {
  test::writeFile(dir / "src.zip", pattern(1234));
  Outcome o = fetch(url(dir / "src.zip"), dir / "dest.zip");
  // SHA-256 gives 32 bytes and thus 64 hex digits. The case matters because digests are compared
  // as plain strings.
  ASSERT_EQ(o.digest.size(), 64u);
  EXPECT_EQ(o.digest.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
