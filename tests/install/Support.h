#pragma once
/// What the install tests build for themselves: plug-in bundles, real archives (well-formed and
/// hostile), a loopback HTTP(S) server with a certificate made at test time, and small
/// helpers to look at folders and run closures that may throw.

#include <httplib.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "account/HubError.h"

namespace hub::test {

namespace fs = std::filesystem;

/// n bytes that do not compress, different for each seed.
std::string noise(std::size_t n, std::uint32_t seed = 1);

struct BundleSpec {
  std::string name;     ///< "Halcyon"
  std::string ext;      ///< "component", "vst3"
  std::string id;       ///< bundle identifier
  std::string version;  ///< CFBundleShortVersionString
  int files = 2;        ///< resource files besides Info.plist and the executable
  std::size_t fileSize = 1000;
};

/// dir / name.ext with Contents/Info.plist (XML), Contents/MacOS/name (executable) and
/// spec.files resources of spec.fileSize bytes; its contents depend on the version.
fs::path makeBundle(const fs::path& dir, const BundleSpec& spec);

/// One entry of an archive the test writes itself.
struct Entry {
  enum Type { file, dir, symlink, hardlink, fifo, chardev };
  Entry(std::string path_, Type type_ = file, std::string data_ = "", unsigned mode_ = 0644)
      : path(std::move(path_)), type(type_), data(std::move(data_)), mode(mode_) {}
  std::string path;
  Type type = file;
  std::string data;  ///< file contents; the target of a symlink or hard link
  unsigned mode = 0644;
};
enum class Format { zip, tar, tarGz };
/// Writes entries in order, exactly as given (no path cleaning).
void writeArchive(const fs::path& file, const std::vector<Entry>& entries, Format format = Format::zip);
/// The trees below root at the given relative paths, recursively, with paths relative to
/// root (prefix prepended), links kept as links.
void archiveTree(const fs::path& file, const fs::path& root, const std::vector<fs::path>& items,
                 Format format = Format::zip, const std::string& prefix = "");

/// Every path below dir, relative, sorted; "name -> target" for links.
std::vector<std::string> tree(const fs::path& dir);
/// Direct entries of dir whose names start with prefix.
std::vector<std::string> entriesStartingWith(const fs::path& dir, const std::string& prefix);
std::string sha256Of(const fs::path& file);

/// What a closure threw.
struct Outcome {
  std::optional<HubError> error;
  std::string other;  ///< what() of any other exception
  bool ok() const { return !error && other.empty(); }
};
Outcome attempt(const std::function<void()>& fn);

/// A self-signed certificate for "localhost" and 127.0.0.1, made with the openssl command.
struct Certificate {
  fs::path cert;
  fs::path key;
};
Certificate makeCertificate(const fs::path& dir);

/// Serves files on 127.0.0.1 over HTTP, or HTTPS with a certificate. Besides the files:
/// "/drop/NAME" announces NAME's whole size, sends part of it and closes the connection;
/// "/moved/NAME" redirects to "/NAME"; everything else is 404.
class FileServer {
 public:
  explicit FileServer(const Certificate* tls = nullptr);
  ~FileServer();
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;

  /// Serves bytes at "/" + name (may be called while serving).
  void put(const std::string& name, std::string bytes);
  void putFile(const std::string& name, const fs::path& file);
  /// "http://127.0.0.1:PORT/" + name, or "https://localhost:PORT/" + name.
  std::string url(const std::string& name) const;
  /// The same resource under another host name that also reaches this server.
  std::string urlWithHost(const std::string& host, const std::string& name) const;
  int port() const { return port_; }

 private:
  std::optional<std::string> find(const std::string& name);

  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const std::string>> files_;
};

}  // namespace hub::test
