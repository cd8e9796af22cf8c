#pragma once
/// Watches the files this process creates. The test executable puts its own open(), openat(),
/// creat() and fopen() (and their 64-bit names) in front of the C library's; while a log is
/// running, each of them that creates a file records the file's mode at that very moment
/// (fstat on the new descriptor, before the caller can change it). Files made by other
/// means (mkstemp and the like) are not seen.

#include <sys/types.h>

#include <string>
#include <vector>

namespace hub::test {

struct Creation {
  std::string path;  // as passed to the call
  mode_t mode;       // permission bits right after creation
};

class CreationLog {
 public:
  CreationLog();   ///< starts recording
  ~CreationLog();  ///< stops recording
  CreationLog(const CreationLog&) = delete;
  CreationLog& operator=(const CreationLog&) = delete;
  std::vector<Creation> creations() const;
};

}  // namespace hub::test
