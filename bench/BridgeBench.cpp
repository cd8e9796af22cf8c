// Round trips through the command line's path (a Session on the GLib main loop, local mode,
// a signed-in demo account), and the library assembly over a catalogue of 500 products beside
// one nlohmann parse and dump of the same catalogue's text. The "_min" rows are the best of a
// few runs.

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "bridge/Bridge.h"
#include "cli/Session.h"
#include "platform/linux/Linux.h"

namespace {

namespace fs = std::filesystem;
using hub::Json;

/// A private home for the whole run, and a website on loopback serving a feed.
struct World {
  // main builds this before it installs the services and before the first call to session(), so
  // both see the private home, the local mode and the site's address in the environment.
  World() {
    // mkdtemp writes the folder's real name over the six X's, so it needs a writable string.
    std::string tmpl = (fs::temp_directory_path() / "quor-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    root = tmpl;
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "home/.local/share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "home/.config").c_str(), 1);
    ::setenv("QUOR_API", "local", 1);

    Json products = Json::array();
    for (int i = 0; i < 40; ++i)
      products.push_back({{"id", "p" + std::to_string(i)}, {"price", "$" + std::to_string(i)}});
    feed = Json{{"products", products}}.dump();
    // The handler runs on the server's threads and reads feed without a lock; that holds because
    // feed is complete before the server starts and is not changed afterwards.
    site.Get("/products.json", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(feed, "application/json");
    });
    // Binding comes before the thread starts, so the port is known here and can go into QUOR_SITE
    // once the server is running.
    const int port = site.bind_to_any_port("127.0.0.1");
    if (port < 0) throw std::runtime_error("no loopback port for the website");
    server = std::thread([this] { site.listen_after_bind(); });
    while (!site.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::setenv("QUOR_SITE", ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);

    // A few installed bundles, so the scan has something to read.
    for (int i = 0; i < 20; ++i) {
      const fs::path plist =
          root / "home/.vst3" / ("B" + std::to_string(i) + ".vst3") / "Contents/Info.plist";
      fs::create_directories(plist.parent_path());
      std::ofstream(plist)
          << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
             "<string>com.quordsp.b"
          << i << "</string><key>CFBundleShortVersionString</key><string>1.0." << i
          << "</string></dict></plist>";
    }
  }
  // Stopping the site makes listen_after_bind return, which lets the join finish. The error code
  // keeps a failed removal from throwing out of the destructor.
  ~World() {
    site.stop();
    if (server.joinable()) server.join();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  fs::path root;
  httplib::Server site;
  std::thread server;
  std::string feed;
};

// Built on the first call rather than at program start, so after main has set up the World. Both
// round-trip benchmarks share it, which is why one sign-up serves for all later library calls.
hub::cli::Session& session() {
  static hub::cli::Session s;
  return s;
}

// The library may call a benchmark function several times while it settles on an iteration count;
// the static makes the sign-up run once. If it throws, the static stays unset and the next call
// tries again.
void signedIn() {
  static const bool once = [] {
    Json reply =
        session().send(hub::cli::request("signup", {"Bench", "bench@example.com", "bench-password"}));
    if (!hub::json::optBool(reply, "ok").value_or(false)) throw std::runtime_error(reply.dump());
    return true;
  }();
  (void)once;
}

void BM_SettingsRoundTrip(benchmark::State& state) {
  const Json body = hub::cli::request("settings");
  for (auto _ : state) benchmark::DoNotOptimize(session().send(body));
}
BENCHMARK(BM_SettingsRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_LibraryRoundTrip(benchmark::State& state) {
  signedIn();
  const Json body = hub::cli::request("library");
  Json reply = session().send(body);  // the first call fills the feed cache
  // After SkipWithError the timed loop below runs no iterations.
  if (!reply["data"].is_object()) state.SkipWithError("library returned no record");
  for (auto _ : state) benchmark::DoNotOptimize(session().send(body));
  state.counters["products"] = static_cast<double>(reply["data"]["plugins"].size());
}
BENCHMARK(BM_LibraryRoundTrip)->Unit(benchmark::kMicrosecond);

struct LibraryInput {
  Json catalogue = Json::array(), feed = Json::object(), installed = Json::object();
};

// For n = 500 this gives 500 catalogue entries, 251 feed entries (the 250 even ones and
// "shortcuts") and 167 installed ones (every third). Multiples of six are in all three, so the
// assembly meets each mix of present and absent.
LibraryInput libraryInput(int n) {
  LibraryInput in;
  // The names bind by position, so they must follow the order of LibraryInput's members.
  auto& [catalogue, feed, installed] = in;
  for (int i = 0; i < n; ++i) {
    const std::string id = "product-" + std::to_string(i);
    catalogue.push_back(
        {{"id", id},
         {"name", "Product " + std::to_string(i)},
         {"price", "$49"},
         {"version", "1.2." + std::to_string(i)},
         {"formats", {{"au", {{"url", id + "-au.zip"}}}, {"vst3", {{"url", id + "-vst3.zip"}}}}}});
    if (i % 2 == 0) feed[id] = {{"id", id}, {"price", "$39"}};
    if (i % 3 == 0)
      installed["com.quillotter." + id] = {{"version", "1.0"},
                                           {"formats", {{"vst3", "/home/u/" + id + ".vst3"}}}};
  }
  feed["shortcuts"] = {{"id", "shortcuts"}, {"name", "All"}, {"price", "$199"}};
  return in;
}

// Gets one value per repetition. An empty list gives 0, as there would be no element to
// dereference.
double minOf(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

void BM_AssembleLibrary(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const LibraryInput in = libraryInput(n);
  const Json me = {{"name", "Bench"}, {"email", "bench@example.com"}};
  for (auto _ : state)
    benchmark::DoNotOptimize(hub::Bridge::assembleLibrary(me, in.catalogue, in.feed, in.installed));
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_AssembleLibrary)->Arg(500)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ComputeStatistics("min", minOf)->ReportAggregatesOnly(true);

void BM_ParseAndDumpCatalogue(benchmark::State& state) {
  // Only the catalogue is dumped to text, once and outside the timing; the feed and the installed
  // list play no part in this yardstick.
  const std::string text = libraryInput(static_cast<int>(state.range(0))).catalogue.dump();
  for (auto _ : state) benchmark::DoNotOptimize(Json::parse(text).dump());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseAndDumpCatalogue)->Arg(500)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ComputeStatistics("min", minOf)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  // Declared first, so it is destroyed last on either return: the site stops and the folder goes
  // after the benchmarks are done.
  World world;
  hub::platform::install(hub::platform::linux_::headlessServices("/usr/bin/true"));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
