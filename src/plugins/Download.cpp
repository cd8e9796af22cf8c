#include "plugins/Download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <exception>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "account/HubError.h"
#include "util/Config.h"
#include "util/Crypto.h"
#include "util/Curl.h"
#include "util/Files.h"
#include "util/Stop.h"

namespace hub::Download {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t copyChunk = 256 * 1024;
// Without a stall limit a silent peer would hold a fetch for ever; a minute of no data is
// what desktop HTTP clients allow by default.
constexpr long idleSeconds = 60;
constexpr long maxRedirects = 16;

const char* const offlineMessage = "Can’t reach QuorDSP. Check your connection.";

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  /// Closes now; returns 0 or the errno of a failed close.
  int close() {
    int err = 0;
    if (fd_ >= 0 && ::close(fd_) != 0) err = errno;
    fd_ = -1;
    return err;
  }

 private:
  int fd_;
};

std::string displayName(const fs::path& p) {
  fs::path clean = p;
  while (clean.has_relative_path() && clean.filename().empty()) clean = clean.parent_path();
  return clean.filename().string();
}

[[noreturn]] void throwErrno(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}

// 0 on success, else the errno of the failed write.
int writeAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return 0;
}

// Fills buf up to its size unless the file ends first; returns the count or throws.
std::size_t readFull(int fd, char* buf, std::size_t size, const std::string& name) {
  std::size_t got = 0;
  while (got < size) {
    ssize_t r = ::read(fd, buf + got, size - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      throwErrno(errno, "Can’t read " + name);
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

bool isFileUrl(const std::string& url) {
  auto colon = url.find(':');
  if (colon != 4) return false;
  for (std::size_t i = 0; i < 4; ++i)
    if (static_cast<char>(std::tolower(static_cast<unsigned char>(url[i]))) != "file"[i]) return false;
  return true;
}

std::optional<fs::path> filePath(const std::string& url) {
  auto u = curl::parse(url);
  if (!u) return std::nullopt;
  return fs::path(u->path);
}

std::string copyLocal(const std::string& url, const fs::path& dest, const Tick& tick) {
  auto source = filePath(url);
  const std::string sourceName = source ? displayName(*source) : displayName(fs::path(url));
  Fd in(source ? ::open(source->c_str(), O_RDONLY | O_CLOEXEC) : -1);
  if (!in) throw HubError("Can’t open " + sourceName, "error");
  const std::string destName = displayName(dest);
  Fd out(::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!out) throwErrno(errno, "Can’t write " + destName);

  crypto::Sha256 sha;
  std::vector<char> buf(copyChunk);
  for (;;) {
    std::size_t n = readFull(in.get(), buf.data(), buf.size(), sourceName);
    if (n == 0) break;
    sha.update(buf.data(), n);
    if (int err = writeAll(out.get(), buf.data(), n)) throwErrno(err, "Can’t write " + destName);
    if (tick) tick(static_cast<std::int64_t>(n));
    if (stop::requested()) throw HubError("Download stopped", "cancelled");
    // A long copy must not starve the other work of the process.
    std::this_thread::yield();
  }
  return sha.hexDigest();
}

// A file beside the destination that is removed unless the download is moved into place.
class PartFile {
 public:
  explicit PartFile(const fs::path& dest)
      : path_(dest.parent_path() / ("." + dest.filename().string() + ".part-" + files::uuid())),
        fd_(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)) {
    if (!fd_) throwErrno(errno, "Can’t write " + displayName(dest));
  }
  ~PartFile() {
    fd_.close();
    if (!kept_) ::unlink(path_.c_str());
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  int fd() const { return fd_.get(); }
  int close() { return fd_.close(); }
  const fs::path& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  fs::path path_;
  Fd fd_;
  bool kept_ = false;
};

struct Transfer {
  CURL* curl;
  PartFile& part;
  const Tick& tick;
  crypto::Sha256 sha;
  int writeErrno = 0;
  long failedStatus = 0;
  std::exception_ptr tickError;
};

std::size_t onData(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {
    // The body of a redirect is not the file; anything else fails now rather than at the end.
    if (status >= 300 && status < 400) return n;
    t.failedStatus = status;
    return 0;
  }
  if (int err = writeAll(t.part.fd(), data, n)) {
    t.writeErrno = err;
    return 0;
  }
  t.sha.update(data, n);
  try {
    if (t.tick) t.tick(static_cast<std::int64_t>(n));
  } catch (...) {
    t.tickError = std::current_exception();
    return 0;
  }
  return n;
}

// Called by curl about once a second even while no data arrives, so a stop request ends a
// stalled transfer too.
int onProgress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return stop::requested() ? 1 : 0; }

HubError statusError(long status) {
  const std::string s = std::to_string(status);
  return HubError("Download failed (" + s + ")", "http-" + s);
}

std::string fetchRemote(const std::string& url, const fs::path& dest, const Tick& tick) {
  // A fresh handle per fetch: no connection, cookie or credential of an earlier transfer.
  curl::Easy curl = curl::easy(maxRedirects);
  if (!curl) throw HubError(offlineMessage, "offline");
  PartFile part(dest);
  Transfer t{curl.get(), part, tick, {}, 0, 0, nullptr};

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, idleSeconds);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, idleSeconds);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 128L * 1024L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &onData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &onProgress);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

  const CURLcode res = curl_easy_perform(c);
  if (t.tickError) std::rethrow_exception(t.tickError);
  if (t.writeErrno) throwErrno(t.writeErrno, "Can’t write " + displayName(dest));
  if (t.failedStatus) throw statusError(t.failedStatus);
  if (res == CURLE_ABORTED_BY_CALLBACK && stop::requested()) throw HubError("Download stopped", "cancelled");
  if (res != CURLE_OK) throw HubError(offlineMessage, "offline");
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) throw statusError(status);

  if (int err = part.close()) throwErrno(err, "Can’t write " + displayName(dest));
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(dest, ec))) fs::remove_all(dest, ec);
  fs::rename(part.path(), dest);
  part.keep();
  return t.sha.hexDigest();
}

}  // namespace

std::string fetch(const std::string& url, const fs::path& dest, const Tick& tick) {
  return isFileUrl(url) ? copyLocal(url, dest, tick) : fetchRemote(url, dest, tick);
}

}  // namespace hub::Download
