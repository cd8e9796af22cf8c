/*
 * Builds test inputs on disk and serves them over loopback. An archive writer from openWriter
 * takes its entries one by one through add and is then closed explicitly, because the close result
 * is the last chance to see a write error. FileServer answers requests on other threads from a map
 * that put fills, so both sides take the same mutex. Failures of libarchive, of the openssl
 * command and of the server start are thrown as std::runtime_error, while attempt turns exceptions
 * into a value a test can inspect.
 */
#include "install/Support.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>

#include "support/TestEnv.h"
#include "util/Crypto.h"
#include "util/Process.h"

namespace hub::test {

std::string noise(std::size_t n, std::uint32_t seed) {
  std::string s(n, '\0');
  // The multiplier is odd, so different seeds give different products modulo 2^32 and the
  // sequences start from different states. Seed 0 leaves the constant itself as the start.
  std::uint32_t x = 2463534242u ^ (seed * 2654435761u);
  // Zero is a fixed point of the xorshift steps: the whole string would be zero bytes, which
  // compress very well.
  if (x == 0) x = 1;
  for (auto& c : s) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

fs::path makeBundle(const fs::path& dir, const BundleSpec& spec) {
  const fs::path bundle = dir / (spec.name + "." + spec.ext);
  // A bundle built again at the same place starts empty; otherwise going from five resource files
  // to two would leave three old ones behind.
  fs::remove_all(bundle);
  writeFile(bundle / "Contents/Info.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\"><dict>\n"
            "<key>CFBundleIdentifier</key><string>" +
                spec.id +
                "</string>\n"
                "<key>CFBundleName</key><string>" +
                spec.name +
                "</string>\n"
                "<key>CFBundleShortVersionString</key><string>" +
                spec.version + "</string>\n</dict></plist>\n");
  const fs::path exe = bundle / "Contents/MacOS" / spec.name;
  writeFile(exe, "#!/bin/sh\n# " + spec.name + " " + spec.version + "\nexit 0\n");
  fs::permissions(exe, fs::perms(0755));
  // Version and name both feed the seed, so an update of the same bundle gets other resource
  // bytes. std::hash promises equal results only within one run of the program, so compute digests
  // of these files at run time and do not write them into a test.
  const auto seed = static_cast<std::uint32_t>(std::hash<std::string>{}(spec.version + spec.name));
  for (int i = 0; i < spec.files; ++i)
    writeFile(bundle / "Contents/Resources" / ("part-" + std::to_string(i) + ".bin"),
              noise(spec.fileSize, seed + static_cast<std::uint32_t>(i)));
  return bundle;
}

namespace {

struct WriterFree {
  // Freeing also closes a writer that is still open, which covers the paths where add throws. The
  // result is dropped here, so the success path calls archive_write_close itself.
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// The format and the filter have to be set before the file is opened. tar and tarGz share the pax
// format and differ just by the gzip filter.
std::unique_ptr<archive, WriterFree> openWriter(const fs::path& file, Format format) {
  std::unique_ptr<archive, WriterFree> a(archive_write_new());
  if (format == Format::zip) {
    archive_write_set_format_zip(a.get());
  } else {
    archive_write_set_format_pax_restricted(a.get());
    if (format == Format::tarGz) archive_write_add_filter_gzip(a.get());
  }
  // A bare file name has an empty parent path, which create_directories would reject.
  if (file.has_parent_path()) fs::create_directories(file.parent_path());
  if (archive_write_open_filename(a.get(), file.c_str()) != ARCHIVE_OK)
    throw std::runtime_error("cannot write " + file.string());
  return a;
}

void add(archive* a, const Entry& in) {
  std::unique_ptr<archive_entry, EntryFree> e(archive_entry_new());
  archive_entry_set_pathname(e.get(), in.path.c_str());
  archive_entry_set_perm(e.get(), in.mode);
  // A constant time keeps the entries independent of the clock.
  archive_entry_set_mtime(e.get(), 1767225600, 0);
  switch (in.type) {
    case Entry::file:
      archive_entry_set_filetype(e.get(), AE_IFREG);
      archive_entry_set_size(e.get(), static_cast<la_int64_t>(in.data.size()));
      break;
    case Entry::dir:
      archive_entry_set_filetype(e.get(), AE_IFDIR);
      break;
    case Entry::symlink:
      archive_entry_set_filetype(e.get(), AE_IFLNK);
      archive_entry_set_symlink(e.get(), in.data.c_str());
      break;
    case Entry::hardlink:
      archive_entry_set_filetype(e.get(), AE_IFREG);
      // A hard link is a regular file entry that names an earlier path in data. Its size is 0
      // because the contents belong to the target, and no data is written for it below.
      archive_entry_set_hardlink(e.get(), in.data.c_str());
      archive_entry_set_size(e.get(), 0);
      break;
    case Entry::fifo:
      archive_entry_set_filetype(e.get(), AE_IFIFO);
      break;
    case Entry::chardev:
      archive_entry_set_filetype(e.get(), AE_IFCHR);
      archive_entry_set_rdev(e.get(), makedev(1, 3));
      break;
  }
  // libarchive's codes are negative and fall with severity, so this lets ARCHIVE_WARN pass and
  // throws on ARCHIVE_FAILED and ARCHIVE_FATAL.
  if (archive_write_header(a, e.get()) < ARCHIVE_WARN)
    throw std::runtime_error(std::string("archive entry ") + in.path + ": " + archive_error_string(a));
  // For the other types data holds a link target or nothing, so it must not be written as
  // contents. A short count and a negative error code both fail the comparison.
  if (in.type == Entry::file && !in.data.empty() &&
      archive_write_data(a, in.data.data(), in.data.size()) != static_cast<la_ssize_t>(in.data.size()))
    throw std::runtime_error("archive data " + in.path);
}

void addTree(archive* a, const fs::path& root, const fs::path& item, const std::string& prefix) {
  const fs::path full = root / item;
  // symlink_status does not follow links, so a link to a folder is stored as a link and never
  // descended into.
  const auto status = fs::symlink_status(full);
  // The prefix is joined as plain text and must bring its own slash: "x/" with item "A.vst3" gives
  // "x/A.vst3", and its child becomes "x/A.vst3/Contents".
  Entry e(prefix + item.generic_string());
  e.mode = static_cast<unsigned>(status.permissions()) & 07777;
  if (fs::is_symlink(status)) {
    e.type = Entry::symlink;
    e.data = fs::read_symlink(full).string();
    add(a, e);
  } else if (fs::is_directory(status)) {
    e.type = Entry::dir;
    add(a, e);
    std::vector<fs::path> children;
    for (const auto& c : fs::directory_iterator(full)) children.push_back(item / c.path().filename());
    // Directory iteration has no defined order; sorting makes the entry order repeatable. The
    // folder's own entry has already been written, so it precedes its children.
    std::sort(children.begin(), children.end());
    for (const auto& c : children) addTree(a, root, c, prefix);
  } else {
    e.type = Entry::file;
    e.data = readFile(full);
    add(a, e);
  }
}

}  // namespace

void writeArchive(const fs::path& file, const std::vector<Entry>& entries, Format format) {
  auto a = openWriter(file, format);
  for (const Entry& e : entries) add(a.get(), e);
  // Closing writes what is still pending, such as the zip directory or the gzip trailer, so an
  // archive counts as complete only after this succeeds.
  if (archive_write_close(a.get()) != ARCHIVE_OK) throw std::runtime_error("cannot finish " + file.string());
}

void archiveTree(const fs::path& file, const fs::path& root, const std::vector<fs::path>& items,
                 Format format, const std::string& prefix) {
  auto a = openWriter(file, format);
  for (const auto& item : items) addTree(a.get(), root, item, prefix);
  if (archive_write_close(a.get()) != ARCHIVE_OK) throw std::runtime_error("cannot finish " + file.string());
}

std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // A missing folder gives an empty list instead of an exception, so tests can compare it
  // directly. The iterator does not enter linked folders; a link shows up as one line such as
  // "Current -> A".
  if (!fs::exists(fs::symlink_status(dir, ec))) return out;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string rel = it->path().lexically_relative(dir).generic_string();
    if (it->is_symlink()) rel += " -> " + fs::read_symlink(it->path()).string();
    out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> entriesStartingWith(const fs::path& dir, const std::string& prefix) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // rfind with position 0 can match only at the start, which makes it a prefix test; an empty
    // prefix matches every name.
    if (name.rfind(prefix, 0) == 0) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string sha256Of(const fs::path& file) {
  return crypto::hex(crypto::sha256(readFile(file)));
}

Outcome attempt(const std::function<void()>& fn) {
  Outcome o;
  try {
    fn();
  } catch (const HubError& e) {
    o.error = e;
  } catch (const std::exception& e) {
    o.other = e.what();
    // Outcome::ok() reads an empty text as success, so an exception without a message needs a
    // placeholder.
    if (o.other.empty()) o.other = "exception";
  }
  return o;
}

Certificate makeCertificate(const fs::path& dir) {
  fs::create_directories(dir);
  Certificate c{dir / "localhost.pem", dir / "localhost-key.pem"};
  // -nodes leaves the key unencrypted, so the server can load it without a passphrase. The
  // subjectAltName covers both the name and the address that tests connect to.
  auto r = process::run("/usr/bin/openssl",
                        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                         "-nodes", "-keyout", c.key.string(), "-out", c.cert.string(), "-days", "2", "-subj",
                         "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"});
  if (r.status != 0) throw std::runtime_error("openssl req: " + r.err);
  return c;
}

FileServer::FileServer(const Certificate* tls) : tls_(tls != nullptr) {
  if (tls)
    server_ = std::make_unique<httplib::SSLServer>(tls->cert.c_str(), tls->key.c_str());
  else
    server_ = std::make_unique<httplib::Server>();
  if (!server_->is_valid()) throw std::runtime_error("the test server cannot start");
  // One pattern takes every GET path and the prefixes are told apart inside. "/moved/drop/a.zip"
  // redirects to "/drop/a.zip", so the two can be combined.
  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string path = req.path.substr(1);
    if (path.rfind("moved/", 0) == 0) {
      res.set_redirect("/" + path.substr(6), 302);
      return;
    }
    const bool drop = path.rfind("drop/", 0) == 0;
    auto bytes = find(drop ? path.substr(5) : path);
    if (!bytes) {
      res.status = 404;
      res.set_content("not here", "text/plain");
      return;
    }
    if (!drop) {
      res.set_content(*bytes, "application/octet-stream");
      return;
    }
    // The provider runs after this handler has returned, so it shares ownership of the bytes
    // through its capture.
    auto body = std::make_shared<const std::string>(std::move(*bytes));
    res.set_content_provider(body->size(), "application/octet-stream",
                             [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               // The length announced is the full size, but sending stops at the
                               // first offset in the second half. For 100000 bytes, blocks go out
                               // at 0, 16384, 32768 and 49152, and the call at 65536 returns
                               // false.
                               if (offset >= body->size() / 2) return false;
                               sink.write(body->data() + offset,
                                          std::min<std::size_t>(16384, body->size() - offset));
                               return true;
                             });
  });
  // Binding happens before the thread starts, so port_ is final when the constructor returns. The
  // wait below makes sure the server is running before a test sends a request or destroys it.
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FileServer::~FileServer() {
  // stop() makes the listening call return and join() waits for that. The order matters: joining
  // first would block, and the members the handler reads must outlive the thread.
  server_->stop();
  thread_.join();
}

void FileServer::put(const std::string& name, std::string bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  files_[name] = std::make_shared<const std::string>(std::move(bytes));
}

void FileServer::putFile(const std::string& name, const fs::path& file) {
  put(name, readFile(file));
}

std::optional<std::string> FileServer::find(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(name);
  if (it == files_.end()) return std::nullopt;
  // Copies the bytes under the lock, so a later put under the same name does not alter a response
  // already being prepared.
  return *it->second;
}

std::string FileServer::url(const std::string& name) const {
  return urlWithHost(tls_ ? "localhost" : "127.0.0.1", name);
}

std::string FileServer::urlWithHost(const std::string& host, const std::string& name) const {
  // Adds the slash itself, so names come without one, as they do in files_.
  return std::string(tls_ ? "https" : "http") + "://" + host + ":" + std::to_string(port_) + "/" + name;
}

}  // namespace hub::test
