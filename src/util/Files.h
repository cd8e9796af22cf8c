#pragma once
/// Small file helpers shared by the subsystems.

#include <filesystem>
#include <optional>
#include <string>

namespace hub::files {

namespace fs = std::filesystem;

/// The whole file as bytes, or nullopt when it cannot be read.
std::optional<std::string> read(const fs::path& file);

/// Replaces file with bytes through a temporary file in the same folder and a rename, so
/// readers see the old or the new contents, never a part. `mode` applies from creation on.
/// Returns false on any failure (the old file then stays).
bool writeAtomically(const fs::path& file, const std::string& bytes, fs::perms mode = fs::perms(0644));

/// A new random UUID in its standard upper-case text form.
std::string uuid();

/// The per-user temporary directory ($TMPDIR, else /tmp).
fs::path tempDir();

/// An exclusive lock across processes on a lock file, held for the life of the value and
/// dropped by the kernel when the holder dies. When the lock file cannot be made, nothing is
/// locked: local state never stops the Hub.
class FileLock {
 public:
  explicit FileLock(const fs::path& lockFile);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

/// Removes the temporaries writeAtomically() left beside file when a writer was killed. Call
/// only while holding the lock every writer of file holds.
void sweepTemporaries(const fs::path& file);

/// A folder that is removed with everything in it when the value goes out of scope. It stays
/// locked while it lives, so sweepWorkFolders() tells it from the leftover of a killed process.
class WorkFolder {
 public:
  /// Creates tempDir() / (prefix + uuid()) with any missing parents; throws fs::filesystem_error.
  explicit WorkFolder(const std::string& prefix);
  ~WorkFolder();
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  int fd_ = -1;
};

/// Removes the folders in tempDir() whose names start with prefix, that belong to this user
/// and that no living WorkFolder holds.
void sweepWorkFolders(const std::string& prefix);

}  // namespace hub::files
