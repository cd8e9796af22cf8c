// Downloads and installs at sizes users meet: a 1 GiB download and hash over loopback beside
// curl plus sha256sum of the same file, a 200 MB plug-in install (from a file URL, so it also
// copies and hashes the archive as its download step) beside bsdtar -x plus cp -a,
// the signature check of that bundle, and the peak memory of a fresh process fetching 64 MiB,
// 256 MiB and 1 GiB (and installing the 200 MB archive), which should stay flat.
//
// Everything lives in one temporary folder that is removed at the end; about 4 GB at most.

#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "plugins/Download.h"
#include "plugins/Installer.h"
#include "plugins/Signature.h"
#include "util/Crypto.h"
#include "util/Json.h"
#include "util/Process.h"

namespace {

namespace fs = std::filesystem;
using hub::Json;

constexpr std::int64_t MiB = 1 << 20;
constexpr std::int64_t bigSize = 1024 * MiB;
constexpr int bundleFiles = 200;  // of 1 MiB each: a 200 MB plug-in

// Peak resident memory of this process in KiB (VmHWM).
long peakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

void writeNoise(const fs::path& file, std::int64_t size, std::uint32_t seed) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  std::vector<std::uint32_t> buf(MiB / 4);
  std::uint32_t x = 2463534242u ^ seed;
  for (std::int64_t done = 0; done < size; done += MiB) {
    for (auto& w : buf) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      w = x;
    }
    out.write(reinterpret_cast<const char*>(buf.data()),
              static_cast<std::streamsize>(std::min(MiB, size - done)));
  }
}

void zipBundle(const fs::path& bundle, const fs::path& zip) {
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
  archive_write_set_format_zip(a.get());
  if (archive_write_open_filename(a.get(), zip.c_str()) != ARCHIVE_OK)
    throw std::runtime_error("cannot write zip");
  std::vector<char> buf(MiB);
  for (auto it = fs::recursive_directory_iterator(bundle.parent_path());
       it != fs::recursive_directory_iterator(); ++it) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(e.get(), it->path().lexically_relative(bundle.parent_path()).c_str());
    archive_entry_set_perm(e.get(), static_cast<unsigned>(it->status().permissions()) & 0777);
    if (it->is_directory()) {
      archive_entry_set_filetype(e.get(), AE_IFDIR);
      archive_write_header(a.get(), e.get());
      continue;
    }
    archive_entry_set_filetype(e.get(), AE_IFREG);
    archive_entry_set_size(e.get(), static_cast<la_int64_t>(it->file_size()));
    archive_write_header(a.get(), e.get());
    std::ifstream in(it->path(), std::ios::binary);
    while (in) {
      in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
      archive_write_data(a.get(), buf.data(), static_cast<std::size_t>(in.gcount()));
    }
  }
  archive_write_close(a.get());
}

std::string sha256File(const fs::path& file) {
  hub::crypto::Sha256 h;
  std::ifstream in(file, std::ios::binary);
  std::vector<char> buf(MiB);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    h.update(buf.data(), static_cast<std::size_t>(in.gcount()));
  }
  return h.hexDigest();
}

// Serves the first N bytes of the big file at /bytes/N, read from disk chunk by chunk, so
// the server's own memory stays small too.
class Server {
 public:
  explicit Server(const fs::path& file) : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
    server_.Get(R"(/bytes/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      const auto size = static_cast<std::size_t>(std::stoll(req.matches[1]));
      res.set_content_provider(size, "application/octet-stream",
                               [this, size](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 std::vector<char> buf(std::min<std::size_t>(256 * 1024, size - offset));
                                 const ssize_t n =
                                     ::pread(fd_, buf.data(), buf.size(), static_cast<off_t>(offset));
                                 if (n <= 0) return false;
                                 sink.write(buf.data(), static_cast<std::size_t>(n));
                                 return true;
                               });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Server() {
    server_.stop();
    thread_.join();
    ::close(fd_);
  }
  std::string url(std::int64_t bytes) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/bytes/" + std::to_string(bytes);
  }

 private:
  int fd_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

struct Fixture {
  fs::path root;
  fs::path big, fetched, bundle, zip, scratch;
  Json product;
  hub::Signature::KeyPair maker = hub::Signature::generateKey();
  std::unique_ptr<Server> server;

  explicit Fixture(const fs::path& r) : root(r) {
    big = root / "data/big.bin";
    fetched = root / "data/fetched.bin";
    scratch = root / "scratch";
    writeNoise(big, bigSize, 1);
    bundle = root / "src/Big.vst3";
    fs::create_directories(bundle / "Contents/Resources");
    std::ofstream(bundle / "Contents/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>com.quordsp.big</string>"
           "<key>CFBundleShortVersionString</key><string>1.0.0</string></dict></plist>";
    for (int i = 0; i < bundleFiles; ++i)
      writeNoise(bundle / "Contents/Resources" / ("part-" + std::to_string(i) + ".bin"), MiB,
                 static_cast<std::uint32_t>(i + 7));
    zip = root / "data/Big-vst3.zip";
    zipBundle(bundle, zip);
    product = {
        {"id", "big"},
        {"name", "Big"},
        {"bundleId", "com.quordsp.big"},
        {"formats",
         {{"vst3",
           {{"url", "file://" + zip.string()}, {"sha256", sha256File(zip)}, {"size", fs::file_size(zip)}}}}}};
    // The signed copy costs its check in remote mode; signing is the maker's, done once here.
    hub::Signature::signBundle(bundle, maker.privatePem);
    server = std::make_unique<Server>(big);
  }
};

Fixture* fixture = nullptr;

void removeQuietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// Runs this benchmark executable again with args; returns the peak memory it reports.
long peakOfChild(const std::vector<std::string>& args) {
  auto r = hub::process::run(fs::read_symlink("/proc/self/exe").string(), args);
  if (r.status != 0) throw std::runtime_error("child failed: " + r.err);
  return std::stol(r.out);
}

void BM_FetchAndHash_1GiB(benchmark::State& state) {
  for (auto _ : state) {
    std::int64_t ticks = 0;
    auto digest =
        hub::Download::fetch(fixture->server->url(bigSize), fixture->fetched, [&](std::int64_t) { ++ticks; });
    benchmark::DoNotOptimize(digest);
    state.counters["ticks"] = static_cast<double>(ticks);
  }
  state.SetBytesProcessed(state.iterations() * bigSize);
  removeQuietly(fixture->fetched);
}

void BM_CurlPlusSha256sum_1GiB(benchmark::State& state) {
  for (auto _ : state) {
    auto get = hub::process::run("/usr/bin/curl",
                                 {"-sS", "-o", fixture->fetched.string(), fixture->server->url(bigSize)});
    auto sum = hub::process::run("/usr/bin/sha256sum", {fixture->fetched.string()});
    if (get.status != 0 || sum.status != 0) state.SkipWithError("curl or sha256sum failed");
  }
  state.SetBytesProcessed(state.iterations() * bigSize);
  removeQuietly(fixture->fetched);
}

void BM_PeakMemory_Fetch(benchmark::State& state) {
  const std::int64_t size = state.range(0) * MiB;
  long peak = 0;
  for (auto _ : state)
    peak = peakOfChild({"--peak-fetch", fixture->server->url(size), fixture->fetched.string()});
  state.counters["file_MiB"] = static_cast<double>(state.range(0));
  state.counters["peak_RSS_MiB"] = static_cast<double>(peak) / 1024.0;
  removeQuietly(fixture->fetched);
}

void BM_Install_200MB(benchmark::State& state) {
  for (auto _ : state) hub::Installer::install(fixture->product, {{"vst3", true}}, nullptr);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(fixture->zip)));
}

void BM_BsdtarPlusCpA_200MB(benchmark::State& state) {
  const fs::path unpacked = fixture->scratch / "unpacked";
  const fs::path target = fixture->scratch / "VST3/Big.vst3";
  for (auto _ : state) {
    state.PauseTiming();
    removeQuietly(fixture->scratch);
    fs::create_directories(unpacked);
    fs::create_directories(target.parent_path());
    state.ResumeTiming();
    auto x =
        hub::process::run("/usr/bin/bsdtar", {"-x", "-f", fixture->zip.string(), "-C", unpacked.string()});
    auto cp = hub::process::run("/bin/cp", {"-a", (unpacked / "Big.vst3").string(), target.string()});
    if (x.status != 0 || cp.status != 0) state.SkipWithError("bsdtar or cp failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(fixture->zip)));
  removeQuietly(fixture->scratch);
}

void BM_VerifySignature_200MB(benchmark::State& state) {
  for (auto _ : state) {
    const bool ok = hub::Signature::verified(fixture->bundle, fixture->maker.publicHex);
    if (!ok) state.SkipWithError("the bundle does not verify");
  }
  state.SetBytesProcessed(state.iterations() * bundleFiles * MiB);
}

void BM_PeakMemory_Install_200MB(benchmark::State& state) {
  long peak = 0;
  for (auto _ : state) peak = peakOfChild({"--peak-install", hub::json::write(fixture->product)});
  state.counters["archive_MiB"] = static_cast<double>(fs::file_size(fixture->zip)) / MiB;
  state.counters["peak_RSS_MiB"] = static_cast<double>(peak) / 1024.0;
}

BENCHMARK(BM_FetchAndHash_1GiB)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_CurlPlusSha256sum_1GiB)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_PeakMemory_Fetch)
    ->Arg(64)
    ->Arg(256)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_Install_200MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BsdtarPlusCpA_200MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_VerifySignature_200MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PeakMemory_Install_200MB)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The child side of the peak-memory figures: one fetch or one install, then the peak.
int child(const std::vector<std::string>& args) {
  try {
    if (args[0] == "--peak-fetch" && args.size() == 3) {
      hub::Download::fetch(args[1], args[2], nullptr);
    } else if (args[0] == "--peak-install" && args.size() == 2) {
      auto product = hub::json::parse(args[1]);
      if (!product) return 2;
      hub::Installer::install(*product, {{"vst3", true}}, nullptr);
    } else {
      return 2;
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  std::cout << peakKiB() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0].rfind("--peak-", 0) == 0) return child(args);

  std::string tmpl = (fs::temp_directory_path() / "quor-install-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path root = tmpl;
  // Local mode: the archive comes from a file URL, as the developer setup hands it out. The
  // children inherit the same private home and temporary folder.
  ::setenv("QUOR_API", "local", 1);
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
  fs::create_directories(root / "home");
  fs::create_directories(root / "tmp");

  int status = 0;
  try {
    Fixture f(root);
    fixture = &f;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  } catch (const std::exception& e) {
    std::cerr << "InstallBench: " << e.what() << "\n";
    status = 1;
  }
  fixture = nullptr;
  removeQuietly(root);
  return status;
}
