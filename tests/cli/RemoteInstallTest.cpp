// Plug-in installs and the Hub's self-update through `quorhub call` in remote mode, against the
// developer server over HTTPS with a certificate made for the test: the build's signed demo
// plug-in, refused and broken downloads made here with the build's own tools, and an update
// that the install helper puts into a scratch prefix.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <stdexcept>
#include <thread>

#include "Quorhub.h"
#include "support/LoopbackServer.h"
#include "util/Crypto.h"
#include "util/Process.h"

namespace hub::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string support = "help@quordsp.test";
const std::string demoPassword = "demo-password-1";

Json body(const std::string& fn, Json args = Json::array()) {
  return {{"fn", fn}, {"args", std::move(args)}};
}
Json ok(Json data) {
  return {{"ok", true}, {"data", std::move(data)}};
}
Json fail(const std::string& message, const std::string& code) {
  return {{"ok", false}, {"error", message}, {"code", code}};
}

std::string notSigned(const std::string& name, const std::string& format) {
  return name + " " + format + " isn’t signed by QuorDSP, so it wasn’t installed. Write to " + support + ".";
}

fs::path signedData() {
  return QUOR_DEVSERVER_DATA;
}
fs::path devKeyPem() {
  return signedData() / "dev-key.pem";
}
std::string devKeyHex() {
  std::string hex = readFile(signedData() / "dev-key.pub");
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
  return hex;
}

/// A tool that must succeed; its standard output.
std::string tool(const fs::path& exe, const std::vector<std::string>& args) {
  const process::Result r = process::run(exe.string(), args);
  if (r.status != 0) throw std::runtime_error(exe.filename().string() + " failed: " + r.err);
  return r.out;
}

std::string sha256Of(const fs::path& file) {
  return crypto::sha256File(file.string());
}
std::int64_t sizeOf(const fs::path& file) {
  return static_cast<std::int64_t>(fs::file_size(file));
}

/// Everything below dir by relative path: "dir", "link TARGET", or a file's mode and bytes.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> seen;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(dir).string();
    const fs::file_status st = it->symlink_status();
    if (fs::is_symlink(st))
      seen[rel] = "link " + fs::read_symlink(it->path()).string();
    else if (fs::is_directory(st))
      seen[rel] = "dir";
    else
      seen[rel] = std::to_string(static_cast<unsigned>(st.permissions()) & 0777) + " " + readFile(it->path());
  }
  return seen;
}

std::vector<Json> events(const Outcome& run, const std::string& name) {
  std::vector<Json> found;
  for (const Json& line : Outcome::jsonLines(run.err))
    if (json::string(line, "event") == name) found.push_back(line["data"]);
  return found;
}

/// The developer server over HTTPS with a --dev folder of the test's own, and the settings
/// that make quorhub a remote-mode Hub of the build's developer key.
class RemoteHub : public ::testing::Test {
 protected:
  RemoteHub() {
    fs::create_directories(dev);
    // Made for "localhost", the name the server's https origin carries.
    tool("/usr/bin/openssl",
         {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
          "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout",
          key.string(), "-out", cert.string()});
    setEnv("QUOR_CA_BUNDLE", cert.c_str());
    setEnv("QUOR_DOMAIN", "localhost");
    setEnv("QUOR_SIGNING_KEY", devKeyHex().c_str());
    setEnv("QUOR_SUPPORT", support.c_str());
    setEnv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  }

  void startServer() {
    server = std::make_unique<DevServerProcess>(
        home.root() / "devserver",
        std::vector<std::string>{"--dev", dev.string(), "--tls-cert", cert.string(), "--tls-key",
                                 key.string(), "--demo-password", demoPassword});
    ASSERT_TRUE(server->origin().starts_with("https://localhost:")) << "quor-devserver did not start";
    setEnv("QUOR_API", server->origin().c_str());
    setEnv("QUOR_SITE", (server->origin() + "/").c_str());
  }
  std::string origin() const { return server->origin(); }
  std::string port() const { return origin().substr(origin().rfind(':') + 1); }

  Outcome call(const std::vector<Json>& bodies) {
    std::vector<std::string> args{"call"};
    for (const Json& b : bodies) args.push_back(b.dump());
    return quorhub(args);
  }

  /// What long file work left in the temporary directory.
  std::vector<std::string> workingFolders() const {
    std::vector<std::string> left;
    std::error_code ec;
    for (fs::directory_iterator it(home.root() / "tmp", ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().starts_with("quor-hub"))
        left.push_back(it->path().filename().string());
    return left;
  }

  /// A private key that is not the maker's.
  fs::path foreignKey() {
    const fs::path pem = home.root() / "foreign.pem";
    if (!fs::exists(pem)) tool(binDir() / "quor-sign", {"keygen", pem.string()});
    return pem;
  }

  TestHome home;
  const fs::path dev = home.root() / "dev";
  const fs::path cert = home.root() / "cert.pem";
  const fs::path key = home.root() / "key.pem";
  std::unique_ptr<DevServerProcess> server;
};

// ---- plug-ins ----------------------------------------------------------------------------

enum class Signing { maker, none, foreign, makerThenChanged };

class RemoteInstall : public RemoteHub {
 protected:
  struct Product {
    std::string id;
    std::string name;
    std::string fmt;
    Json entry;  ///< the catalogue's per-format dictionary
    Json reply;  ///< what "install" answers
  };

  void SetUp() override {
    for (const char* name : {"quor-halcyon-au.zip", "quor-halcyon-vst3.zip"})
      fs::copy_file(signedData() / "dev" / name, dev / name);
    for (const Json& p : json::parse(readFile(signedData() / "dev" / "catalog.json")).value_or(Json::array()))
      if (json::string(p, "id") == "halcyon") halcyon = p;
    ASSERT_TRUE(halcyon.is_object()) << "the signed demo catalogue offers Halcyon";
    ASSERT_NO_FATAL_FAILURE(startServer());

    const fs::path au = dev / "quor-halcyon-au.zip", vst3 = dev / "quor-halcyon-vst3.zip";
    auto entry = [](const std::string& url, const std::string& sha, std::int64_t size) {
      return Json{{"url", url}, {"sha256", sha}, {"size", size}};
    };
    auto made = [&](const std::string& id, const std::string& name, const std::string& fmt, Signing signing) {
      const fs::path archive = pluginArchive(fmt, id, name, signing);
      return entry(archive.filename().string(), sha256Of(archive), sizeOf(archive));
    };
    refusals = {
        {"changed", "Changed", "au", made("changed", "Changed", "au", Signing::makerThenChanged),
         fail(notSigned("Changed", "AU"), "signature")},
        {"unsigned", "Unsigned", "vst3", made("unsigned", "Unsigned", "vst3", Signing::none),
         fail(notSigned("Unsigned", "VST3"), "signature")},
        {"foreign", "Foreign", "au", made("foreign", "Foreign", "au", Signing::foreign),
         fail(notSigned("Foreign", "AU"), "signature")},
        {"foreign3", "Foreign", "vst3", made("foreign3", "Foreign", "vst3", Signing::foreign),
         fail(notSigned("Foreign", "VST3"), "signature")},
        // The AU archive of Halcyon, announced with the digest of another file.
        {"damaged", "Damaged", "au", entry(au.filename().string(), sha256Of(vst3), sizeOf(au)),
         fail("Damaged AU download is damaged. Try again.", "sha256")},
        {"missing", "Missing", "vst3", entry("no-such-archive.zip", std::string(64, 'a'), 1000),
         fail("Download failed (404)", "http-404")},
        {"dropped", "Dropped", "au",
         entry(origin() + "/drop/packages/" + au.filename().string(), sha256Of(au), sizeOf(au)),
         fail("Can’t reach QuorDSP. Check your connection.", "offline")},
    };

    Json catalog = Json::array({halcyon});
    for (const Product& p : refusals)
      catalog.push_back({{"id", p.id},
                         {"name", p.name},
                         {"sub", "A product the tests break"},
                         {"price", "$1"},
                         {"bundleId", "com.quordsp.test." + p.id},
                         {"version", "1.0.0"},
                         {"formats", {{p.fmt, p.entry}}}});
    writeFile(dev / "catalog.json", catalog.dump(2));

    const Outcome signIn = call({body("login", {"demo@quordsp.com", demoPassword})});
    ASSERT_EQ(signIn.replies(), std::vector<Json>{ok(nullptr)}) << signIn.err;
  }

  /// Product id's bundle made by quor-demo and zipped by bsdtar into the dev folder, as the
  /// maker ships one.
  fs::path pluginArchive(const std::string& fmt, const std::string& id, const std::string& name,
                         Signing signing) {
    const fs::path out = home.root() / "bundles" / (id + "-" + fmt);
    std::vector<std::string> args = {"bundle", fmt, "com.quordsp.test." + id, name, "1.0.0", out.string()};
    if (signing == Signing::maker || signing == Signing::makerThenChanged)
      args.insert(args.end(), {"--sign", devKeyPem().string()});
    if (signing == Signing::foreign) args.insert(args.end(), {"--sign", foreignKey().string()});
    std::string printed = tool(binDir() / "quor-demo", args);
    while (!printed.empty() && printed.back() == '\n') printed.pop_back();
    const fs::path bundle = printed;
    if (signing == Signing::makerThenChanged)
      writeFile(bundle / "Contents/Resources/about.txt", "Not what the maker signed.\n");
    const fs::path archive = dev / (id + "-" + fmt + ".zip");
    tool("/usr/bin/bsdtar",
         {"--format", "zip", "-cf", archive.string(), "-C", out.string(), bundle.filename().string()});
    return archive;
  }

  fs::path folder(const std::string& fmt) const { return fmt == "au" ? home.auDir() : home.vst3Dir(); }
  /// Every file of both plug-in folders, keyed by the folder and the path inside it.
  std::map<std::string, std::string> plugInFiles() const {
    std::map<std::string, std::string> all;
    for (const char* fmt : {"au", "vst3"})
      for (auto& [rel, what] : snapshot(folder(fmt))) all[std::string(fmt) + "/" + rel] = what;
    return all;
  }

  /// Puts product id in place at version in every format it offers, as an older install.
  void older(const std::string& id, const std::string& version) {
    tool(binDir() / "quor-demo", {"older", "--catalog", (dev / "catalog.json").string(), id, version});
  }

  static Json product(const Outcome& run, std::size_t reply, const std::string& id) {
    const auto replies = run.replies();
    if (reply >= replies.size()) return Json();
    for (const Json& p : json::objects(json::object(replies[reply], "data"), "plugins"))
      if (json::string(p, "id") == id) return p;
    return Json();
  }

  Json halcyon;
  std::vector<Product> refusals;
};

TEST_F(RemoteInstall, TheSignedDemoPlugInReplacesAnOlderCopyInBothFormatsAndGoesToTheTrash) {
  older("halcyon", "1.0.0");
  const Outcome run =
      call({body("library"), body("install", {"halcyon", {{"au", true}, {"vst3", true}}}), body("library")});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(run.replies().size(), 3u) << run.out << run.err;
  EXPECT_EQ(json::string(json::object(product(run, 0, "halcyon"), "installed"), "version"), "1.0.0");
  EXPECT_EQ(run.replies()[1], ok(nullptr)) << run.err;

  std::vector<int> pcts;
  for (const Json& e : events(run, "progress")) {
    EXPECT_EQ(json::string(e, "id"), "halcyon");
    pcts.push_back(static_cast<int>(json::int64(e, "pct", -1)));
  }
  // The catalogue's sizes are the archives' own, so the downloads end exactly at 90.
  ASSERT_GE(pcts.size(), 4u) << run.err;
  EXPECT_EQ(pcts.front(), 0);
  EXPECT_EQ(std::vector<int>(pcts.end() - 3, pcts.end()), (std::vector<int>{90, 96, 100}));
  EXPECT_TRUE(std::adjacent_find(pcts.begin(), pcts.end(), std::greater_equal<int>()) == pcts.end())
      << "each percentage once, rising";

  const Json installed = json::object(product(run, 2, "halcyon"), "installed");
  EXPECT_EQ(json::string(installed, "version"), json::string(halcyon, "version"));
  const Json paths = json::object(installed, "formats");
  const fs::path au = home.auDir() / "Halcyon.component", vst3 = home.vst3Dir() / "Halcyon.vst3";
  EXPECT_EQ(json::string(paths, "au"), au.string());
  EXPECT_EQ(json::string(paths, "vst3"), vst3.string());
  EXPECT_FALSE(fs::exists(home.home() / "Library/Audio/Plug-Ins/VST3")) << "no host on Linux looks there";
  // The copy is the signed bundle itself, and nothing of the install is left beside it.
  for (const fs::path& bundle : {au, vst3})
    EXPECT_NO_THROW(tool(binDir() / "quor-sign", {"verify", devKeyHex(), bundle.string()})) << bundle;
  for (const char* fmt : {"au", "vst3"})
    for (const auto& entry : fs::directory_iterator(folder(fmt)))
      EXPECT_TRUE(entry.path().filename().string().starts_with("Halcyon.")) << entry.path();
  EXPECT_EQ(workingFolders(), std::vector<std::string>{});

  const Outcome removal = call({body("uninstall", {"halcyon"}), body("library")});
  ASSERT_EQ(removal.status, 0) << removal.err;
  ASSERT_EQ(removal.replies().size(), 2u) << removal.out << removal.err;
  EXPECT_EQ(removal.replies()[0], ok(2));
  EXPECT_TRUE(product(removal, 1, "halcyon")["installed"].is_null());
  const fs::path trash = home.home() / ".local/share/Trash/files";
  for (const char* bundle : {"Halcyon.component", "Halcyon.vst3"}) {
    EXPECT_NO_THROW(tool(binDir() / "quor-sign", {"verify", devKeyHex(), (trash / bundle).string()}))
        << "the new " << bundle << " is in the Trash";
  }
  EXPECT_FALSE(fs::exists(au));
  EXPECT_FALSE(fs::exists(vst3));
  EXPECT_EQ(workingFolders(), std::vector<std::string>{});
}

TEST_F(RemoteInstall, RefusedAndBrokenDownloadsSayWhyAndLeaveTheOlderCopyAndNoWorkingFolder) {
  for (const Product& p : refusals) older(p.id, "0.9.0");
  for (const Product& p : refusals) {
    SCOPED_TRACE(p.id);
    const auto before = plugInFiles();
    ASSERT_EQ(before.count(p.fmt + "/" + p.name + "." + (p.fmt == "au" ? "component" : "vst3")), 1u);

    const Outcome run = call({body("install", {p.id, {{"au", true}, {"vst3", true}}})});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.replies(), std::vector<Json>{p.reply}) << run.err;
    const auto progress = events(run, "progress");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(json::int64(progress.front(), "pct", -1), 0);
    for (const Json& e : progress) EXPECT_LE(json::int64(e, "pct", -1), 90) << "never reported as placed";

    EXPECT_EQ(plugInFiles(), before) << "the older copy is untouched and nothing was added";
    EXPECT_EQ(workingFolders(), std::vector<std::string>{});
  }
}

TEST_F(RemoteInstall, InstallSaysWhichFailedAndWhyAndExitsOneWhileTheOthersInstall) {
  const Outcome run = quorhub({"install", "damaged", "halcyon", "unsigned", "--au", "--vst3"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "damaged: Damaged AU download is damaged. Try again.\nunsigned: " +
                         notSigned("Unsigned", "VST3") + "\n");
  EXPECT_NE(run.out.find("\nHalcyon is installed (" + json::string(halcyon, "version") + ")\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\nDamaged wasn’t installed\n"), std::string::npos) << run.out;
  EXPECT_TRUE(fs::exists(home.auDir() / "Halcyon.component"));
  EXPECT_FALSE(fs::exists(home.auDir() / "Damaged.component"));
  EXPECT_EQ(workingFolders(), std::vector<std::string>{});
}

/// quorhub started in the background with its standard output readable line by line.
class Background {
 public:
  explicit Background(const std::vector<std::string>& args) : process_(nullptr, g_object_unref) {
    const std::string exe = (binDir() / "quorhub").string();
    std::vector<const char*> argv{exe.c_str()};
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    process_.reset(g_subprocess_newv(
        argv.data(), GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE),
        nullptr));
    if (process_) lines_.reset(g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_.get())));
  }
  ~Background() {
    if (process_ && !ended_) g_subprocess_force_exit(process_.get());
  }

  /// The next line of standard output, or nullopt at its end.
  std::optional<std::string> line() {
    if (!lines_) return std::nullopt;
    std::unique_ptr<char, decltype(&g_free)> l(
        g_data_input_stream_read_line_utf8(lines_.get(), nullptr, nullptr, nullptr), g_free);
    if (!l) return std::nullopt;
    out += l.get() + std::string("\n");
    return std::string(l.get());
  }
  void signal(int number) { g_subprocess_send_signal(process_.get(), number); }
  /// Waits for the end; the exit status.
  int wait() {
    while (line()) {
    }
    GInputStream* e = g_subprocess_get_stderr_pipe(process_.get());
    char buf[4096];
    gssize n = 0;
    while ((n = g_input_stream_read(e, buf, sizeof buf, nullptr, nullptr)) > 0)
      err.append(buf, static_cast<std::size_t>(n));
    g_subprocess_wait(process_.get(), nullptr, nullptr);
    ended_ = true;
    return g_subprocess_get_if_exited(process_.get()) ? g_subprocess_get_exit_status(process_.get()) : -1;
  }

  std::string out, err;

 private:
  Process process_;
  std::unique_ptr<GDataInputStream, void (*)(gpointer)> lines_{nullptr, g_object_unref};
  bool ended_ = false;
};

TEST_F(RemoteInstall, CtrlCDuringADownloadStopsCleanlyAndKeepsTheInstalledCopy) {
  older("halcyon", "1.0.0");
  // Halcyon's AU archive from a server that sends half of it and then waits.
  const fs::path archive = dev / "quor-halcyon-au.zip";
  const std::string bytes = readFile(archive);
  std::atomic<bool> finished{false};
  LoopbackServer slow;
  slow.on("GET", "/slow.zip", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(bytes.size(), "application/zip",
                             [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset < bytes.size() / 2)
                                 return sink.write(bytes.data() + offset, bytes.size() / 2 - offset);
                               while (!finished && sink.is_writable()) std::this_thread::sleep_for(20ms);
                               return false;
                             });
  });
  Json catalog = json::parse(readFile(dev / "catalog.json")).value_or(Json::array());
  for (Json& p : catalog)
    if (json::string(p, "id") == "halcyon") p["formats"]["au"]["url"] = slow.origin() + "/slow.zip";
  writeFile(dev / "catalog.json", catalog.dump(2));
  const auto before = plugInFiles();

  Background run({"install", "halcyon"});
  bool downloading = false;
  while (auto l = run.line()) {
    // The first tenth of progress: the download is under way.
    if (l->find("%") != std::string::npos) {
      downloading = true;
      break;
    }
  }
  ASSERT_TRUE(downloading) << run.out;
  run.signal(SIGINT);
  const int status = run.wait();
  finished = true;
  EXPECT_EQ(status, 130) << run.out << run.err;
  EXPECT_EQ(run.err, "halcyon: Install cancelled\n");
  EXPECT_NE(run.out.find("\nHalcyon: Stopping…\n"), std::string::npos) << "said at once\n" << run.out;
  EXPECT_NE(run.out.find("\nHalcyon wasn’t installed\n"), std::string::npos) << run.out;
  EXPECT_EQ(plugInFiles(), before) << "the older copy is untouched and nothing was added";
  EXPECT_EQ(workingFolders(), std::vector<std::string>{});
}

// ---- the Hub's self-update ---------------------------------------------------------------

// The Hub of the test's release: it notes that the relaunch started it, then waits (at most
// 10 s) for the test to go on, holding whatever it inherited open meanwhile.
constexpr const char* standInHub = R"(echo started >> "$marker"
i=0
while [ ! -e "$goOn" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done
if [ -e "$goOn" ]; then echo released; else echo 'gave up'; fi >> "$marker"
)";

class RemoteSelfUpdate : public RemoteHub {
 protected:
  void SetUp() override {
    const std::string shellVariables =
        "#!/bin/sh\nmarker='" + marker.string() + "'\ngoOn='" + goOn.string() + "'\n";
    writeFile(release / "bin/quordsp-hub", shellVariables + standInHub);
    fs::permissions(release / "bin/quordsp-hub", fs::perms(0755));
    writeFile(release / "share/quordsp-hub/VERSION", version + "\n");
    // Enough bytes that do not compress for the download to report many percentages.
    writeFile(release / "share/quordsp-hub/payload.bin", crypto::randomBytes(3 << 20));

    const fs::path tarball = home.root() / "release.tar.gz";
    tool("/usr/bin/bsdtar", {"-czf", tarball.string(), "-C", release.string(), "bin", "share"});
    auto packageFrom = [&](const std::string& name, const fs::path* signer) {
      const fs::path file = dev / name;
      fs::copy_file(tarball, file);
      if (signer) tool(binDir() / "quor-sign", {"package", signer->string(), file.string()});
      return file;
    };
    const fs::path devPem = devKeyPem(), foreignPem = foreignKey();
    good = packageFrom("QuorDSP-Hub-" + version + ".pkg", &devPem);
    foreign = packageFrom("foreign.pkg", &foreignPem);
    unsignedPkg = packageFrom("unsigned.pkg", nullptr);
    changed = packageFrom("changed.pkg", &devPem);
    std::string bytes = readFile(changed);
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x20);
    writeFile(changed, bytes);

    // The Hub as it is installed now.
    writeFile(prefix / "bin/quordsp-hub", "#!/bin/sh\necho 'QuorDSP Hub 1.4.0'\n");
    fs::permissions(prefix / "bin/quordsp-hub", fs::perms(0755));
    writeFile(prefix / "share/quordsp-hub/old-only.txt", "from the version before\n");
    setEnv("QUOR_PREFIX", prefix.c_str());
    setEnv("QUOR_ELEVATE", "");
    ASSERT_NO_FATAL_FAILURE(startServer());
  }

  /// The server's release record, offering url (a bare name is a package of this server).
  void offer(const std::string& url, const std::string& sha256, std::int64_t size) {
    writeFile(dev / "hub.json", Json{{"version", version},
                                     {"url", "https://quordsp.com/hub"},
                                     {"pkg", {{"url", url}, {"sha256", sha256}, {"size", size}}}}
                                    .dump(2));
  }

  const std::string version = "99.0.0";
  const fs::path release = home.root() / "release";
  const fs::path prefix = home.root() / "opt/quordsp-hub";
  const fs::path marker = home.root() / "relaunched";
  const fs::path goOn = home.root() / "go-on";
  fs::path good, foreign, unsignedPkg, changed;
};

TEST_F(RemoteSelfUpdate, HubInstallPutsTheNewTreeInThePrefixAndTheNewHubStartsOnceQuorhubHasEnded) {
  offer(good.filename().string(), sha256Of(good), sizeOf(good));
  const Outcome run = call({body("hubInstall"), body("ready")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.replies(), (std::vector<Json>{ok(nullptr), ok(nullptr)}))
      << "the command line answers every body after an update too\n"
      << run.err;

  const auto progress = events(run, "hubProgress");
  ASSERT_GE(progress.size(), 4u) << run.err;
  EXPECT_EQ(progress.front(), (Json{{"phase", "download"}, {"pct", 0}}));
  EXPECT_EQ(progress.back(), (Json{{"phase", "install"}, {"pct", 100}}));
  std::vector<std::int64_t> download;
  for (std::size_t i = 0; i + 1 < progress.size(); ++i) {
    EXPECT_EQ(json::string(progress[i], "phase"), "download");
    download.push_back(json::int64(progress[i], "pct", -1));
  }
  // Only the first tick may repeat the opening 0.
  EXPECT_TRUE(std::adjacent_find(download.begin() + 1, download.end(), std::greater_equal<std::int64_t>()) ==
              download.end());
  EXPECT_EQ(download.back(), 99) << "a download never shows 100";

  EXPECT_EQ(snapshot(prefix), snapshot(release)) << "exactly the new tree, nothing of the old one";
  EXPECT_EQ(workingFolders(), std::vector<std::string>{});

  // The relaunch waited for quorhub; what it started must not have kept quorhub's output open.
  writeFile(goOn, "");
  std::string seen;
  for (int i = 0; i < 150 && std::count(seen.begin(), seen.end(), '\n') < 2; ++i) {
    std::this_thread::sleep_for(100ms);
    seen = readFile(marker);
  }
  EXPECT_EQ(seen, "started\nreleased\n");
}

TEST_F(RemoteSelfUpdate, HubUpdateChecksInstallsWithProgressAndSaysWhatHappened) {
  offer(good.filename().string(), sha256Of(good), sizeOf(good));
  Outcome run = quorhub({"hub-update", "--check"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Version " + version + " is ready to install.\n");

  // A package that is not the maker's: refused with the Hub's message, nothing replaced.
  offer(foreign.filename().string(), sha256Of(foreign), sizeOf(foreign));
  const auto installed = snapshot(prefix);
  run = quorhub({"hub-update"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "The update isn’t signed by QuorDSP, so it wasn’t installed. Write to " + support + ".\n");
  EXPECT_EQ(snapshot(prefix), installed);

  offer(good.filename().string(), sha256Of(good), sizeOf(good));
  run = quorhub({"hub-update", "--json"});
  writeFile(goOn, "");  // lets the relaunched stand-in end
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<Json> phases, results;
  for (const Json& l : Outcome::jsonLines(run.out))
    (json::string(l, "event") == "hubProgress" ? phases : results).push_back(l);
  ASSERT_GE(phases.size(), 2u) << run.out;
  EXPECT_EQ(phases.back()["data"], (Json{{"phase", "install"}, {"pct", 100}}));
  ASSERT_EQ(results.size(), 2u) << run.out;
  EXPECT_EQ(json::string(results[0], "fn"), "hubUpdate");
  EXPECT_EQ(json::string(json::object(results[0], "data"), "version"), version);
  EXPECT_EQ(results[1], (Json{{"fn", "hubInstall"}, {"id", "hub"}, {"ok", true}, {"data", nullptr}}));
  EXPECT_EQ(snapshot(prefix), snapshot(release));
  EXPECT_EQ(workingFolders(), std::vector<std::string>{});
}

TEST_F(RemoteSelfUpdate, HubInstallRefusesWhatItMustNotInstallAndKeepsTheInstalledHub) {
  // The same dev folder over plain HTTP, so that only the scheme stands in the way.
  DevServerProcess plain(home.root() / "plain-data", {"--dev", dev.string()});
  ASSERT_TRUE(plain.origin().starts_with("http://127.0.0.1:"));
  const std::string plainPort = plain.origin().substr(plain.origin().rfind(':') + 1);
  const fs::path elevate = home.root() / "fake-pkexec";
  const fs::path asked = home.root() / "fake-pkexec.args";
  writeFile(elevate,
            "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" + asked.string() + "'\nexit 126\n");
  fs::permissions(elevate, fs::perms(0755));

  const std::string noPkg = "This update can’t be installed from the Hub. Get it at localhost/download.";
  const std::string notOurs =
      "The update isn’t signed by QuorDSP, so it wasn’t installed. Write to " + support + ".";
  const std::string name = good.filename().string();
  struct Case {
    std::string what;
    std::string url;
    fs::path file;  ///< whose digest and size the record announces
    std::string elevate;
    Json reply;
  };
  const std::vector<Case> cases = {
      {"another domain", "https://127.0.0.1:" + port() + "/packages/" + name, good, "",
       fail(noPkg, "no-pkg")},
      {"plain http", "http://localhost:" + plainPort + "/packages/" + name, good, "", fail(noPkg, "no-pkg")},
      {"wrong checksum", name, foreign, "", fail("The update download is damaged. Try again.", "sha256")},
      {"another key", foreign.filename().string(), foreign, "", fail(notOurs, "signature")},
      {"no signature", unsignedPkg.filename().string(), unsignedPkg, "", fail(notOurs, "signature")},
      {"changed after signing", changed.filename().string(), changed, "", fail(notOurs, "signature")},
      {"authentication dismissed", name, good, elevate.string(), fail("Update cancelled", "cancelled")},
  };
  const auto installed = snapshot(prefix);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    offer(c.url, sha256Of(c.file), sizeOf(c.file));
    setEnv("QUOR_ELEVATE", c.elevate.c_str());
    const Outcome run = call({body("hubInstall")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.replies(), std::vector<Json>{c.reply}) << run.err;

    const auto progress = events(run, "hubProgress");
    const std::string code = json::string(c.reply, "code");
    if (code == "no-pkg") {
      EXPECT_TRUE(progress.empty()) << "nothing was downloaded";
    } else {
      ASSERT_FALSE(progress.empty());
      EXPECT_EQ(progress.front(), (Json{{"phase", "download"}, {"pct", 0}}));
      EXPECT_EQ(progress.back() == (Json{{"phase", "install"}, {"pct", 100}}), code == "cancelled")
          << "the install phase begins only for a package that passed its checks";
    }
    EXPECT_EQ(snapshot(prefix), installed);
    EXPECT_EQ(workingFolders(), std::vector<std::string>{});
  }

  // The elevation was asked to run the install helper of this build on the checked package.
  std::vector<std::string> args;
  const std::string text = readFile(asked);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    args.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(args.size(), 5u) << readFile(asked);
  EXPECT_EQ(args[0], (binDir() / "quordsp-hub-install").string());
  EXPECT_EQ(args[1], "--package");
  EXPECT_TRUE(fs::path(args[2]).parent_path().filename().string().starts_with("quor-hub-update-")) << args[2];
  EXPECT_EQ(fs::path(args[2]).parent_path().parent_path(), home.root() / "tmp");
  EXPECT_EQ((std::vector<std::string>{args[3], args[4]}), (std::vector<std::string>{"--version", version}));

  // No refusal scheduled a relaunch: a shell waiting for quorhub would have started by now.
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace hub::test
