/*
 * Reads and replaces whole files, and guards files and temporary folders with flock locks shared
 * between processes. A writer fills a uniquely named temporary and renames it over the target;
 * sweepTemporaries() clears what a killed writer left. WorkFolder holds a lock on its own folder
 * for as long as it lives, and sweepWorkFolders() deletes only the folders whose lock it can take.
 * The kernel drops a lock when its holder dies, so no separate record of owners is needed.
 */
#include "util/Files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "util/Crypto.h"

namespace hub::files {

std::optional<std::string> read(const fs::path& file) {
  // A folder opens as a stream and reads as empty; it is no file.
  std::error_code ec;
  if (fs::is_directory(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}

bool writeAtomically(const fs::path& file, const std::string& bytes, fs::perms mode) {
  fs::path tmp = file;
  tmp += ".tmp-" + uuid();
  // O_EXCL refuses a name that already exists, so two writers never share a temporary.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return false;
  // The umask may have narrowed the mode; the requested bits are what the caller wants.
  ::fchmod(fd, static_cast<mode_t>(mode));
  const char* p = bytes.data();
  size_t left = bytes.size();
  bool ok = true;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      ok = false;
      break;
    }
    // write() may accept only part of the data, so the loop moves on by what was taken.
    p += n;
    left -= static_cast<size_t>(n);
  }
  // The data is flushed before the rename; otherwise a crash could leave the final name on a file
  // whose contents never reached the disk.
  if (ok) ok = ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (ok) ok = ::rename(tmp.c_str(), file.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

std::string uuid() {
  auto b = crypto::randomBytes(16);
  // Byte 6 carries the version (4, random) and byte 8 the variant: 0xFF becomes 0x4F in the first
  // and 0xBF in the second.
  b[6] = static_cast<char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<char>((b[8] & 0x3f) | 0x80);
  std::string hex = crypto::hex(b);
  std::string out;
  for (size_t i = 0; i < hex.size(); ++i) {
    // The positions count hex digits, not output characters, which gives groups of 8, 4, 4, 4 and
    // 12.
    if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i])));
  }
  return out;
}

fs::path tempDir() {
  const char* t = std::getenv("TMPDIR");
  return (t && *t) ? fs::path(t) : fs::path("/tmp");
}

namespace {

bool lockFd(int fd, int how) {
  // A signal can interrupt a blocking flock, which is then tried again; other errors end the
  // attempt.
  while (::flock(fd, how) != 0)
    if (errno != EINTR) return false;
  return true;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

FileLock::FileLock(const fs::path& lockFile)
    : fd_(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
  if (fd_ >= 0) lockFd(fd_, LOCK_EX);
}

FileLock::~FileLock() {
  // Closing the descriptor releases the lock. The lock file stays, since deleting it could let two
  // processes lock different files under one name.
  if (fd_ >= 0) ::close(fd_);
}

void sweepTemporaries(const fs::path& file) {
  const std::string prefix = file.filename().string() + ".tmp-";
  std::error_code ec;
  for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    // For "state.json" this matches names that begin with "state.json.tmp-", the form
    // writeAtomically() gives its temporaries.
    if (it->path().filename().string().rfind(prefix, 0) != 0) continue;
    std::error_code rm;
    if (it->is_regular_file(rm) && !it->is_symlink(rm)) fs::remove(it->path(), rm);
  }
}

WorkFolder::WorkFolder(const std::string& prefix) {
  fs::create_directories(tempDir());
  // A sweep may take the folder between its making and its locking; then it is made again.
  for (int attempt = 0;; ++attempt) {
    path_ = tempDir() / (prefix + uuid());
    fs::create_directory(path_);
    fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat held {
    }, named{};
    // Getting the lock is not enough: a sweep may have held it and deleted the folder meanwhile.
    // Comparing device and inode shows whether the path still names the folder that is locked.
    if (fd_ >= 0 && lockFd(fd_, LOCK_EX) && ::fstat(fd_, &held) == 0 && ::lstat(path_.c_str(), &named) == 0 &&
        sameFile(held, named))
      return;
    const int err = errno;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // Attempts count from 0, so the fourth failure throws.
    if (attempt == 3)
      throw fs::filesystem_error("Can’t make a working folder", path_,
                                 std::error_code(err, std::generic_category()));
  }
}

WorkFolder::~WorkFolder() {
  std::error_code ec;
  // Contents go while the lock is still held, so a sweep does not start on the same folder. Errors
  // are dropped because a destructor must not throw.
  fs::remove_all(path_, ec);
  if (fd_ >= 0) ::close(fd_);
}

void sweepWorkFolders(const std::string& prefix) {
  std::error_code ec;
  for (fs::directory_iterator it(tempDir(), ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path folder = it->path();
    if (folder.filename().string().rfind(prefix, 0) != 0) continue;
    // O_NOFOLLOW with O_DIRECTORY makes links and plain files fail to open, so they are skipped.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // A living owner holds its folder's lock; one that is free was left by a process that died.
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      std::error_code rm;
      fs::remove_all(folder, rm);
    }
    ::close(fd);
  }
}

}  // namespace hub::files
