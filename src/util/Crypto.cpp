/*
 * Wraps libcrypto for random bytes, hex text and SHA-256. sha256() digests a buffer in one call
 * and returns raw bytes, while Sha256 takes a stream through update() and ends it in hexDigest().
 * sha256File() feeds a file through that class block by block, so memory use does not grow with
 * the file.
 */
#include "util/Crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace hub::crypto {

std::string randomBytes(std::size_t n) {
  std::string out(n, '\0');
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("The system’s random generator failed");
  return out;
}

std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Reading each byte as unsigned keeps the index from going negative: 0xAF gives digits 10 and
  // 15, so "af".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 0x0f];
  }
  return out;
}

struct Sha256::Ctx {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
};

Sha256::Sha256() : ctx_(new Ctx) {
  if (!ctx_->md || EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr) != 1) {
    // A constructor that throws gets no destructor call, so both allocations are released here.
    // EVP_MD_CTX_free accepts null.
    EVP_MD_CTX_free(ctx_->md);
    delete ctx_;
    throw std::runtime_error("SHA-256 is unavailable");
  }
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(ctx_->md);
  delete ctx_;
}

void Sha256::update(const void* data, std::size_t size) { EVP_DigestUpdate(ctx_->md, data, size); }

std::string Sha256::hexDigest() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // Finalising ends the context, so neither update() nor a second hexDigest() may follow.
  EVP_DigestFinal_ex(ctx_->md, out, &len);
  return hex(std::string_view(reinterpret_cast<const char*>(out), len));
}

std::string sha256File(const std::string& path) {
  std::unique_ptr<std::FILE, decltype(&std::fclose)> f(std::fopen(path.c_str(), "rbe"), &std::fclose);
  if (!f) throw std::system_error(errno, std::generic_category(), path);
  Sha256 h;
  std::vector<char> buf(1 << 20);
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), f.get())) h.update(buf.data(), n);
  // fread returns 0 at the end and on an error alike; without this check a partly read file would
  // still yield a digest.
  if (std::ferror(f.get())) throw std::system_error(EIO, std::generic_category(), path);
  return h.hexDigest();
}

std::string sha256(std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &len, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(out), len);
}

}  // namespace hub::crypto
