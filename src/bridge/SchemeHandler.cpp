/*
 * Turns a page address into a response: the raw path is cut out of the URI and percent-decoded,
 * then answered either from a process-wide cache of rendered symbols or from a file below the root
 * folder. A "/sf/" path that yields no picture falls through to the file lookup. File paths are
 * decoded a second time and normalised before the containment check, so the check sees the same
 * text that is opened.
 */
#include "bridge/SchemeHandler.h"

#include <map>
#include <mutex>
#include <system_error>

#include "util/Files.h"
#include "util/Text.h"

namespace hub {

namespace fs = std::filesystem;

namespace {

// Shared by all handlers and keyed by name alone, so a picture made by one handler's renderer also
// serves the others. The mutex guards every access to the map.
struct SymbolCache {
  std::mutex mutex;
  std::map<std::string, std::string> pngs;
};

SymbolCache& symbols() {
  static SymbolCache cache;
  return cache;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// NSString's lastPathComponent followed by stringByDeletingPathExtension.
std::string symbolName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const std::size_t slash = p.rfind('/');
  std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
  const std::size_t dot = last.rfind('.');
  // Only the last extension goes, so "a.b.png" gives "a.b"; a name whose only dot comes first,
  // like ".x", stays whole.
  if (dot != std::string::npos && dot > 0) last.erase(dot);
  return last;
}

SchemeHandler::Response notFound() {
  return {};
}

}  // namespace

SchemeHandler::SchemeHandler(fs::path root, MimeLookup mime, SymbolRenderer render)
    : root_(std::move(root)), mime_(std::move(mime)), render_(std::move(render)) {}

std::string SchemeHandler::rawPath(const std::string& uri) {
  std::size_t i = uri.find(':');
  i = i == std::string::npos ? 0 : i + 1;
  if (uri.compare(i, 2, "//") == 0) {
    i = uri.find_first_of("/?#", i + 2);
    if (i == std::string::npos) return "";
  }
  const std::size_t end = uri.find_first_of("?#", i);
  return uri.substr(i, end == std::string::npos ? std::string::npos : end - i);
}

std::optional<std::string> SchemeHandler::percentDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must exist: "%4" fails here, while in "%41" the last index is 2 and the size 3.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // Checked on the whole result, because one character may be spread over several escapes.
  if (!text::isUtf8(out)) return std::nullopt;
  return out;
}

SchemeHandler::Response SchemeHandler::respond(const std::string& uri) const {
  const std::string raw = rawPath(uri);
  // The address itself already names its path decoded once.
  const std::string path = percentDecode(raw).value_or(raw);
  if (path.rfind("/sf/", 0) == 0) {
    if (std::optional<std::string> png = symbol(symbolName(path))) {
      Response r;
      r.status = 200;
      r.headers = {{"Content-Type", "image/png"},
                   {"Content-Length", std::to_string(png->size())},
                   {"Cache-Control", "max-age=86400"}};
      r.body = std::move(*png);
      return r;
    }
  }
  // Decoded once more, so an escape hidden inside an escape cannot smuggle ".." past the check.
  return file(percentDecode(path).value_or(path));
}

SchemeHandler::Response SchemeHandler::file(const std::string& path) const {
  // The system calls stop at a NUL, so the file opened would differ from the path checked below.
  if (path.find('\0') != std::string::npos) return notFound();
  const fs::path root = root_.lexically_normal();
  std::string rootText = root.string();
  while (rootText.size() > 1 && rootText.back() == '/') rootText.pop_back();

  std::string relative = path;
  // Joining an absolute path would replace the root instead of extending it. A path of slashes
  // alone becomes empty and ends as a 404.
  relative.erase(0, relative.find_first_not_of('/'));
  const fs::path target = (fs::path(rootText) / relative).lexically_normal();
  const std::string targetText = target.string();
  // The trailing slash keeps a sibling out: with root "/ui", "/ui2/a" does not match "/ui/".
  const std::string inside = rootText + "/";
  if (targetText.compare(0, inside.size(), inside) != 0 || targetText.size() == inside.size())
    return notFound();

  std::error_code ec;
  if (!fs::is_regular_file(target, ec)) return notFound();
  std::optional<std::string> bytes = files::read(target);
  if (!bytes) return notFound();

  std::string extension = target.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  std::string type = extension.empty() || !mime_ ? "" : mime_(extension);
  if (type.empty()) type = "application/octet-stream";

  Response r;
  r.status = 200;
  r.headers = {{"Content-Type", type},
               {"Content-Length", std::to_string(bytes->size())},
               {"Cache-Control", "no-cache"}};
  r.body = std::move(*bytes);
  return r;
}

std::optional<std::string> SchemeHandler::symbol(const std::string& name) const {
  if (name.empty()) return std::nullopt;
  SymbolCache& cache = symbols();
  {
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.pngs.find(name); it != cache.pngs.end()) return it->second;
  }
  // Rendered without the lock, so a slow renderer doesn't block other lookups. Failures aren't
  // cached and are tried again on the next request.
  std::optional<std::string> png = render_ ? render_(name) : std::nullopt;
  if (!png || png->empty()) return std::nullopt;
  std::lock_guard lock(cache.mutex);
  // If another thread stored the name meanwhile, emplace keeps that entry and it is returned; the
  // copy is made while the lock is held.
  return cache.pngs.emplace(name, std::move(*png)).first->second;
}

void SchemeHandler::resetSymbolsForTesting() {
  SymbolCache& cache = symbols();
  std::lock_guard lock(cache.mutex);
  cache.pngs.clear();
}

}  // namespace hub
