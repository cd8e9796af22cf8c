// The developer server as the Hub's own download, unpack and signature code meets it, over
// HTTP and over HTTPS with a certificate made for this test: packages, 404s, redirects,
// transfers that break off, and the build's signed demo data.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "account/API.h"
#include "account/Loopback.h"
#include "plugins/Archive.h"
#include "plugins/Download.h"
#include "plugins/Installer.h"
#include "plugins/Scan.h"
#include "plugins/Signature.h"
#include "support/TestEnv.h"
#include "update/SelfUpdate.h"
#include "util/Config.h"
#include "util/Crypto.h"
#include "util/Files.h"
#include "util/Json.h"
#include "util/Process.h"

// Starts the developer server on the signed demo data and drives the Hub's download, account,
// archive, signature and self-update code against it. Expected sizes and hashes come from the
// files on disk, so what arrived over the wire is compared with its source. In the fixture's tests
// start() comes first, because url() and the origin both read the server it creates. Settings
// reach the Hub code and the install helper through environment variables, set before the call
// that needs them. The last test takes its server and its environment from remote-hub.sh instead
// of the fixture.
extern char** environ;

namespace hub::test {
namespace {

const std::string offline = "Can’t reach QuorDSP. Check your connection.";
const std::string hubPackage = "QuorDSP-Hub-1.5.0.pkg";
const std::string archive = "quor-halcyon-au.zip";

fs::path signedData() {
  return QUOR_DEVSERVER_DATA;
}

// Line ends are cut off because the text is compared whole with QUOR_SIGNING_KEY and handed on as
// a key: a file holding "ab12\r\n" gives "ab12".
std::string devKey() {
  std::string hex = readFile(signedData() / "dev-key.pub");
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
  return hex;
}

std::string sha256Of(const fs::path& file) { return crypto::sha256File(file.string()); }

// A file that does not parse, or whose top level is not an array, gives an empty array, so
// catalogSha() then finds nothing and returns "".
Json signedCatalog() {
  auto parsed = json::parse(readFile(signedData() / "dev" / "catalog.json"));
  return parsed && parsed->is_array() ? *parsed : Json::array();
}

// Looks through each product's formats for an entry whose "url" is exactly the given name; the
// first match wins. On disk the "url" is a bare file name, while the catalog the server hands out
// has full addresses. No match gives "".
std::string catalogSha(const std::string& name) {
  for (const Json& product : signedCatalog()) {
    const Json formats = json::object(product, "formats");
    for (const auto& [fmt, entry] : formats.items())
      if (json::string(entry, "url") == name) return json::string(entry, "sha256");
  }
  return "";
}

struct Certificate {
  fs::path cert;
  fs::path key;
};

// A self-signed certificate for "localhost", made fresh for each test that needs one.
Certificate makeCertificate(const fs::path& dir) {
  fs::create_directories(dir);
  Certificate c{dir / "cert.pem", dir / "key.pem"};
  auto r = process::run(
      "/usr/bin/openssl",
      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
       "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout",
       c.key.string(), "-out", c.cert.string()});
  // Thrown rather than asserted: the ASSERT macros return without a value and so do not compile in
  // a function that returns one.
  if (r.status != 0) throw std::runtime_error("openssl req: " + r.err);
  return c;
}

enum class Scheme { http, https };

// GoogleTest finds this by its name and argument type and uses it to show the parameter as a word
// in its output.
void PrintTo(Scheme s, std::ostream* os) {
  *os << (s == Scheme::http ? "http" : "https");
}

// One developer server with the signed demo data, speaking the scheme of the test.
class DevServerTransfers : public ::testing::Test {
 protected:
  // The trustCertificate argument matters for https only. When it is false the server still gets
  // the fresh certificate, but QUOR_CA_BUNDLE is not pointed at it.
  void start(Scheme scheme, bool trustCertificate = true) {
    std::vector<std::string> args = {"--dev", (signedData() / "dev").string()};
    if (scheme == Scheme::https) {
      Certificate c = makeCertificate(home.root() / "tls");
      args.insert(args.end(), {"--tls-cert", c.cert.string(), "--tls-key", c.key.string()});
      // Read once per process, before the first transfer.
      if (trustCertificate) setEnv("QUOR_CA_BUNDLE", c.cert.c_str());
    }
    server = std::make_unique<DevServerProcess>(home.root() / "data", args);
  }

  std::string url(const std::string& path) const { return server->origin() + path; }

  // Declared before the server so that it is destroyed after it: the server's data and certificate
  // folders lie under home.root().
  TestHome home;
  std::unique_ptr<DevServerProcess> server;
};

class BothSchemes : public DevServerTransfers, public ::testing::WithParamInterface<Scheme> {};

TEST_P(BothSchemes, PackageRoutesGiveTheDownloadTheirOutcomes) {
  start(GetParam());
  const auto packageSize = static_cast<std::int64_t>(fs::file_size(signedData() / "dev" / hubPackage));
  const auto archiveSize = static_cast<std::int64_t>(fs::file_size(signedData() / "dev" / archive));
  // One route and its expected outcome. Either sha256 and size are filled in, or message and code
  // are.
  struct Case {
    std::string path;
    std::string sha256;  ///< empty: the download fails
    std::int64_t size = 0;
    std::string message;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"/packages/" + archive, catalogSha(archive), archiveSize, "", ""},
      {"/redirect/packages/" + archive, catalogSha(archive), archiveSize, "", ""},
      {"/packages/" + hubPackage, sha256Of(signedData() / "dev" / hubPackage), packageSize, "", ""},
      {"/packages/no-such-package.zip", "", 0, "Download failed (404)", "http-404"},
      {"/redirect/packages/no-such-package.zip", "", 0, "Download failed (404)", "http-404"},
      {"/drop/packages/" + archive, "", 0, offline, "offline"},
      {"/drop/packages/" + hubPackage, "", 0, offline, "offline"},
  };
  // A SHA-256 in hex has 64 digits. If catalogSha() found nothing, the empty hash would turn the
  // first two cases into expected failures, so the test stops here instead.
  ASSERT_EQ(cases[0].sha256.size(), 64u);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Each case gets a new, empty folder; otherwise the check that a failed transfer leaves
    // nothing would see the files of earlier cases.
    const fs::path folder = home.root() / "got" / std::to_string(n++);
    fs::create_directories(folder);
    const fs::path dest = folder / "download";
    std::int64_t ticked = 0;
    // The callback is given the bytes added since its last call, not a running total, so the sum
    // must come to the file's size.
    auto fetch = [&] { return Download::fetch(url(c.path), dest, [&](std::int64_t b) { ticked += b; }); };
    if (c.sha256.empty()) {
      HubError e = hubError(fetch);
      EXPECT_EQ(e.message, c.message);
      EXPECT_EQ(e.code, c.code);
      // Nothing of a broken transfer is left behind, not even the partial file.
      EXPECT_TRUE(fs::is_empty(folder));
    } else {
      EXPECT_EQ(fetch(), c.sha256);
      EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(dest)), c.size);
      EXPECT_EQ(ticked, c.size);
    }
  }
}

TEST_P(BothSchemes, TheReleaseRecordOffersThePackageAtThisServer) {
  start(GetParam());
  // Set after start(), because the origin is known only once the server is there.
  setEnv("QUOR_API", server->origin().c_str());
  setEnv("QUOR_DOMAIN", "localhost");
  auto record = API::hubUpdate();
  ASSERT_TRUE(record);
  EXPECT_EQ(json::string(*record, "version"), "1.5.0");
  const Json pkg = json::object(*record, "pkg");
  const std::string pkgUrl = json::string(pkg, "url");
  EXPECT_EQ(pkgUrl, url("/packages/" + hubPackage));
  EXPECT_EQ(json::string(pkg, "sha256"), sha256Of(signedData() / "dev" / hubPackage));
  EXPECT_EQ(json::int64(pkg, "size", 0),
            static_cast<std::int64_t>(fs::file_size(signedData() / "dev" / hubPackage)));
  // The self-update takes its package over HTTPS only.
  EXPECT_EQ(SelfUpdate::allowed(pkgUrl), GetParam() == Scheme::https);
}

INSTANTIATE_TEST_SUITE_P(Schemes, BothSchemes, ::testing::Values(Scheme::http, Scheme::https),
                         [](const ::testing::TestParamInfo<Scheme>& p) {
                           // This becomes the end of the test's name, where GoogleTest allows only
                           // letters, digits and underscores.
                           return p.param == Scheme::http ? "http" : "https";
                         });

TEST_F(DevServerTransfers, EveryDemoArchiveHoldsABundleSignedWithTheDevKey) {
  start(Scheme::https);
  setEnv("QUOR_API", server->origin().c_str());
  // A result that tests true ends the test here, before the catalog is asked for.
  ASSERT_FALSE(API::login(Config::demoEmail(), Config::demoPassword()));
  const Json catalog = API::catalog();
  const std::string devPublic = devKey();
  // A second, unrelated key. Without the refusal it must cause, a verifyBundle() that accepted
  // everything would pass.
  const std::string otherPublic = Signature::generateKey().publicHex;
  int archives = 0;
  for (const Json& product : catalog) {
    const Json formats = json::object(product, "formats");
    for (const auto& [fmt, entry] : formats.items()) {
      const std::string source = json::string(entry, "url");
      SCOPED_TRACE(source);
      ASSERT_TRUE(source.starts_with(server->origin() + "/packages/"));
      // Made anew for each archive, so findBundle() cannot pick up a bundle unpacked in an earlier
      // round.
      files::WorkFolder work("quor-devserver-test-");
      const fs::path zip = work.path() / "archive.zip";
      EXPECT_EQ(Download::fetch(source, zip, nullptr), json::string(entry, "sha256"));
      Archive::unpack(zip, work.path() / "unpacked");
      auto bundle = Installer::findBundle(work.path() / "unpacked", Scan::ext(fmt));
      ASSERT_TRUE(bundle);
      EXPECT_NO_THROW(Signature::verifyBundle(*bundle, devPublic));
      EXPECT_THROW(Signature::verifyBundle(*bundle, otherPublic), Signature::Refused);
      ++archives;
    }
  }
  // Guards against an empty catalog, with which the loop would check nothing and the test would
  // still pass.
  EXPECT_GE(archives, 2);
}

TEST_F(DevServerTransfers, TheReleasePackageIsSignedAndTheInstallHelperTakesIt) {
  start(Scheme::https);
  setEnv("QUOR_API", server->origin().c_str());
  auto record = API::hubUpdate();
  ASSERT_TRUE(record);
  const Json pkg = json::object(*record, "pkg");
  const fs::path file = home.root() / "QuorDSP-Hub.pkg";
  EXPECT_EQ(Download::fetch(json::string(pkg, "url"), file, nullptr), json::string(pkg, "sha256"));
  EXPECT_GT(Signature::verifyPackage(file, devKey()), 0u);
  EXPECT_THROW(Signature::verifyPackage(file, Signature::generateKey().publicHex), Signature::Refused);

  // The helper checks the package again with the key it is given and installs the tree.
  const fs::path prefix = home.root() / "prefix";
  // The helper runs as a process of its own, so the key and the install prefix must be in the
  // environment before it is started.
  setEnv("QUOR_SIGNING_KEY", devKey().c_str());
  setEnv("QUOR_PREFIX", prefix.c_str());
  auto r = process::run(QUOR_INSTALL_HELPER, {"--package", file.string(), "--version", "1.5.0"});
  ASSERT_EQ(r.status, 0) << r.err;
  const fs::path hub = prefix / "bin" / "quordsp-hub";
  ASSERT_TRUE(fs::is_regular_file(hub));
  EXPECT_NE(fs::status(hub).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_TRUE(fs::is_regular_file(prefix / "libexec" / "quordsp-hub" / "quordsp-hub-install"));
}

TEST_F(DevServerTransfers, AnUntrustedCertificateIsATransportFailure) {
  start(Scheme::https, /*trustCertificate=*/false);
  const fs::path dest = home.root() / "download";
  // The failure must look just like a dropped connection, with the same code and message, and must
  // leave no file at the destination.
  HubError e = hubError([&] { Download::fetch(url("/packages/" + archive), dest, nullptr); });
  EXPECT_EQ(e.code, "offline");
  EXPECT_EQ(e.message, offline);
  EXPECT_FALSE(fs::exists(dest));
}

// The constructor must throw when the server does not come up. No fixture is used, as no server is
// meant to run.
TEST(DevServerTls, AnUnusableCertificateStopsTheServer) {
  TestHome home;
  writeFile(home.root() / "cert.pem", "not a certificate");
  writeFile(home.root() / "key.pem", "not a key");
  EXPECT_THROW(DevServerProcess(home.root() / "data", {"--tls-cert", (home.root() / "cert.pem").string(),
                                                       "--tls-key", (home.root() / "key.pem").string()}),
               std::runtime_error);
  // A certificate without its key is a usage error, not a plain HTTP server.
  const Certificate c = makeCertificate(home.root() / "tls");
  EXPECT_THROW(DevServerProcess(home.root() / "data", {"--tls-cert", c.cert.string()}), std::runtime_error);
}

// remote-hub.sh as a developer runs it: its "export" lines until the last one it prints.
struct RemoteHubScript {
  // The value -1 means there is no script to stop: either none was started or stop() has already
  // dealt with it.
  pid_t pid = -1;
  bool leftBehind = false;
  std::map<std::string, std::string> env;

  explicit RemoteHubScript(const fs::path& data) {
    const std::string script = (sourceDir() / "tools/devserver/remote-hub.sh").string();
    std::vector<std::string> args = {"/bin/sh", script, "--build", QUOR_BINARY_DIR, "--data", data.string()};
    Started started = startReading(args, "# Demo accounts", true);
    pid = started.pid;
    const std::string& text = started.text;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("export ")) continue;
      auto eq = line.find('=');
      // The name starts after the 7 characters of "export " and ends at the first "=". In "export
      // QUOR_DOMAIN=localhost" that sign is at 18, so the name is the 11 characters from 7 on.
      // Later "=" signs stay in the value, and quotes would not be removed.
      if (eq != std::string::npos) env[line.substr(7, eq - 7)] = line.substr(eq + 1);
    }
  }
  // Covers a test that leaves early through a failed ASSERT; after an explicit stop() it does
  // nothing.
  ~RemoteHubScript() { stop(); }
  // Returns the raw wait status, or 0 if nothing was running. The script is waited for first,
  // because an unreaped process still counts as a member of its group. Signal 0 to -pid then only
  // asks whether the group has members left, which requires the script to lead its own group.
  int stop() {
    int status = 0;
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, &status, 0);
      // Whatever the script left of its group is ended here: a server left behind would hold
      // the test's output open.
      leftBehind = ::kill(-pid, 0) == 0;
      if (leftBehind) ::kill(-pid, SIGKILL);
      pid = -1;
    }
    return status;
  }
};

TEST(RemoteHubScript, PrintsAWorkingRemoteEnvironmentAndCleansUpOnStop) {
  TestHome home;
  RemoteHubScript script(home.root() / "data");
  for (const char* name : {"QUOR_API", "QUOR_SITE", "QUOR_DOMAIN", "QUOR_SIGNING_KEY", "QUOR_CA_BUNDLE"})
    ASSERT_TRUE(script.env.contains(name)) << name;
  EXPECT_TRUE(script.env["QUOR_API"].starts_with("https://localhost:"));
  EXPECT_EQ(script.env["QUOR_SITE"], script.env["QUOR_API"]);
  EXPECT_EQ(script.env["QUOR_DOMAIN"], "localhost");
  EXPECT_EQ(script.env["QUOR_SIGNING_KEY"], devKey());
  // Copies the printed settings into this process, as a shell would on running the export lines,
  // so that the Hub code called below uses the script's server.
  for (const auto& [name, value] : script.env) setEnv(name.c_str(), value.c_str());

  // What the Hub does first in an update: the record, the package, its checks.
  auto record = API::hubUpdate();
  ASSERT_TRUE(record);
  const std::string pkgUrl = json::string(json::object(*record, "pkg"), "url");
  EXPECT_TRUE(SelfUpdate::allowed(pkgUrl)) << pkgUrl;
  const fs::path file = home.root() / "QuorDSP-Hub.pkg";
  EXPECT_EQ(Download::fetch(pkgUrl, file, nullptr), json::string(json::object(*record, "pkg"), "sha256"));
  EXPECT_TRUE(SelfUpdate::verified(file));

  // Stopping the script stops its server and removes its certificate folder.
  const fs::path certFolder = fs::path(script.env["QUOR_CA_BUNDLE"]).parent_path();
  EXPECT_TRUE(fs::exists(certFolder));
  script.stop();
  EXPECT_FALSE(script.leftBehind) << "the server outlived the script";
  EXPECT_FALSE(fs::exists(certFolder));
  // The address worked a moment ago, so an "offline" failure now shows that the server is really
  // gone.
  HubError e = hubError([&] { Download::fetch(pkgUrl, home.root() / "again", nullptr); });
  EXPECT_EQ(e.code, "offline");
}

}  // namespace
}  // namespace hub::test
