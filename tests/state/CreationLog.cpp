// Our definitions must not collide with the fortified inline wrappers of the C headers.
#undef _FORTIFY_SOURCE

#include "CreationLog.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace hub::test {
namespace {

// The C entry points at the end funnel into openAt() or openStream(), which check whether the path
// exists, call the C library's function and pass the new descriptor to record(). While the
// recording flag is off, calls go straight through. The flag and the list belong to the process,
// not to a CreationLog object: the constructor clears the list and sets the flag, and the
// destructor only clears the flag. The mutex guards the list.
std::atomic<bool> recording{false};
std::mutex mutex;
// Built on first use, so it does not depend on the order of static initialisation. Callers hold
// the mutex.
std::vector<Creation>& log() {
  static std::vector<Creation> v;
  return v;
}

template <typename Fn>
Fn next(const char* name) {
  // RTLD_NEXT looks past this executable's own definition; calling the function by name would
  // recurse into the wrapper.
  void* sym = ::dlsym(RTLD_NEXT, name);
  Fn fn;
  static_assert(sizeof fn == sizeof sym);
  // Copies the bytes because C++ does not guarantee a cast from an object pointer to a function
  // pointer.
  std::memcpy(&fn, &sym, sizeof fn);
  return fn;
}

bool exists(int dirfd, const char* path) {
  struct stat st;
  // Flags of 0 follow symbolic links, so a dangling link counts as absent, and O_CREAT would
  // indeed create its target.
  return ::fstatat(dirfd, path, &st, 0) == 0;
}

void record(const char* path, int fd) {
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) return;
  std::lock_guard lock(mutex);
  log().push_back({path ? path : "", static_cast<mode_t>(st.st_mode & 07777)});
}

bool creates(int flags) {
  // On Linux O_TMPFILE contains the O_DIRECTORY bit, so the whole mask is compared; a plain
  // directory open would otherwise match.
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

using OpenAtFn = int (*)(int, const char*, int, ...);

// On 64-bit systems the *64 names are the same functions, so one real entry point serves both.
int openAt(int dirfd, const char* path, int flags, mode_t mode) {
  static OpenAtFn real = next<OpenAtFn>("openat");
  if (!recording || !creates(flags)) return real(dirfd, path, flags, mode);
  // Must run before the real call, after which the file exists either way. With O_TMPFILE the path
  // names an existing directory, so the check is skipped.
  bool existed = (flags & O_TMPFILE) != O_TMPFILE && exists(dirfd, path);
  int fd = real(dirfd, path, flags, mode);
  if (!existed) record(path, fd);
  return fd;
}

mode_t modeArg(int flags, va_list ap) {
  // The caller passes a mode only when the flags can create a file; reading an absent argument is
  // undefined.
  return creates(flags) ? static_cast<mode_t>(va_arg(ap, unsigned)) : 0;
}

using FopenFn = FILE* (*)(const char*, const char*);

FILE* openStream(const char* path, const char* how) {
  static FopenFn real = next<FopenFn>("fopen");
  bool mayCreate = how && (std::strchr(how, 'w') || std::strchr(how, 'a'));
  if (!recording || !mayCreate) return real(path, how);
  bool existed = exists(AT_FDCWD, path);
  FILE* f = real(path, how);
  if (f && !existed) record(path, ::fileno(f));
  return f;
}

}  // namespace

CreationLog::CreationLog() {
  std::lock_guard lock(mutex);
  log().clear();
  recording = true;
}

CreationLog::~CreationLog() {
  recording = false;
}

std::vector<Creation> CreationLog::creations() const {
  std::lock_guard lock(mutex);
  return log();
}

}  // namespace hub::test

// The interposed entry points. Each forwards to the C library's own function.
extern "C" {

int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = hub::test::modeArg(flags, ap);
  va_end(ap);
  return hub::test::openAt(AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = hub::test::modeArg(flags, ap);
  va_end(ap);
  return hub::test::openAt(AT_FDCWD, path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = hub::test::modeArg(flags, ap);
  va_end(ap);
  return hub::test::openAt(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = hub::test::modeArg(flags, ap);
  va_end(ap);
  return hub::test::openAt(dirfd, path, flags, mode);
}

int creat(const char* path, mode_t mode) {
  return hub::test::openAt(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

int creat64(const char* path, mode_t mode) {
  return hub::test::openAt(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

FILE* fopen(const char* path, const char* how) {
  return hub::test::openStream(path, how);
}

FILE* fopen64(const char* path, const char* how) {
  return hub::test::openStream(path, how);
}

}  // extern "C"
