// Scan.installed over 2,000 installed bundles (half with binary Info.plists), beside cat of the
// same Info.plist files (what a user would type to read them all), and beside reading and
// reading plus parsing them in this process. The "_min" rows are the best of a few runs.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <plist/plist.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "plugins/Scan.h"

namespace {

namespace fs = std::filesystem;
namespace Scan = hub::Scan;

// Must stay even: bundles 2k and 2k + 1 share one identifier, and BM_ScanInstalled expects
// bundleCount / 2 entries, 1000 here.
constexpr int bundleCount = 2000;

// Bundles 4 and 5 get the same identifier, numbered 2, but versions 1.4.4 and 1.5.5, so an AU and
// a VST3 pair up under one identifier. The dictionary takes over the nodes set in it, so freeing
// it frees them too.
std::string infoPlist(int i, bool binary) {
  plist_t dict = plist_new_dict();
  const std::string id = "com.quordsp.bench" + std::to_string(i / 2);
  const std::string version = "1." + std::to_string(i % 7) + "." + std::to_string(i % 13);
  plist_dict_set_item(dict, "CFBundleIdentifier", plist_new_string(id.c_str()));
  plist_dict_set_item(dict, "CFBundleShortVersionString", plist_new_string(version.c_str()));
  plist_dict_set_item(dict, "CFBundleName", plist_new_string(("Bench " + std::to_string(i)).c_str()));
  plist_dict_set_item(dict, "CFBundleVersion", plist_new_string(std::to_string(1000 + i).c_str()));
  plist_dict_set_item(dict, "CFBundlePackageType", plist_new_string("BNDL"));
  char* data = nullptr;
  uint32_t len = 0;
  if (binary) {
    plist_to_bin(dict, &data, &len);
  } else {
    plist_to_xml(dict, &data, &len);
  }
  // Copied by length because a binary plist can hold zero bytes, and before the library's buffer
  // is freed.
  std::string out(data, len);
  if (binary) {
    plist_to_bin_free(data);
  } else {
    plist_to_xml_free(data);
  }
  plist_free(dict);
  return out;
}

// Builds the bundles on disk once, outside the timed loops, and removes them when it goes out of
// scope. HOME moves to the new folder before the constructor first calls Scan::dir.
struct Fixture {
  fs::path root;
  std::vector<fs::path> folders;
  std::vector<std::string> plists;

  Fixture() {
    // mkdtemp replaces the X's in place, so this has to be a writable string; afterwards it holds
    // the real folder name.
    std::string tmpl = (fs::temp_directory_path() / "quor-scan-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    root = tmpl;
    ::setenv("HOME", root.c_str(), 1);
    for (int i = 0; i < bundleCount; ++i) {
      // Even bundles are AUs with XML, odd ones VST3s with binary plists: 1,000 of each.
      const bool vst3 = i % 2 == 1;
      const fs::path folder = Scan::dir(vst3 ? "vst3" : "au");
      const fs::path contents =
          folder / ("Bench " + std::to_string(i) + "." + Scan::ext(vst3 ? "vst3" : "au")) / "Contents";
      fs::create_directories(contents);
      // The temporary stream closes at the end of this statement, so the file is complete before a
      // benchmark reads it.
      std::ofstream(contents / "Info.plist", std::ios::binary) << infoPlist(i, vst3);
      plists.push_back((contents / "Info.plist").string());
    }
    folders = {Scan::dir("au"), Scan::dir("vst3")};
  }
  ~Fixture() {
    // With an error code a failed removal is ignored instead of throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// Benchmarks are registered before main runs, when no fixture exists yet; main sets this pointer
// before it runs them.
Fixture* fixture = nullptr;

// A file that cannot be opened gives an empty string, not an exception.
std::string readAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// /bin/cat FILE… >/dev/null, started and waited for as a shell would.
void BM_CatInfoPlists(benchmark::State& state) {
  // The entries point into the strings of fixture->plists, which must stay unchanged while argv is
  // in use. The closing null marks the end of the list for posix_spawn.
  std::vector<char*> argv{const_cast<char*>("cat")};
  for (auto& p : fixture->plists) argv.push_back(p.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid = 0;
    int status = 0;
    // waitpid is reached only after a successful spawn; a non-zero status covers a failing exit
    // code as well as death by a signal.
    if (posix_spawn(&pid, "/bin/cat", &actions, nullptr, argv.data(), environ) != 0 ||
        ::waitpid(pid, &status, 0) != pid || status != 0)
      state.SkipWithError("cat failed");
  }
  posix_spawn_file_actions_destroy(&actions);
}

void BM_ReadInfoPlistsOnly(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (const auto& folder : fixture->folders)
      for (const auto& entry : fs::directory_iterator(folder))
        bytes += readAll(entry.path() / "Contents/Info.plist").size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bundles"] = bundleCount;
  // The count is multiplied by the iterations, divided by the time and then inverted, giving
  // seconds per bundle: a pass of 20 ms over 2000 bundles shows as 10 µs.
  state.counters["per_bundle"] =
      benchmark::Counter(static_cast<double>(bundleCount),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ReadAndParseInfoPlists(benchmark::State& state) {
  for (auto _ : state) {
    int dicts = 0;
    for (const auto& folder : fixture->folders) {
      for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string bytes = readAll(entry.path() / "Contents/Info.plist");
        plist_t p = nullptr;
        plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &p);
        // p stays null when parsing yields nothing, so it is tested before its type is asked; such
        // a file adds 0.
        dicts += p && plist_get_node_type(p) == PLIST_DICT;
        plist_free(p);
      }
    }
    benchmark::DoNotOptimize(dicts);
  }
  state.counters["per_bundle"] =
      benchmark::Counter(static_cast<double>(bundleCount),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ScanInstalled(benchmark::State& state) {
  std::size_t ids = 0;
  for (auto _ : state) {
    hub::Json result = hub::Scan::installed();
    ids = result.size();
    benchmark::DoNotOptimize(result);
  }
  // Checked after the loop, so it costs no measured time. Paired bundles share an identifier,
  // hence 1000 entries for 2000 bundles.
  if (ids != bundleCount / 2) state.SkipWithError("the scan did not find every bundle");
  state.counters["ids"] = static_cast<double>(ids);
  state.counters["per_bundle"] =
      benchmark::Counter(static_cast<double>(bundleCount),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

double minOf(const std::vector<double>& v) {
  // The empty case needs its own answer, as min_element would return end(), which must not be
  // dereferenced.
  return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

// Starts with a member name so that it can follow "->" after BENCHMARK. Real time matters for cat:
// its work happens in a child process, which this process's CPU time would miss.
#define QUOR_BEST_OF(n) \
  Unit(benchmark::kMillisecond)->Repetitions(n)->ComputeStatistics("min", minOf)->ReportAggregatesOnly(true)->UseRealTime()

BENCHMARK(BM_CatInfoPlists)->QUOR_BEST_OF(10);
BENCHMARK(BM_ReadInfoPlistsOnly)->QUOR_BEST_OF(10);
BENCHMARK(BM_ReadAndParseInfoPlists)->QUOR_BEST_OF(10);
BENCHMARK(BM_ScanInstalled)->QUOR_BEST_OF(10);

}  // namespace

int main(int argc, char** argv) {
  // Declared before the benchmarks run and destroyed on either return, so the folder is removed
  // after bad arguments too.
  Fixture f;
  fixture = &f;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
