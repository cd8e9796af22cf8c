// The Hub's self-update end to end over HTTPS on loopback, with the install helper run
// directly into a temporary prefix: what is accepted, every refusal with its message, the
// helper's own check of the package, and the relaunch that waits for the old process.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "install/Support.h"
#include "platform/Platform.h"
#include "plugins/Signature.h"
#include "support/TestEnv.h"
#include "update/SelfUpdate.h"
#include "util/Files.h"
#include "util/Stop.h"

namespace {

using namespace hub;
namespace fs = std::filesystem;

// The fixture below hands this address to the code under test as QUOR_SUPPORT, and the expected
// message is built from the same constant, so the two can't drift apart. It has to stay above
// signatureMessage: namespace-scope objects in one file are initialised from top to bottom, and
// the message reads it while it is being built.
const std::string support = "help@quordsp.test";
const std::string signatureMessage =
    "The update isn’t signed by QuorDSP, so it wasn’t installed. Write to " + support + ".";
// The host in the text is the value SelfUpdateRun puts in QUOR_DOMAIN, so this message only
// matches in tests that use that fixture.
const std::string noPkgMessage = "This update can’t be installed from the Hub. Get it at localhost/download.";

// Keeps each block with its delay and runs none of them. A test can therefore check that a restart
// was scheduled for 0.5 s and then fire it by hand without waiting. A posted block is kept with
// delay 0 and so counts as an entry in later too.
struct FakeQueue : platform::MainQueue {
  std::vector<std::pair<double, std::function<void()>>> later;
  void post(std::function<void()> block) override { later.emplace_back(0, std::move(block)); }
  void after(double seconds, std::function<void()> block) override {
    later.emplace_back(seconds, std::move(block));
  }
  void every(double, std::function<void()>) override {}
};

// Counts the requests to quit instead of ending the process, which here is the test runner itself.
struct FakeApplication : platform::Application {
  int terminated = 0;
  void terminate() override { ++terminated; }
};

using Events = std::vector<std::pair<std::string, int>>;

// ---------------------------------------------------------------------------------------
// The maker's-domain rule and the download counter

struct UrlCase {
  const char* url;
  bool allowed;
};

class Allowed : public ::testing::TestWithParam<UrlCase> {
 protected:
  // The environment belongs to the whole process and other tests set other domains, so each case
  // sets its own before it asks.
  Allowed() { test::setEnv("QUOR_DOMAIN", "quordsp.com"); }
};

TEST_P(Allowed, TakesHttpsFromTheMakersDomainAndItsSubDomainsOnly) {
  EXPECT_EQ(SelfUpdate::allowed(GetParam().url), GetParam().allowed) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(
    Urls, Allowed,
    ::testing::Values(
        UrlCase{"https://quordsp.com/QuorDSP-Hub.pkg", true},
        UrlCase{"https://dl.quordsp.com/QuorDSP-Hub.pkg", true},
        UrlCase{"https://DL.QuorDSP.COM/QuorDSP-Hub.pkg", true},
        UrlCase{"https://a.b.quordsp.com:8443/x", true}, UrlCase{"http://quordsp.com/QuorDSP-Hub.pkg", false},
        UrlCase{"HTTP://quordsp.com/x", false}, UrlCase{"ftp://quordsp.com/x", false},
        UrlCase{"HTTPS://quordsp.com/QuorDSP-Hub.pkg", false},
        UrlCase{"Https://dl.quordsp.com/QuorDSP-Hub.pkg", false}, UrlCase{"https://evilquordsp.com/x", false},
        UrlCase{"https://quordsp.com.evil.com/x", false}, UrlCase{"https://other.com/x", false},
        UrlCase{"https://quordsp.com@evil.com/x", false}, UrlCase{"https://.quordsp.com/x", false},
        UrlCase{"https:///x", false}, UrlCase{"quordsp.com/x", false}, UrlCase{"", false}));

TEST(AllowedWithoutDomain, NothingPassesWhenNoDomainIsSet) {
  test::setEnv("QUOR_DOMAIN", "");
  // This host ends in a dot on purpose. A rule that takes hosts ending in "." plus the domain
  // would shrink to "." when there is no domain, and would let "example." through.
  EXPECT_FALSE(SelfUpdate::allowed("https://example./x"));
  EXPECT_FALSE(SelfUpdate::allowed("https://quordsp.com/x"));
}

struct CounterCase {
  const char* name;
  std::int64_t total;
  // Byte counts of the successive chunks, not running totals.
  std::vector<std::int64_t> ticks;
  // The percentages expected to be reported, in order. A chunk that doesn't change the percentage
  // adds no entry, so this can be shorter than ticks.
  std::vector<int> shown;
};

// GoogleTest finds this by argument-dependent lookup and prints the case by its name rather than
// as raw bytes.
void PrintTo(const CounterCase& c, std::ostream* os) {
  *os << c.name;
}

class CounterTest : public ::testing::TestWithParam<CounterCase> {};

TEST_P(CounterTest, ShowsTruncatedPercentagesOnceAndNeverOneHundred) {
  const CounterCase& c = GetParam();
  Events events;
  SelfUpdate::Counter counter(c.total,
                              [&](const std::string& phase, int p) { events.emplace_back(phase, p); });
  for (auto n : c.ticks) counter.add(n);
  Events want;
  for (int p : c.shown) want.emplace_back("download", p);
  EXPECT_EQ(events, want);
}

// Traced for "truncates" with 1000 bytes: 5 is 0.5 % and shows 0, 9 is still 0 and shows nothing,
// 10 shows 1, and 1000 would be 100 but is held at 99. A total below one is taken as 1, so the
// first chunk already goes past the end and shows 99; the second 500 of the first case changes
// nothing and stays silent.
INSTANTIATE_TEST_SUITE_P(
    Ticks, CounterTest,
    ::testing::Values(CounterCase{"missing_size_shows_99_at_once", 1, {500, 500}, {99}},
                      CounterCase{"below_one_counts_as_one", -5, {1}, {99}},
                      CounterCase{"truncates", 1000, {5, 4, 1, 990}, {0, 1, 99}},
                      CounterCase{"first_tick_reports_even_zero", 1000, {1, 1, 8}, {0, 1}},
                      CounterCase{"the_whole_file_is_99", 200, {100, 100}, {50, 99}},
                      CounterCase{"more_than_announced_stays_99", 100, {150, 50}, {99}}));

// ---------------------------------------------------------------------------------------
// Runs against a real HTTPS server into a temporary prefix

class SelfUpdateRun : public ::testing::Test {
 protected:
  // The members are initialised before this body runs, so the key, the certificate and the prefix
  // already exist when their values go into the environment. With localhost as the domain, the
  // loopback server's addresses pass the maker's-domain rule, and the CA bundle lets its own
  // certificate be accepted.
  SelfUpdateRun() {
    test::setEnv("QUOR_DOMAIN", "localhost");
    test::setEnv("QUOR_SUPPORT", support.c_str());
    test::setEnv("QUOR_SIGNING_KEY", maker.publicHex.c_str());
    test::setEnv("QUOR_CA_BUNDLE", cert.cert.c_str());
    test::setEnv("QUOR_PREFIX", prefix.c_str());
    test::setEnv("QUOR_ELEVATE", "");
  }

  // The order of these members matters. The folders and the certificate are made under
  // home.root(), and the server takes the address of cert, so each has to be declared after what
  // it uses. Destruction runs the other way round, which ends the server before its certificate
  // and home last.
  test::TestHome home;
  Signature::KeyPair maker = Signature::generateKey();
  test::Certificate cert = test::makeCertificate(home.root() / "tls");
  fs::path prefix = home.root() / "opt" / "quordsp-hub";
  fs::path src = home.root() / "src";
  test::FileServer server{&cert};
  FakeQueue queue;
  FakeApplication application;
  Events events;

  void SetUp() override {
    platform::Services s;
    // The services hold plain pointers to fixture members, so they are good only for as long as
    // this test object lives.
    s.queue = &queue;
    s.application = &application;
    platform::install(s);
    // The installed Hub: its executable, its install helper and a file the next release drops.
    test::writeFile(prefix / "bin/quordsp-hub", "#!/bin/sh\n# 1.4.0\n");
    fs::permissions(prefix / "bin/quordsp-hub", fs::perms(0755));
    // No package made here contains this file. It has to be gone after a successful update, which
    // shows that the tree is replaced rather than merged, and still there after a refused one.
    test::writeFile(prefix / "share/quordsp-hub/old-only.txt", "1.4.0");
    // The real helper goes where the Hub looks for it inside its prefix. The packages carry no
    // libexec folder, so this too disappears with a successful update and makes any replacement
    // visible in installedTree.
    const fs::path helper = prefix / "libexec/quordsp-hub/quordsp-hub-install";
    fs::create_directories(helper.parent_path());
    fs::copy_file(QUOR_INSTALL_HELPER, helper);
  }

  // A Hub package: a tar.gz of a small install tree, signed with key unless empty.
  fs::path package(const std::string& name, const std::string& key, const std::string& version = "1.5.0",
                   bool withHub = true) {
    const fs::path root = src / name;
    if (withHub) {
      test::writeFile(root / "bin/quordsp-hub", "#!/bin/sh\n# " + version + "\nexit 0\n");
      fs::permissions(root / "bin/quordsp-hub", fs::perms(0755));
    }
    test::writeFile(root / "share/quordsp-hub/version.txt", version);
    const fs::path file = src / (name + ".pkg");
    std::vector<fs::path> items = {"share"};
    // The items name top-level entries of root, so bin may be listed only when it was created
    // above.
    if (withHub) items.insert(items.begin(), "bin");
    test::archiveTree(file, root, items, test::Format::tarGz);
    // Signing comes last because it covers the finished archive; a byte changed afterwards must
    // break the signature.
    if (!key.empty()) Signature::signPackage(file, key);
    return file;
  }

  // Checksum and size are taken from pkg as it is on disk now, so any change to the file has to
  // come before this call. The address is passed separately, which lets a test point it elsewhere.
  Json record(const std::string& url, const fs::path& pkg, const std::string& version = "1.5.0") {
    return {{"version", version},
            {"pkg", {{"url", url}, {"sha256", test::sha256Of(pkg)}, {"size", fs::file_size(pkg)}}}};
  }

  Json served(const fs::path& pkg, const std::string& version = "1.5.0") {
    server.putFile("QuorDSP-Hub.pkg", pkg);
    return record(server.url("QuorDSP-Hub.pkg"), pkg, version);
  }

  // Progress is appended to events, and a failure comes back as an outcome instead of leaving the
  // test: error holds the Hub's own error with message and code, other the text of anything else.
  test::Outcome run(const Json& r) {
    return test::attempt(
        [&] { SelfUpdate::run(r, [&](const std::string& phase, int p) { events.emplace_back(phase, p); }); });
  }

  std::vector<std::string> installedTree() { return test::tree(prefix); }
  // Looks in both places where an update can leave something behind: the temporary folder, and
  // hidden entries beside the prefix. It must be empty after success and after failure alike.
  std::vector<std::string> workLeft() {
    auto out = test::entriesStartingWith(files::tempDir(), "quor-hub-");
    for (const auto& n : test::entriesStartingWith(prefix.parent_path(), ".")) out.push_back(n);
    return out;
  }

  // An elevation command of the test's own: a script that records its arguments and then
  // does what body says ("$@" is the helper with its arguments).
  void elevateWith(const std::string& body) {
    const fs::path script = home.root() / "elevate.sh";
    // Each argument is written on a line of its own with printf '%s\n', which leaves backslashes
    // and dollar signs in it alone. The loop doesn't shift the arguments, so "$@" is still
    // complete when body runs.
    test::writeFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " +
                                (home.root() / "elevate-args").string() + "\n" + body + "\n");
    fs::permissions(script, fs::perms(0755));
    test::setEnv("QUOR_ELEVATE", script.c_str());
  }
  std::vector<std::string> elevateArgs() {
    std::vector<std::string> out;
    std::string text = test::readFile(home.root() / "elevate-args");
    for (std::size_t at = 0; at < text.size();) {
      // Relies on the script ending every argument with a newline. Without a final one, find would
      // return npos and the next position would wrap round to 0.
      auto nl = text.find('\n', at);
      out.push_back(text.substr(at, nl - at));
      at = nl + 1;
    }
    return out;
  }
};

TEST_F(SelfUpdateRun, InstallsASignedPackageIntoThePrefixAndSchedulesTheRestart) {
  Json r = served(package("new", maker.privatePem));
  // A checksum in upper case matches.
  std::string sha = r["pkg"]["sha256"];
  // The parameter is unsigned char because toupper is undefined for negative values other than
  // EOF.
  std::transform(sha.begin(), sha.end(), sha.begin(), [](unsigned char c) { return std::toupper(c); });
  r["pkg"]["sha256"] = sha;

  const auto o = run(r);

  ASSERT_TRUE(o.ok()) << (o.error ? o.error->message : o.other);
  EXPECT_EQ(installedTree(), (std::vector<std::string>{"bin", "bin/quordsp-hub", "share", "share/quordsp-hub",
                                                       "share/quordsp-hub/version.txt"}));
  EXPECT_EQ(test::readFile(prefix / "bin/quordsp-hub"), "#!/bin/sh\n# 1.5.0\nexit 0\n");
  EXPECT_TRUE((fs::status(prefix / "bin/quordsp-hub").permissions() & fs::perms::owner_exec) !=
              fs::perms::none);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), (std::pair<std::string, int>{"download", 0}));
  EXPECT_EQ(events.back(), (std::pair<std::string, int>{"install", 100}));
  // Leaves out the first and the last event, which are checked above. The 100 is kept for the
  // install phase, so the final download event must stop at 99.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].first, "download");
    EXPECT_LE(events[i].second, 99);
  }
  EXPECT_EQ((events.end() - 2)->second, 99);
  // run returns with the restart only queued. Firing the block by hand shows that it is what asks
  // the application to quit.
  ASSERT_EQ(queue.later.size(), 1u);
  EXPECT_DOUBLE_EQ(queue.later[0].first, 0.5);
  EXPECT_EQ(application.terminated, 0) << "the Hub ends only when the timer fires";
  queue.later[0].second();
  EXPECT_EQ(application.terminated, 1);
  EXPECT_TRUE(workLeft().empty()) << workLeft().front();
}

// What is wrong with the update. unsignedPackage, foreignKey and tampered change the package file
// itself; the others change the record that describes it.
enum class Bad {
  otherHost,
  plainHttp,
  upperCaseScheme,
  lookalikeHost,
  noChecksum,
  noPkg,
  pkgNotAnObject,
  wrongChecksum,
  unsignedPackage,
  foreignKey,
  tampered,
  notFound
};

struct RefusalCase {
  const char* name;
  Bad bad;
  std::string message;
  const char* code;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

// SelfUpdateRun already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class Refusal : public SelfUpdateRun, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, LeavesTheInstalledHubAsItWas) {
  const RefusalCase& c = GetParam();
  const auto before = installedTree();
  // An empty key makes package skip signing, and a freshly generated one gives a well-formed
  // signature from somebody who isn't the maker.
  const std::string key = c.bad == Bad::unsignedPackage ? ""
                          : c.bad == Bad::foreignKey    ? Signature::generateKey().privatePem
                                                        : maker.privatePem;
  const fs::path pkg = package("new", key);
  if (c.bad == Bad::tampered) {
    // One payload byte changed after signing, with a checksum that matches the changed file.
    std::string bytes = test::readFile(pkg);
    // Flipping one bit always yields a different byte. The record is built after this, so the
    // checksum agrees and only the signature check can refuse the file.
    bytes[bytes.size() / 3] = static_cast<char>(bytes[bytes.size() / 3] ^ 0x01);
    test::writeFile(pkg, bytes);
  }
  server.putFile("QuorDSP-Hub.pkg", pkg);
  Json r = record(server.url("QuorDSP-Hub.pkg"), pkg);
  const std::string port = std::to_string(server.port());
  switch (c.bad) {
    case Bad::otherHost:
      // The same loopback machine under another name: the address is refused for not being the
      // configured domain, not for being unreachable.
      r["pkg"]["url"] = server.urlWithHost("127.0.0.1", "QuorDSP-Hub.pkg");
      break;
    case Bad::plainHttp:
      r["pkg"]["url"] = "http://localhost:" + port + "/QuorDSP-Hub.pkg";
      break;
    case Bad::upperCaseScheme:
      r["pkg"]["url"] = "HTTPS://localhost:" + port + "/QuorDSP-Hub.pkg";
      break;
    case Bad::lookalikeHost:
      // Ends in "localhost" with no dot before it, the counterpart of evilquordsp.com in the table
      // above.
      r["pkg"]["url"] = "https://evillocalhost:" + port + "/QuorDSP-Hub.pkg";
      break;
    case Bad::noChecksum:
      r["pkg"]["sha256"] = "";
      break;
    case Bad::noPkg:
      r.erase("pkg");
      break;
    case Bad::pkgNotAnObject:
      r["pkg"] = server.url("QuorDSP-Hub.pkg");
      break;
    case Bad::wrongChecksum:
      // 64 characters is the length of a SHA-256 in hex, so the value has the right form and fails
      // only in the comparison.
      r["pkg"]["sha256"] = std::string(64, 'a');
      break;
    case Bad::notFound:
      r["pkg"]["url"] = server.url("gone.pkg");
      break;
    // The three cases that spoil the package were dealt with before the record was made.
    default:
      break;
  }

  const auto o = run(r);

  ASSERT_TRUE(o.error) << (o.other.empty() ? "installed" : o.other);
  EXPECT_EQ(o.error->message, c.message);
  EXPECT_EQ(o.error->code, c.code);
  EXPECT_EQ(installedTree(), before);
  EXPECT_TRUE(queue.later.empty()) << "no restart";
  EXPECT_TRUE(workLeft().empty()) << workLeft().front();
  // These refusals are decided from the record alone, so not even a 0 % download event may be
  // shown.
  if (std::string(c.code) == "no-pkg") {
    EXPECT_TRUE(events.empty());
  }
}

// The expected codes also fix the order of the checks: the record first, then the download with
// its HTTP status, then the checksum, then the signature. The unsigned, foreign and tampered
// packages all have a matching checksum and so get as far as the last one.
INSTANTIATE_TEST_SUITE_P(
    Packages, Refusal,
    ::testing::Values(RefusalCase{"another_host", Bad::otherHost, noPkgMessage, "no-pkg"},
                      RefusalCase{"plain_http", Bad::plainHttp, noPkgMessage, "no-pkg"},
                      RefusalCase{"upper_case_scheme", Bad::upperCaseScheme, noPkgMessage, "no-pkg"},
                      RefusalCase{"host_ending_in_the_domain", Bad::lookalikeHost, noPkgMessage, "no-pkg"},
                      RefusalCase{"no_checksum", Bad::noChecksum, noPkgMessage, "no-pkg"},
                      RefusalCase{"no_pkg", Bad::noPkg, noPkgMessage, "no-pkg"},
                      RefusalCase{"pkg_not_an_object", Bad::pkgNotAnObject, noPkgMessage, "no-pkg"},
                      RefusalCase{"wrong_checksum", Bad::wrongChecksum,
                                  "The update download is damaged. Try again.", "sha256"},
                      RefusalCase{"unsigned", Bad::unsignedPackage, signatureMessage, "signature"},
                      RefusalCase{"foreign_key", Bad::foreignKey, signatureMessage, "signature"},
                      RefusalCase{"tampered", Bad::tampered, signatureMessage, "signature"},
                      RefusalCase{"not_found", Bad::notFound, "Download failed (404)", "http-404"}));

TEST_F(SelfUpdateRun, AStopRequestEndsTheDownloadAsCancelledAndKeepsTheInstalledHub) {
  const Json r = served(package("new", maker.privatePem));
  const auto before = installedTree();
  // The request is made before run starts, so run has to honour one that is already pending and
  // not clear it.
  stop::request();
  const auto o = run(r);
  ASSERT_TRUE(o.error) << o.other;
  EXPECT_EQ(o.error->message, "Update cancelled");
  EXPECT_EQ(o.error->code, "cancelled");
  EXPECT_EQ(installedTree(), before);
  EXPECT_TRUE(workLeft().empty());
  for (const auto& e : events) EXPECT_EQ(e.first, "download") << "never reached the install phase";
}

TEST_F(SelfUpdateRun, DismissedAuthenticationIsCancelledAndTheHelperGetsTheVersionUnchanged) {
  // Exit status 126 is what pkexec returns when the user dismisses the dialog. It has to be
  // reported as a cancellation, not as a failed install.
  elevateWith("exit 126");
  // Spaces, quotes, a backslash and a command substitution: a shell that parsed this again on the
  // way to the helper would split or change it.
  const std::string version = "1.5.0 \"beta\" \\ $(id)";
  const auto before = installedTree();

  const auto o = run(served(package("new", maker.privatePem), version));

  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->message, "Update cancelled");
  EXPECT_EQ(o.error->code, "cancelled");
  // The install phase is announced before the elevation command answers, so this event is there
  // even though nothing gets installed.
  EXPECT_EQ(events.back(), (std::pair<std::string, int>{"install", 100}));
  const auto args = elevateArgs();
  // The helper, two options and their two values. A version split at its spaces would raise the
  // count.
  ASSERT_EQ(args.size(), 5u);
  EXPECT_EQ(args[0], (prefix / "libexec/quordsp-hub/quordsp-hub-install").string());
  EXPECT_EQ(args[1], "--package");
  EXPECT_EQ(fs::path(args[2]).filename(), "QuorDSP-Hub.pkg");
  EXPECT_EQ(args[3], "--version");
  EXPECT_EQ(args[4], version);
  EXPECT_EQ(installedTree(), before);
  EXPECT_TRUE(queue.later.empty());
  EXPECT_TRUE(workLeft().empty());
}

struct InstallErrorCase {
  const char* name;
  const char* elevate;  // script body; nullptr: the helper runs directly
  bool withHub;
  const char* message;
};

void PrintTo(const InstallErrorCase& c, std::ostream* os) {
  *os << c.name;
}

class InstallError : public SelfUpdateRun, public ::testing::WithParamInterface<InstallErrorCase> {};

TEST_P(InstallError, IsReportedWithTheReasonAndTheHubStaysAsItWas) {
  const InstallErrorCase& c = GetParam();
  if (c.elevate) elevateWith(c.elevate);
  const auto before = installedTree();
  const auto o = run(served(package("new", maker.privatePem, "1.5.0", c.withHub)));
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->message, c.message);
  EXPECT_EQ(o.error->code, "install");
  EXPECT_EQ(installedTree(), before);
  EXPECT_TRUE(queue.later.empty());
  EXPECT_TRUE(workLeft().empty()) << workLeft().front();
}

// What the command writes to stderr becomes the reason with the blanks around it trimmed, and
// "unknown error" stands in when it writes nothing. In the last case the helper runs for real: the
// package is properly signed and passes the Hub's checks, and is refused only because it has no
// bin/quordsp-hub.
INSTANTIATE_TEST_SUITE_P(
    Failures, InstallError,
    ::testing::Values(InstallErrorCase{"refused_authorisation", "echo '  Not authorized  ' >&2; exit 127",
                                       true, "macOS didn’t install the update: Not authorized"},
                      InstallErrorCase{"silent_failure", "exit 1", true,
                                       "macOS didn’t install the update: unknown error"},
                      InstallErrorCase{"a_package_without_a_hub", nullptr, false,
                                       "macOS didn’t install the update: the package holds no Hub"}));

TEST_F(SelfUpdateRun, AMissingElevationCommandIsAnInstallError) {
  test::setEnv("QUOR_ELEVATE", (home.root() / "no-such-pkexec").c_str());
  const auto o = run(served(package("new", maker.privatePem)));
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->code, "install");
  // rfind with position 0 tests for a prefix. The reason after it is left open, as only the fixed
  // beginning matters here.
  EXPECT_EQ(o.error->message.rfind("macOS didn’t install the update: ", 0), 0u) << o.error->message;
}

TEST_F(SelfUpdateRun, TheHelperRefusesAPackageSwappedAfterTheHubsCheck) {
  // The package waits in a folder the user can write to while the authentication dialog is
  // up; whatever is there when the helper runs is what the helper must check.
  const fs::path evil = package("evil", Signature::generateKey().privatePem, "6.6.6");
  // In the script, $1 is the helper, $2 "--package" and $3 the package file, so cp overwrites the
  // very file the Hub has just checked before the helper starts. The replacement carries a valid
  // signature by another key, so the helper must compare with the maker's key and not merely find
  // a signature.
  elevateWith("cp '" + evil.string() + "' \"$3\" && exec \"$@\"");
  const auto before = installedTree();

  const auto o = run(served(package("new", maker.privatePem)));

  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->code, "install");
  EXPECT_EQ(o.error->message.rfind("macOS didn’t install the update: the package isn’t signed by QuorDSP", 0),
            0u)
      << o.error->message;
  EXPECT_EQ(installedTree(), before);
  EXPECT_TRUE(workLeft().empty()) << workLeft().front();
}

// The counterpart of the swapped package: the same route through the elevation script, but with
// the file left alone, so the refusal above can't come from the route itself.
TEST_F(SelfUpdateRun, TheHelperInstallsWhenTheElevationRunsIt) {
  elevateWith("exec \"$@\"");
  const auto o = run(served(package("new", maker.privatePem)));
  ASSERT_TRUE(o.ok()) << (o.error ? o.error->message : o.other);
  EXPECT_EQ(test::readFile(prefix / "share/quordsp-hub/version.txt"), "1.5.0");
  EXPECT_FALSE(fs::exists(prefix / "share/quordsp-hub/old-only.txt"));
}

// ---------------------------------------------------------------------------------------
// The relaunch

TEST(Relaunch, StartsTheInstalledHubOnlyAfterTheOldProcessHasEnded) {
  test::TestHome home;
  const fs::path prefix = home.root() / "opt/quordsp-hub";
  const fs::path marker = home.root() / "started";
  test::setEnv("QUOR_PREFIX", prefix.c_str());
  test::writeFile(prefix / "bin/quordsp-hub", "#!/bin/sh\necho started > '" + marker.string() + "'\n");
  fs::permissions(prefix / "bin/quordsp-hub", fs::perms(0755));

  // The old Hub is a child process, so the test can watch what happens when it ends.
  const pid_t hub = ::fork();
  // The child sets up its own services and leaves through _exit, so it never goes on into the rest
  // of the test or runs the parent's exit handlers. Failed assertions in it wouldn't reach the
  // parent, which is why it reports by exit status.
  if (hub == 0) {
    FakeQueue queue;
    FakeApplication application;
    platform::Services s;
    s.queue = &queue;
    s.application = &application;
    platform::install(s);
    SelfUpdate::relaunch();
    if (queue.later.size() != 1 || queue.later[0].first != 0.5) ::_exit(10);
    queue.later[0].second();
    // The fake terminate only counts, so the child lives on as the old Hub after asking to quit. A
    // new Hub that didn't wait would have the 800 ms that follow to create the marker, and the
    // child would then exit with 12.
    if (application.terminated != 1) ::_exit(11);
    // Still running: the new Hub must not have started.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    ::_exit(fs::exists(marker) ? 12 : 0);
  }
  int status = 0;
  // Besides fetching the status, this reaps the child, which would otherwise stay in the process
  // table as a zombie.
  ASSERT_EQ(::waitpid(hub, &status, 0), hub);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "10: no restart scheduled, 11: no termination, 12: started too early";

  // The new Hub starts on its own some time after the old process is gone, so the test polls every
  // 50 ms. It goes on as soon as the marker appears and gives up after 10 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(fs::exists(marker)) << "the new Hub starts once the old process is gone";
}

}  // namespace
