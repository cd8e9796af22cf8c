#pragma once
/// Hashing and random bytes through OpenSSL's libcrypto.

#include <cstddef>
#include <string>
#include <string_view>

namespace hub::crypto {

/// n bytes from the system's cryptographically secure generator.
std::string randomBytes(std::size_t n);

/// Lower-case hexadecimal text of bytes ("%02x" per byte).
std::string hex(std::string_view bytes);

/// SHA-256 digest of bytes (32 raw bytes).
std::string sha256(std::string_view bytes);

/// SHA-256 of a file's contents as 64 lower-case hex digits, read in 1 MiB steps; throws
/// std::system_error when it cannot be read.
std::string sha256File(const std::string& path);

/// Incremental SHA-256 for streams; `hexDigest` ends it.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const void* data, std::size_t size);
  /// 64 lower-case hex digits.
  std::string hexDigest();

 private:
  struct Ctx;
  Ctx* ctx_;
};

}  // namespace hub::crypto
