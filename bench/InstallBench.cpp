// Downloads and installs at sizes users meet, each beside what a user would type for the same
// job: a 1 GiB download and hash over loopback beside curl | tee | sha256sum; a 200 MB
// plug-in install in local mode (from a file URL) beside sha256sum, bsdtar -x and cp -a of the
// same archive; the same install over loopback HTTPS with its signature checked beside curl,
// sha256sum, bsdtar -x and cp -a; the signature check alone; and the peak memory of a fresh
// process fetching 64 MiB to 1 GiB and installing 64 MiB to 1 GiB archives, which should stay
// flat. Each figure is the best of a few runs (the "_min" rows).
//
// Everything lives in one temporary folder that is removed at the end; about 6 GB at most.

#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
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
namespace json = hub::json;
using hub::Json;

// 64 bits wide so that sizes built from it do not overflow an int, and so that std::min can
// compare it with other std::int64_t sizes.
constexpr std::int64_t MiB = 1 << 20;
constexpr std::int64_t bigSize = 1024 * MiB;
constexpr int bundleFiles = 200;  // of 1 MiB each: a 200 MB plug-in

// Peak resident memory of this process in KiB (VmHWM).
long peakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  // Reached when there is no such line. Otherwise the six characters of the label are dropped and
  // stol stops at the unit: "VmHWM:   65536 kB" gives 65536.
  return -1;
}

// Writes a repeatable xorshift sequence: the same seed gives the same file, and the data hardly
// compresses, so archives stay about as large as their contents. The state must not be zero, as it
// would then stay zero; the seeds used here keep it from that.
void writeNoise(const fs::path& file, std::int64_t size, std::uint32_t seed) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  // 262,144 words of 4 bytes, so one buffer is exactly 1 MiB. The last write is cut to what is
  // left: a size of 2.5 MiB is written as 1, 1 and 0.5.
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

// Packs everything in the folder that holds the bundle, not just the bundle itself. That folder
// must therefore contain nothing else, and the zip must be written outside it.
void zipBundle(const fs::path& bundle, const fs::path& zip, bool store) {
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
  archive_write_set_format_zip(a.get());
  if (store) archive_write_zip_set_compression_store(a.get());
  if (archive_write_open_filename(a.get(), zip.c_str()) != ARCHIVE_OK)
    throw std::runtime_error("cannot write zip");
  std::vector<char> buf(MiB);
  for (auto it = fs::recursive_directory_iterator(bundle.parent_path());
       it != fs::recursive_directory_iterator(); ++it) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(), archive_entry_free);
    // Names are relative to the bundle's parent, so the archive's top entry is the bundle folder,
    // as in "Big.vst3/Contents/Info.plist". The copy commands below count on finding it there.
    archive_entry_set_pathname(e.get(), it->path().lexically_relative(bundle.parent_path()).c_str());
    archive_entry_set_perm(e.get(), static_cast<unsigned>(it->status().permissions()) & 0777);
    if (it->is_directory()) {
      archive_entry_set_filetype(e.get(), AE_IFDIR);
      archive_write_header(a.get(), e.get());
      continue;
    }
    archive_entry_set_filetype(e.get(), AE_IFREG);
    // The size has to be set before the header is written, as the data that follows is held to it.
    archive_entry_set_size(e.get(), static_cast<la_int64_t>(it->file_size()));
    archive_write_header(a.get(), e.get());
    std::ifstream in(it->path(), std::ios::binary);
    // The last read may be short or empty and ends the loop; gcount tells how many bytes of the
    // buffer are new, so stale ones are not written.
    while (in) {
      in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
      archive_write_data(a.get(), buf.data(), static_cast<std::size_t>(in.gcount()));
    }
  }
  // Writes the zip's central directory, so the file is complete before anyone hashes it.
  archive_write_close(a.get());
}

void removeQuietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// Makes a self-signed certificate, so the one file serves both as the server's certificate and as
// the CA bundle its clients check against. The key goes beside it under a fixed name that Server
// looks for.
fs::path makeCertificate(const fs::path& dir) {
  fs::create_directories(dir);
  const fs::path cert = dir / "localhost.pem", key = dir / "localhost-key.pem";
  auto r = hub::process::run("/usr/bin/openssl",
                             {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                              "-keyout", key.string(), "-out", cert.string(), "-days", "2", "-subj", "/CN=localhost",
                              "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"});
  if (r.status != 0) throw std::runtime_error("openssl req: " + r.err);
  return cert;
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
  // Returns only when the server is listening, so url() can be used at once. The handlers hold a
  // pointer to this object, which must stay in place while it runs.
  explicit Server(const fs::path& file, const fs::path& tlsCert = {})
      : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)), tls_(!tlsCert.empty()) {
    if (tls_) {
      const fs::path key = tlsCert.parent_path() / "localhost-key.pem";
      server_ = std::make_unique<httplib::SSLServer>(tlsCert.c_str(), key.c_str());
    } else {
      server_ = std::make_unique<httplib::Server>();
    }
    server_->Get(R"(/bytes/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      const auto size = static_cast<std::size_t>(std::stoll(req.matches[1]));
      res.set_content_provider(size, "application/octet-stream",
                               [this, size](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 // At most 256 KiB a call, and less at the end: with 100 bytes
                                 // left the buffer is 100 bytes. The provider is called again with
                                 // the next offset until the whole size has been sent.
                                 std::vector<char> buf(std::min<std::size_t>(256 * 1024, size - offset));
                                 const ssize_t n =
                                     ::pread(fd_, buf.data(), buf.size(), static_cast<off_t>(offset));
                                 // Nothing read means an error or a size beyond the end of the
                                 // file; returning false breaks off the response instead of asking
                                 // for the same offset for ever.
                                 if (n <= 0) return false;
                                 sink.write(buf.data(), static_cast<std::size_t>(n));
                                 return true;
                               });
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The descriptor is closed last, because handlers may read from it until the listening thread
  // has ended.
  ~Server() {
    server_->stop();
    thread_.join();
    ::close(fd_);
  }
  std::string url(std::int64_t bytes) const {
    // The TLS address uses the name localhost, which the certificate is made out to.
    return std::string(tls_ ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_) + "/bytes/" +
           std::to_string(bytes);
  }

 private:
  int fd_;
  bool tls_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
};

// A bundle of `files` noise files of 1 MiB each, signed by the maker, zipped (stored when
// `store`, so big archives are quick to make).
fs::path makeArchive(const fs::path& dir, const std::string& name, int files, bool store,
                     const std::string& makerPem) {
  const fs::path bundle = dir / (name + ".vst3");
  fs::create_directories(bundle / "Contents/Resources");
  std::ofstream(bundle / "Contents/Info.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><string>com.quordsp."
      << name
      << "</string>"
         "<key>CFBundleShortVersionString</key><string>1.0.0</string></dict></plist>";
  // Each part has its own seed, so no two files in a bundle are alike.
  for (int i = 0; i < files; ++i)
    writeNoise(bundle / "Contents/Resources" / ("part-" + std::to_string(i) + ".bin"), MiB,
               static_cast<std::uint32_t>(i + 7));
  // Signing waits until the last file is written and comes before zipping, so that the archive
  // holds the bundle in its signed state.
  hub::Signature::signBundle(bundle, makerPem);
  // One level above dir: outside the folder being packed, and still there when the caller removes
  // dir.
  const fs::path zip = dir.parent_path() / (name + "-vst3.zip");
  zipBundle(bundle, zip, store);
  return zip;
}

// The hash and size come from the local zip even when the URL is remote, so the local and the
// remote product describe the same bytes. The bundle id must match the one makeArchive writes into
// Info.plist.
Json productFor(const std::string& name, const std::string& url, const fs::path& zip) {
  return {{"id", name},
          {"name", name},
          {"bundleId", "com.quordsp." + name},
          {"formats",
           {{"vst3", {{"url", url}, {"sha256", sha256File(zip)}, {"size", fs::file_size(zip)}}}}}};
}

// Everything the benchmarks read, built once in the order of need: a file must be complete before
// it is hashed or served, and a server must be running before its URL goes into a product.
struct Fixture {
  fs::path root;
  fs::path big, fetched, bundle, zip, scratch;
  Json product, remoteProduct;
  std::vector<std::pair<int, Json>> peakProducts;  // archive size in MiB, product
  hub::Signature::KeyPair maker = hub::Signature::generateKey();
  fs::path cert;
  std::unique_ptr<Server> server;
  std::unique_ptr<Server> tls;

  explicit Fixture(const fs::path& r) : root(r) {
    big = root / "data/big.bin";
    fetched = root / "data/fetched.bin";
    scratch = root / "scratch";
    writeNoise(big, bigSize, 1);
    bundle = root / "src/Big.vst3";
    // Compressed, unlike the stored peak archives below, so the installs measured for speed also
    // pay for inflating.
    zip = makeArchive(root / "src", "Big", bundleFiles, false, maker.privatePem);
    product = productFor("Big", "file://" + zip.string(), zip);
    for (int mib : {64, 1024}) {
      const std::string name = "Peak" + std::to_string(mib);
      const fs::path z = makeArchive(root / ("peak-" + std::to_string(mib)), name, mib, true, maker.privatePem);
      peakProducts.emplace_back(mib, productFor(name, "file://" + z.string(), z));
      // Only the zip is needed from here on. Dropping the unpacked files before the next size is
      // made keeps down the disk space in use.
      removeQuietly(root / ("peak-" + std::to_string(mib)));
    }
    server = std::make_unique<Server>(big);
    cert = makeCertificate(root / "tls");
    // Serves the zip itself, and the URL below asks for its exact size, so a download is the whole
    // archive.
    tls = std::make_unique<Server>(zip, cert);
    remoteProduct = productFor("Big", tls->url(static_cast<std::int64_t>(fs::file_size(zip))), zip);
    // The Hub checks downloads from a server against the maker's key, over TLS it trusts.
    ::setenv("QUOR_SIGNING_KEY", maker.publicHex.c_str(), 1);
    ::setenv("QUOR_CA_BUNDLE", cert.c_str(), 1);
  }
};

// Benchmark functions receive only their state, so they reach the shared data through this
// pointer. main sets it before any of them runs and clears it after the Fixture is gone.
Fixture* fixture = nullptr;

// Runs this benchmark executable again with args; returns the peak memory it reports.
long peakOfChild(const std::vector<std::string>& args) {
  // A new process is needed because the high-water mark never falls, and building the fixture has
  // already raised this one's.
  auto r = hub::process::run(fs::read_symlink("/proc/self/exe").string(), args);
  if (r.status != 0) throw std::runtime_error("child failed: " + r.err);
  return std::stol(r.out);
}

bool shell(const std::string& line) {
  return hub::process::run("/bin/sh", {"-c", line}).status == 0;
}

std::string quoted(const fs::path& p) {
  return "'" + p.string() + "'";
}

// Creates the target's parent but not the target itself: cp -a into a folder that exists would put
// the bundle inside it, as Big.vst3/Big.vst3. The unpacking folder must exist, as bsdtar changes
// into it.
void freshTarget(const fs::path& unpacked, const fs::path& target) {
  removeQuietly(fixture->scratch);
  fs::create_directories(unpacked);
  fs::create_directories(target.parent_path());
}

double minOf(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

void BM_FetchAndHash_1GiB(benchmark::State& state) {
  for (auto _ : state) {
    // Counts the progress calls of one download, so the figure shows how often the callback ran.
    std::int64_t ticks = 0;
    auto digest =
        hub::Download::fetch(fixture->server->url(bigSize), fixture->fetched, [&](std::int64_t) { ++ticks; });
    benchmark::DoNotOptimize(digest);
    state.counters["ticks"] = static_cast<double>(ticks);
  }
  state.SetBytesProcessed(state.iterations() * bigSize);
  removeQuietly(fixture->fetched);
}

void BM_CurlTeeSha256sum_1GiB(benchmark::State& state) {
  // tee stores the bytes while sha256sum hashes them, so the file is written and hashed in a
  // single pass over the stream.
  const std::string line = "/usr/bin/curl -s '" + fixture->server->url(bigSize) + "' | /usr/bin/tee " +
                           quoted(fixture->fetched) + " | /usr/bin/sha256sum >/dev/null";
  for (auto _ : state)
    if (!shell(line)) state.SkipWithError("curl, tee or sha256sum failed");
  state.SetBytesProcessed(state.iterations() * bigSize);
  removeQuietly(fixture->fetched);
}

void BM_PeakMemory_Fetch(benchmark::State& state) {
  const std::int64_t size = state.range(0) * MiB;
  long peak = 0;
  // The figure of interest is the child's peak, not the time. The child reports KiB, so 65536
  // becomes 64 MiB in the counter below.
  for (auto _ : state)
    peak = peakOfChild({"--peak-fetch", fixture->server->url(size), fixture->fetched.string()});
  state.counters["file_MiB"] = static_cast<double>(state.range(0));
  state.counters["peak_RSS_MiB"] = static_cast<double>(peak) / 1024.0;
  removeQuietly(fixture->fetched);
}

void BM_Install_200MB(benchmark::State& state) {
  // Nothing is removed between repetitions, so the later ones install the same product again over
  // what the first left in the private home.
  for (auto _ : state) hub::Installer::install(fixture->product, {{"vst3", true}}, nullptr);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(fixture->zip)));
}

void BM_Sha256sumBsdtarCpA_200MB(benchmark::State& state) {
  const fs::path unpacked = fixture->scratch / "unpacked";
  const fs::path target = fixture->scratch / "VST3/Big.vst3";
  // The steps are joined with &&, so the first that fails ends the line with a failing status and
  // the benchmark is reported as an error.
  const std::string line = "/usr/bin/sha256sum " + quoted(fixture->zip) + " >/dev/null && /usr/bin/bsdtar -x -f " +
                           quoted(fixture->zip) + " -C " + quoted(unpacked) + " && /bin/cp -a " +
                           quoted(unpacked / "Big.vst3") + " " + quoted(target);
  for (auto _ : state) {
    // Clearing out the previous copy is kept out of the time.
    state.PauseTiming();
    freshTarget(unpacked, target);
    state.ResumeTiming();
    if (!shell(line)) state.SkipWithError("sha256sum, bsdtar or cp failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(fixture->zip)));
  removeQuietly(fixture->scratch);
}

void BM_RemoteInstall_200MB(benchmark::State& state) {
  for (auto _ : state) hub::Installer::install(fixture->remoteProduct, {{"vst3", true}}, nullptr);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(fixture->zip)));
}

void BM_CurlSha256sumBsdtarCpA_200MB(benchmark::State& state) {
  const fs::path unpacked = fixture->scratch / "unpacked";
  const fs::path target = fixture->scratch / "VST3/Big.vst3";
  const fs::path download = fixture->scratch / "Big-vst3.zip";
  // Taken from the very product that the installer is given, so both sides download the same
  // archive from the same server.
  const std::string url = json::string(json::object(json::object(fixture->remoteProduct, "formats"), "vst3"), "url");
  const std::string line = "/usr/bin/curl -s --cacert " + quoted(fixture->cert) + " -o " + quoted(download) + " '" +
                           url + "' && /usr/bin/sha256sum " + quoted(download) +
                           " >/dev/null && /usr/bin/bsdtar -x -f " + quoted(download) + " -C " + quoted(unpacked) +
                           " && /bin/cp -a " + quoted(unpacked / "Big.vst3") + " " + quoted(target);
  for (auto _ : state) {
    state.PauseTiming();
    freshTarget(unpacked, target);
    state.ResumeTiming();
    if (!shell(line)) state.SkipWithError("curl, sha256sum, bsdtar or cp failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(fixture->zip)));
  removeQuietly(fixture->scratch);
}

void BM_VerifySignature_200MB(benchmark::State& state) {
  for (auto _ : state) {
    const bool ok = hub::Signature::verified(fixture->bundle, fixture->maker.publicHex);
    if (!ok) state.SkipWithError("the bundle does not verify");
  }
  // Counts the 200 noise files, 209,715,200 bytes an iteration; the small property list is left
  // out.
  state.SetBytesProcessed(state.iterations() * bundleFiles * MiB);
}

void BM_PeakMemory_Install(benchmark::State& state) {
  long peak = 0;
  // The argument is an index, not a size: 0 picks the 64 MiB archive and 1 the 1 GiB one.
  const auto& [mib, product] = fixture->peakProducts.at(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) peak = peakOfChild({"--peak-install", hub::json::write(product)});
  state.counters["archive_MiB"] = static_cast<double>(mib);
  state.counters["peak_RSS_MiB"] = static_cast<double>(peak) / 1024.0;
}

// One iteration per repetition, as a single run is long enough to time, and the minimum over n of
// them. Real time is used because much of the work happens in child processes and server threads,
// which this thread's CPU time would miss.
#define QUOR_BEST_OF(n) \
  Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(n)->ComputeStatistics("min", minOf)->ReportAggregatesOnly(true)->UseRealTime()

BENCHMARK(BM_FetchAndHash_1GiB)->QUOR_BEST_OF(3);
BENCHMARK(BM_CurlTeeSha256sum_1GiB)->QUOR_BEST_OF(3);
BENCHMARK(BM_PeakMemory_Fetch)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Install_200MB)->QUOR_BEST_OF(5);
BENCHMARK(BM_Sha256sumBsdtarCpA_200MB)->QUOR_BEST_OF(5);
BENCHMARK(BM_RemoteInstall_200MB)->QUOR_BEST_OF(5);
BENCHMARK(BM_CurlSha256sumBsdtarCpA_200MB)->QUOR_BEST_OF(5);
BENCHMARK(BM_VerifySignature_200MB)->QUOR_BEST_OF(3);
BENCHMARK(BM_PeakMemory_Install)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The child side of the peak-memory figures: one fetch or one install, then the peak.
int child(const std::vector<std::string>& args) {
  try {
    if (args[0] == "--peak-fetch" && args.size() == 3) {
      hub::Download::fetch(args[1], args[2], nullptr);
    } else if (args[0] == "--peak-install" && args.size() == 2) {
      // The product arrives as JSON text in one argument, as BM_PeakMemory_Install writes it. Text
      // that does not parse ends with 2, like a wrong argument count, while a failed fetch or
      // install ends with 1.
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
  // Printed after the work, so the peak covers it. The number must stay the first thing on
  // standard output, since peakOfChild reads it from there.
  std::cout << peakKiB() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Comes before any folder or fixture is made, so a child does only its one job and its peak is
  // not swollen by building test data.
  if (!args.empty() && args[0].rfind("--peak-", 0) == 0) return child(args);

  // The temporary folder is looked up before TMPDIR is pointed inside root further down.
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
    // Lives only within the try block, so its servers have stopped and closed their files before
    // the folder is removed below, also when a benchmark throws.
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
