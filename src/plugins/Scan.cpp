/*
 * Lists the plug-in bundles found in the per-user folder of each format and compares their dotted
 * versions. Listing a format walks its folder, and an entry with the right suffix goes through a
 * capped read of Contents/Info.plist, a bounds check on the raw bytes, and only then libplist. An
 * entry that fails one of these steps is left out rather than reported. The merged record for all
 * formats is built from those lists and uses the version comparison to keep the lowest. Only the
 * format table is kept between calls, so a new call sees the disk afresh.
 */
#include "plugins/Scan.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "state/Paths.h"

namespace hub::Scan {
namespace fs = std::filesystem;

namespace {

struct PlistFree {
  void operator()(plist_t p) const { plist_free(p); }
};
using Plist = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistFree>;

// An Info.plist is a few KiB; anything far larger is not one and would only cost memory.
constexpr std::uintmax_t maxInfoPlist = 16u << 20;

// Returns nullopt for what can't be opened, is no regular file or is too large. A read that ends
// early still yields the bytes got so far and leaves it to readInfo to judge them.
std::optional<std::string> readSmallFile(const fs::path& file) {
  // Non-blocking, so that a fifo in place of the file cannot hang the scan.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  // Asked of the open descriptor, so type and size belong to the very file being read. The cap is
  // applied before the buffer is allocated.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uintmax_t>(st.st_size) <= maxInfoPlist) {
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
      ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      // Zero means the file shrank after fstat; the resize below then cuts the unused zero bytes
      // off.
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    out = std::move(bytes);
  }
  ::close(fd);
  return out;
}

// libplist reads, copies and frees property lists recursively, and copies an object once for
// every reference to it. Before it sees a list, the list's nesting and the objects a full
// walk would visit are counted without recursion; past these bounds it is no Info.plist.
constexpr std::size_t maxPlistDepth = 256;
constexpr std::uint64_t maxPlistVisits = 100000;

// Bytes 01 02 with width 2 give 258. There is no range check here: the caller must know that at +
// width lies inside b, and width may be at most 8.
std::uint64_t bigEndian(std::string_view b, std::uint64_t at, unsigned width) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// Walks the object graph with its own stack, as libplist would expand it: an object referenced
// twice counts twice. Each offset is checked before it is used to read.
bool binaryWithinBounds(std::string_view b) {
  if (b.size() < 8 + 32) return false;
  const std::uint64_t trailer = b.size() - 32;
  const unsigned offsetSize = static_cast<unsigned char>(b[trailer + 6]);
  const unsigned refSize = static_cast<unsigned char>(b[trailer + 7]);
  const std::uint64_t objects = bigEndian(b, trailer + 8, 8);
  const std::uint64_t top = bigEndian(b, trailer + 16, 8);
  const std::uint64_t table = bigEndian(b, trailer + 24, 8);
  // A zero width would divide by zero below, and more than 8 bytes would not fit the 64-bit
  // result.
  if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8) return false;
  if (objects == 0 || top >= objects || table < 8 || table > trailer) return false;
  // Divided rather than multiplied, so a huge count cannot wrap. From here on, any object number
  // below objects has its offset entry in front of the trailer.
  if (objects > (trailer - table) / offsetSize) return false;

  std::uint64_t visits = 1;
  std::vector<std::pair<std::uint64_t, std::size_t>> todo{{top, 1}};
  while (!todo.empty()) {
    auto [object, depth] = todo.back();
    todo.pop_back();
    const std::uint64_t at = bigEndian(b, table + object * offsetSize, offsetSize);
    if (at < 8 || at >= table) return false;
    const unsigned marker = static_cast<unsigned char>(b[at]);
    const unsigned type = marker >> 4;
    // Other types hold no references; they were already counted when their parent queued them.
    if (type != 0xA && type != 0xB && type != 0xC && type != 0xD) continue;
    if (depth > maxPlistDepth) return false;
    std::uint64_t count = marker & 0xF;
    std::uint64_t refs = at + 1;
    // A low nibble of 0xF means the count follows as an integer object: DF 11 01 00 is a
    // dictionary of 256 pairs, with its references starting three bytes later.
    if (count == 0xF) {
      if (refs >= table) return false;
      const unsigned intMarker = static_cast<unsigned char>(b[refs]);
      const unsigned width = 1u << (intMarker & 0xF);
      if ((intMarker >> 4) != 0x1 || width > 8 || refs + 1 + width > table) return false;
      count = bigEndian(b, refs + 1, width);
      refs += 1 + width;
    }
    if (type == 0xD) {
      // Tested before doubling, so the product cannot overflow.
      if (count > (table - refs) / 2) return false;
      count *= 2;  // keys, then values
    }
    if (count > (table - refs) / refSize) return false;
    visits += count;
    // Five nested levels of ten references to one shared array already make 111111 visits.
    // Stopping before anything is queued also bounds the stack, and a list that contains itself
    // ends here or at the depth limit.
    if (visits > maxPlistVisits) return false;
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t child = bigEndian(b, refs + i * refSize, refSize);
      if (child >= objects) return false;
      todo.emplace_back(child, depth + 1);
    }
  }
  return true;
}

// Counts tags without checking that they match; that is left to libplist. For a dict holding one
// key, depth goes 1, 2, 1, 0 and elements reaches 2.
bool xmlWithinBounds(std::string_view x) {
  std::size_t depth = 0;
  std::uint64_t elements = 0;
  auto skipPast = [&](std::size_t& i, std::string_view end) {
    const std::size_t at = x.find(end, i);
    if (at == std::string_view::npos) return false;
    i = at + end.size();
    return true;
  };
  for (std::size_t i = x.find('<'); i != std::string_view::npos; i = x.find('<', i)) {
    const std::string_view rest = x.substr(i);
    if (rest.starts_with("<!--")) {
      if (!skipPast(i, "-->")) return false;
      continue;
    }
    // Character data may hold '<' that opens no tag, so it is passed over whole.
    if (rest.starts_with("<![CDATA[")) {
      if (!skipPast(i, "]]>")) return false;
      continue;
    }
    if (rest.starts_with("<?")) {
      if (!skipPast(i, "?>")) return false;
      continue;
    }
    const std::size_t close = x.find('>', i);
    if (close == std::string_view::npos) return false;
    const std::string_view tag = x.substr(i + 1, close - i - 1);
    i = close + 1;
    if (tag.starts_with("!")) continue;  // a document type
    if (tag.starts_with("/")) {
      if (depth > 0) --depth;
      continue;
    }
    if (++elements > maxPlistVisits) return false;
    // A self-closing tag counts as an element but adds no depth, because the first test keeps
    // ++depth from running.
    if (!tag.ends_with("/") && ++depth > maxPlistDepth) return false;
  }
  return true;
}

// The pointer belongs to the node, so the text is copied before the caller frees the list.
std::optional<std::string> text(plist_t dict, const char* key) {
  plist_t node = plist_dict_get_item(dict, key);
  if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  std::uint64_t length = 0;
  const char* p = plist_get_string_ptr(node, &length);
  if (!p) return std::nullopt;
  return std::string(p, static_cast<std::size_t>(length));
}

std::optional<Bundle> readBundle(const std::string& fmt, const fs::path& file) {
  auto bytes = readSmallFile(file / "Contents" / "Info.plist");
  if (!bytes) return std::nullopt;
  auto info = readInfo(*bytes);
  if (!info) return std::nullopt;
  return Bundle{fmt, file, std::move(info->id), std::move(info->version)};
}

// The result points into the static table and stays valid; an unknown format gives null.
const Format* find(const std::string& fmt) {
  for (const Format& f : formats())
    if (fmt == f.id) return &f;
  return nullptr;
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Empty pieces vanish, so "1..2" equals "1.2". The views point into the caller's text, which must
// outlive them.
std::vector<std::string_view> pieces(std::string_view v) {
  std::vector<std::string_view> out;
  while (!v.empty()) {
    auto dot = v.find('.');
    auto piece = v.substr(0, dot);
    if (!piece.empty()) out.push_back(piece);
    if (dot == std::string_view::npos) break;
    v.remove_prefix(dot + 1);
  }
  return out;
}

// Base-10 signed 64-bit with an optional sign; anything else, or out of range, is 0.
std::int64_t number(std::string_view piece) {
  // from_chars takes a minus but no plus, so the plus is removed here and "+-5" becomes 0.
  if (!piece.empty() && piece.front() == '+') {
    piece.remove_prefix(1);
    if (piece.empty() || piece.front() == '-') return 0;
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // A piece must be a number to its end: "2b1" counts as 0, not 2.
  if (ec != std::errc() || end != piece.data() + piece.size()) return 0;
  return value;
}

}  // namespace

// The size cap also keeps the length within the 32 bits libplist takes, and the bounds check must
// come before the parse it protects.
std::optional<Info> readInfo(const std::string& bytes) {
  if (bytes.empty() || bytes.size() > maxInfoPlist) return std::nullopt;
  const bool binary = bytes.starts_with("bplist00");
  if (binary ? !binaryWithinBounds(bytes) : !xmlWithinBounds(bytes)) return std::nullopt;
  plist_t raw = nullptr;
  plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &raw);
  Plist root(raw);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;
  auto id = text(root.get(), "CFBundleIdentifier");
  if (!id) return std::nullopt;
  return Info{*id, text(root.get(), "CFBundleShortVersionString").value_or("0")};
}

const std::vector<Format>& formats() {
  static const std::vector<Format> table = {
      // Audio Units keep their macOS home (no Linux host loads them); VST3 hosts on Linux
      // scan the SDK's per-user folder.
      {"au", "Library/Audio/Plug-Ins/Components", "component"},
      {"vst3", ".vst3", "vst3"},
  };
  return table;
}

// An unknown format falls back to a folder of that name under home.
fs::path dir(const std::string& fmt) {
  const Format* f = find(fmt);
  return Paths::home() / (f ? f->folder : fmt.c_str());
}

std::string ext(const std::string& fmt) {
  const Format* f = find(fmt);
  return f ? f->ext : fmt;
}

// A folder that doesn't exist gives an empty list, not an error.
std::vector<Bundle> bundles(const std::string& fmt) {
  std::vector<Bundle> out;
  const fs::path folder = dir(fmt);
  const std::string suffix = "." + ext(fmt);
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A listing that breaks off part-way keeps what it found.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!endsWith(name, suffix)) continue;
    if (auto b = readBundle(fmt, folder / name)) out.push_back(std::move(*b));
  }
  return out;
}

Json installed() {
  Json result = Json::object();
  for (const Format& f : formats()) {
    for (const Bundle& b : bundles(f.id)) {
      // Creates a null entry at the first sight of an id; later formats with that id share it.
      Json& entry = result[b.id];
      if (entry.is_null()) entry = {{"version", b.version}, {"formats", Json::object()}};
      std::error_code ec;
      fs::path absolute = fs::absolute(b.file, ec);
      entry["formats"][b.fmt] = (ec ? b.file : absolute).string();
      // With AU at 1.2.0 and VST3 at 1.1.9 the entry shows 1.1.9, so one outdated format is enough
      // to show the older version.
      if (cmp(b.version, entry["version"].get<std::string>()) < 0) entry["version"] = b.version;
    }
  }
  return result;
}

// Pieces compare as numbers and missing ones as 0: "1.10" is above "1.9", and "1.2" equals
// "1.2.0".
int cmp(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  const std::string left = a.value_or("0");
  const std::string right = b.value_or("0");
  const auto pa = pieces(left);
  const auto pb = pieces(right);
  const std::size_t n = std::max(pa.size(), pb.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t x = i < pa.size() ? number(pa[i]) : 0;
    const std::int64_t y = i < pb.size() ? number(pb[i]) : 0;
    // Compared, not subtracted: the difference of two 64-bit values may not fit.
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace hub::Scan
