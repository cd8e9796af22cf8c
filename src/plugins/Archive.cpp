#include "plugins/Archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "account/HubError.h"
#include "util/Config.h"

namespace hub::Archive {
namespace fs = std::filesystem;

namespace {

struct ReaderFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderFree>;
using Writer = std::unique_ptr<archive, WriterFree>;

[[noreturn]] void refuse(const std::string& reason) {
  throw HubError("unpack: " + reason, "error");
}

std::string errorOf(archive* a) {
  // The library reports a full disk as a failed write; the user needs to hear which it was.
  if (archive_errno(a) == ENOSPC) return std::strerror(ENOSPC);
  const char* e = archive_error_string(a);
  return e ? e : "the archive is damaged";
}

std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// On a file system that ignores case (the maker's own, and many a user's) two names that
// differ only in case are one place, so which one wins would depend on the order.
class CaseTwins {
 public:
  void check(const fs::path& relative) {
    fs::path at;
    for (const auto& part : relative) {
      if (part.empty() || part == ".") continue;
      at /= part;
      const std::string name = at.generic_string();
      auto [it, added] = seen_.try_emplace(lowerAscii(name), name);
      if (!added && it->second != name)
        refuse("refusing names that differ only in case: " + it->second + ", " + name);
    }
  }

 private:
  std::unordered_map<std::string, std::string> seen_;
};

std::uint64_t freeBytes(const fs::path& dest) {
  struct statvfs st {};
  if (::statvfs(dest.c_str(), &st) != 0) return UINT64_MAX;
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

std::string mebibytes(std::uint64_t bytes) {
  return std::to_string(bytes >> 20) + " MiB";
}

// A relative path of plain components: no root, no "..", nothing empty after normalising.
bool staysInside(const fs::path& relative) {
  if (relative.empty() || relative.has_root_path()) return false;
  for (const auto& part : relative)
    if (part == "..") return false;
  return true;
}

// A symbolic link at entry (relative to the folder) pointing at target stays inside when
// its target, resolved lexically from the link's own folder, does.
bool linkStaysInside(const fs::path& entry, const std::string& target) {
  fs::path t(target);
  if (t.empty() || t.has_root_path()) return false;
  fs::path resolved = (entry.parent_path() / t).lexically_normal();
  if (resolved.empty() || resolved == ".") return true;
  return staysInside(resolved);
}

void checkEntry(archive_entry* e, const fs::path& relative) {
  const std::string shown = relative.string();
  if (!staysInside(relative.lexically_normal()) || !staysInside(relative))
    refuse("refusing a path outside the folder: " + shown);
  if (archive_entry_hardlink(e)) refuse("refusing a hard link: " + shown);
  switch (archive_entry_filetype(e)) {
    case AE_IFREG:
    case AE_IFDIR:
      break;
    case AE_IFLNK: {
      const char* target = archive_entry_symlink(e);
      if (!target || !linkStaysInside(relative, target))
        refuse("refusing a link that leaves the folder: " + shown);
      break;
    }
    default:
      refuse("refusing a special file: " + shown);
  }
}

// Nothing is written through a link or over what an earlier entry made: every folder on
// the way must be a real folder, and the entry's own place must be free (a folder entry may
// name a folder that is already there).
void checkOnDisk(const fs::path& dest, const fs::path& relative, bool isDir) {
  const std::string shown = relative.string();
  std::vector<fs::path> parts;
  for (const auto& part : relative)
    if (!part.empty() && part != ".") parts.push_back(part);
  fs::path at = dest;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    at /= parts[i];
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) return;  // the rest is new
    if (S_ISLNK(st.st_mode)) refuse("refusing to write through a link: " + shown);
    if (i + 1 == parts.size() && !(isDir && S_ISDIR(st.st_mode)))
      refuse("refusing a second entry for: " + shown);
  }
}

}  // namespace

Limits limitsFor(const fs::path& archive) {
  const std::string& setting = Config::unpackLimit();
  if (!setting.empty()) {
    try {
      return Limits{std::stoull(setting)};
    } catch (const std::exception&) {
      // Not a number: the derived limit below.
    }
  }
  std::error_code ec;
  const std::uint64_t size = fs::file_size(archive, ec);
  constexpr std::uint64_t least = 256u << 20;
  const std::uint64_t derived = ec || size > UINT64_MAX / 20 ? UINT64_MAX : 20 * size;
  return Limits{std::max(least, derived)};
}

void unpack(const fs::path& archivePath, const fs::path& dest) {
  unpack(archivePath, dest, limitsFor(archivePath));
}

void unpack(const fs::path& archivePath, const fs::path& destIn, const Limits& limits) {
  std::error_code ec;
  fs::create_directories(destIn, ec);
  if (ec) refuse(ec.message());
  // The library refuses to write through any link on the way, so the folder is named by its
  // real path: a temporary directory reached through a link must not fail every archive.
  const fs::path dest = fs::canonical(destIn, ec);
  if (ec) refuse(ec.message());

  Reader in(archive_read_new());
  archive_read_support_format_zip(in.get());
  archive_read_support_format_tar(in.get());
  archive_read_support_filter_all(in.get());
  if (archive_read_open_filename(in.get(), archivePath.c_str(), 256 * 1024) != ARCHIVE_OK)
    refuse(errorOf(in.get()));

  Writer out(archive_write_disk_new());
  // The library's own guards as a second line behind the checks above; ownership and
  // extended attributes of the archive are not taken over. Absolute paths are refused above:
  // what reaches the library is always the folder's own absolute path plus the entry.
  archive_write_disk_set_options(
      out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                     ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);

  // What the disk can take is known only here; what is left of it is counted down as data lands.
  const std::uint64_t room = freeBytes(dest);
  const std::uint64_t fits = room > limits.spare ? room - limits.spare : 0;
  std::uint64_t written = 0;
  std::uint64_t entries = 0;
  CaseTwins twins;

  for (;;) {
    archive_entry* e = nullptr;
    int r = archive_read_next_header(in.get(), &e);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) refuse(errorOf(in.get()));
    if (++entries > limits.entries)
      refuse("refusing an archive of more than " + std::to_string(limits.entries) + " entries");
    const char* name = archive_entry_pathname(e);
    if (!name) refuse("an entry without a name");
    fs::path relative(name);
    checkEntry(e, relative);
    twins.check(relative);
    const bool isDir = archive_entry_filetype(e) == AE_IFDIR;
    checkOnDisk(dest, relative, isDir);
    // What a download installs is read by everyone and changed by its owner only: no
    // world-writable files, no set-id or sticky bits. Executables stay executable.
    archive_entry_set_perm(e, isDir || (archive_entry_perm(e) & 0111) ? 0755 : 0644);
    archive_entry_set_pathname(e, (dest / relative).c_str());
    if (archive_write_header(out.get(), e) != ARCHIVE_OK) refuse(errorOf(out.get()));
    // A zip entry may leave its size unset until its data has been read.
    if (!archive_entry_size_is_set(e) || archive_entry_size(e) > 0) {
      const void* buf;
      size_t size;
      la_int64_t offset;
      for (;;) {
        r = archive_read_data_block(in.get(), &buf, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) refuse(errorOf(in.get()));
        written += size;
        if (written > fits) refuse(std::strerror(ENOSPC));
        if (written > limits.bytes)
          refuse("refusing an archive that expands past " + mebibytes(limits.bytes));
        if (archive_write_data_block(out.get(), buf, size, offset) != ARCHIVE_OK) refuse(errorOf(out.get()));
      }
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) refuse(errorOf(out.get()));
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK) refuse(errorOf(out.get()));
}

}  // namespace hub::Archive
