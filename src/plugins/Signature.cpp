/*
 * Signs and verifies with Ed25519 in two layouts: a bundle folder that carries a manifest and its
 * signature inside, and a package file with a signature block at its end. For a bundle, the tree
 * is walked, its files are hashed and the sorted entries are rendered into the one text that gets
 * signed. Verifying checks that text's signature first, then parses it and compares it with a
 * fresh walk and fresh hashes. For a package, one pass hashes the payload, and the signature
 * covers a short message with its size and hash. Failures are thrown, and output files appear
 * under their final name only once complete.
 */
#include "plugins/Signature.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "util/Crypto.h"
#include "util/Files.h"

namespace hub::Signature {

namespace {

// ---------------------------------------------------------------------------------------
// OpenSSL handles

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

// Raw lengths fixed by Ed25519; in hex they become 64 and 128 characters.
constexpr std::size_t keySize = 32;
constexpr std::size_t signatureSize = 64;

// Takes both letter cases: "4f" and "4F" both give the byte 79. Empty text gives an empty string
// rather than nullopt, so callers check the length they need.
std::optional<std::string> unhex(std::string_view text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (text.size() % 2) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

const unsigned char* bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Bad hex, a wrong length and a refusal by OpenSSL all leave key empty and end in the same
// exception.
Pkey publicKey(const std::string& hexKey) {
  auto raw = unhex(hexKey);
  Pkey key;
  if (raw && raw->size() == keySize)
    key.reset(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(*raw), raw->size()));
  if (!key) throw Refused("the signing key is not an Ed25519 public key in hex");
  return key;
}

// The BIO reads pem in place without a copy, which holds because pem outlives it here. PEM can
// carry other key types, so the type is checked after loading.
Pkey privateKey(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Pkey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) throw Refused("not an Ed25519 private key");
  return key;
}

// Works on a private key too, since that holds its public half; generateKey and publicKeyOf rely
// on this.
std::string rawPublic(EVP_PKEY* key) {
  std::string raw(keySize, '\0');
  std::size_t len = raw.size();
  if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(raw.data()), &len) != 1 ||
      len != keySize)
    throw Refused("not an Ed25519 key");
  return raw;
}

// Ed25519 does its own hashing, hence no digest is named, and it needs the message whole in a
// single call.
std::string sign(const std::string& message, EVP_PKEY* key) {
  MdCtx ctx(EVP_MD_CTX_new());
  std::string sig(signatureSize, '\0');
  std::size_t len = sig.size();
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, bytes(message),
                     message.size()) != 1 ||
      len != signatureSize)
    throw Refused("signing failed");
  return crypto::hex(sig);
}

// Malformed hex or a wrong length counts as an invalid signature, not an exception. OpenSSL
// reports success only as 1 and errors may be negative, so the result is compared with 1 instead
// of being tested for non-zero.
bool signatureValid(const std::string& message, const std::string& sigHex, EVP_PKEY* key) {
  auto sig = unhex(sigHex);
  if (!sig || sig->size() != signatureSize) return false;
  MdCtx ctx(EVP_MD_CTX_new());
  return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key) == 1 &&
         EVP_DigestVerify(ctx.get(), bytes(*sig), sig->size(), bytes(message), message.size()) == 1;
}

// Stricter than unhex, which also takes capitals: stored hashes and signatures may have one
// spelling only.
bool isLowerHex(std::string_view s, std::size_t length) {
  return s.size() == length && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// ---------------------------------------------------------------------------------------
// Files

class Fd {
 public:
  // Takes ownership of the descriptor. A failed open may be passed straight in; the object then
  // tests false and closes nothing.
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives up ownership and leaves -1 behind, so the destructor doesn't close the descriptor a
  // second time.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

constexpr std::size_t readChunk = 1 << 20;
// Never through a link, and never blocking on a fifo put where a file was.
constexpr int readFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

[[noreturn]] void throwErrno(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}

// Reads up to size bytes, fewer only at the end of the file; -1 on a read error.
ssize_t readFull(int fd, char* buf, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    ssize_t r = ::read(fd, buf + got, size - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

// write may take only part of the data, so it goes on from where the last call stopped. On false,
// errno still holds the cause for the caller to report.
bool writeAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Manifest

const char* const header = "quor-bundle 1\n";
const char* const contentsDir = "Contents";
// The signature can't cover its own folder, so the walk leaves it out and verifyBundle limits what
// may lie in it.
const char* const signatureDir = "Contents/_QuorSignature";
// Far above any plug-in's manifest, low enough that a hostile one cannot exhaust memory.
constexpr std::uintmax_t maxManifest = 64u << 20;

// exec is a regular file with at least one execute bit. Being a kind of its own makes gaining or
// losing that bit a change to the bundle.
enum class Kind { dir, file, exec, link };

// Folders and links keep size 0, and only links have a target, so verifyBundle can compare all of
// these fields without looking at the kind first.
struct Entry {
  std::string path;
  Kind kind = Kind::file;
  std::uint64_t size = 0;
  std::string sha256;  // files, once hashed
  std::string target;  // links
};

// These words are part of the signed text; changing one would make existing signatures fail.
const char* kindName(Kind k) {
  switch (k) {
    case Kind::dir:
      return "dir";
    case Kind::file:
      return "file";
    case Kind::exec:
      return "exec";
    case Kind::link:
      return "link";
  }
  return "";
}

// Space and newline separate fields and lines in the manifest and '%' starts an escape, so none of
// them may appear raw in a name.
bool plain(unsigned char c) {
  return c >= 0x21 && c <= 0x7e && c != '%';
}

std::string escape(std::string_view raw) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that bytes from 0x80 up give a valid index into digits. A space, 0x20, comes out
  // as "%20".
  for (unsigned char c : raw) {
    if (plain(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 0x0f];
    }
  }
  return out;
}

// More lenient than escape: "%41" is read as "A" although escape would never write it. The
// comparison at the end of parse refuses such spellings.
std::optional<std::string> unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      if (!plain(static_cast<unsigned char>(text[i]))) return std::nullopt;
      out += text[i];
      continue;
    }
    // Both digits must be there; a '%' with fewer than two characters after it is an error.
    if (i + 2 >= text.size()) return std::nullopt;
    auto b = unhex(text.substr(i + 1, 2));
    if (!b) return std::nullopt;
    out += *b;
    i += 2;
  }
  return out;
}

// Expects entries sorted by path and files already hashed. An executable of 120 bytes becomes
// "exec", its escaped path, "120" and the hash, separated by single spaces.
std::string render(const std::vector<Entry>& entries) {
  std::string out = header;
  for (const Entry& e : entries) {
    out += kindName(e.kind);
    out += ' ';
    out += escape(e.path);
    if (e.kind == Kind::file || e.kind == Kind::exec) {
      out += ' ' + std::to_string(e.size) + ' ' + e.sha256;
    } else if (e.kind == Kind::link) {
      out += ' ' + escape(e.target);
    }
    out += '\n';
  }
  return out;
}

// Returns at least one piece, even for empty text, so the first may be used without a check.
// "a//b" gives an empty middle piece, which validPath refuses. The views point into s.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    auto at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// The slash is tested as well, so a neighbour whose name merely starts the same way is still
// walked and signed.
bool inSignatureDir(std::string_view path) {
  std::string_view dir = signatureDir;
  return path == dir ||
         (path.size() > dir.size() && path.substr(0, dir.size()) == dir && path[dir.size()] == '/');
}

// Splitting also catches slashes at the start, at the end or doubled, as each leaves an empty
// piece. The signature folder is refused because the walk would never report it.
bool validPath(std::string_view path) {
  if (path.empty() || inSignatureDir(path)) return false;
  for (auto c : split(path, '/'))
    if (c.empty() || c == "." || c == ".." || c.find('\0') != std::string_view::npos) return false;
  return true;
}

// Climbing is allowed only at the start of the target: below that every step goes down from
// a real folder, or through a link checked by this same rule, so no path leaves the root.
bool linkStaysInside(std::string_view path, std::string_view target) {
  if (target.empty() || target.front() == '/' || target.find('\0') != std::string_view::npos) return false;
  // Number of folders above the link. "Contents/Resources/x" has 2, so "../../a" is accepted and
  // "../../../a" is not; "a/../b" is refused because it climbs after going down.
  std::size_t depth = split(path, '/').size() - 1;
  bool descended = false;
  for (auto c : split(target, '/')) {
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      if (descended || depth == 0) return false;
      --depth;
    } else {
      descended = true;
    }
  }
  return true;
}

// Accepts exactly the texts render can produce from valid, strictly sorted entries, and throws
// Refused for the rest.
std::vector<Entry> parse(const std::string& text) {
  const Refused malformed("malformed manifest");
  // Matching the header proves the text isn't empty, so back() may be called.
  if (text.rfind(header, 0) != 0 || text.back() != '\n') throw malformed;
  std::vector<Entry> entries;
  std::string_view body(text);
  body.remove_prefix(std::string_view(header).size());
  // The header alone lists nothing; there is no line end left to take off then.
  if (body.empty()) return entries;
  // Without this, split would return an empty last line and a well-formed manifest would be
  // refused.
  body.remove_suffix(1);
  for (auto line : split(body, '\n')) {
    auto f = split(line, ' ');
    Entry e;
    if (f[0] == "dir" && f.size() == 2) {
      e.kind = Kind::dir;
    } else if ((f[0] == "file" || f[0] == "exec") && f.size() == 4) {
      e.kind = f[0] == "file" ? Kind::file : Kind::exec;
      // The number must fill the whole field and fit 64 bits. Leading zeros pass here and fail the
      // comparison with render below.
      auto [end, ec] = std::from_chars(f[2].data(), f[2].data() + f[2].size(), e.size);
      if (ec != std::errc() || end != f[2].data() + f[2].size() || !isLowerHex(f[3], 64)) throw malformed;
      e.sha256 = std::string(f[3]);
    } else if (f[0] == "link" && f.size() == 3) {
      e.kind = Kind::link;
      auto target = unescape(f[2]);
      if (!target) throw malformed;
      e.target = *target;
    } else {
      throw malformed;
    }
    auto path = unescape(f[1]);
    if (!path || !validPath(*path)) throw malformed;
    e.path = *path;
    if (e.kind == Kind::link && !linkStaysInside(e.path, e.target))
      throw Refused("link leaves the bundle: " + e.path);
    // Strictly rising paths rule out duplicates as well, and verifyBundle needs this order to step
    // through both lists together.
    if (!entries.empty() && !(entries.back().path < e.path)) throw Refused("manifest not canonical");
    entries.push_back(std::move(e));
  }
  // Every other spelling of the same entries (escapes, numbers, spacing) is refused.
  if (render(entries) != text) throw Refused("manifest not canonical");
  return entries;
}

// The tree as it is, without content hashes. Refuses what can never be signed.
std::vector<Entry> walk(const fs::path& root) {
  std::vector<Entry> entries;
  // Folders still to read, as paths relative to root, with "" for root itself. A list instead of
  // recursion keeps deep trees off the call stack.
  std::vector<std::string> pending = {""};
  while (!pending.empty()) {
    std::string rel = std::move(pending.back());
    pending.pop_back();
    const fs::path folder = rel.empty() ? root : root / rel;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      const std::string path = rel.empty() ? name : rel + "/" + name;
      // The folder is never queued either, so nothing below it is visited.
      if (inSignatureDir(path)) continue;
      struct stat st {};
      // lstat describes a link itself, not what it points at.
      if (::lstat(it->path().c_str(), &st) != 0) throw Refused("can’t read " + path);
      Entry e;
      e.path = path;
      if (S_ISLNK(st.st_mode)) {
        e.kind = Kind::link;
        e.target = fs::read_symlink(it->path(), ec).string();
        if (ec) throw Refused("can’t read " + path);
        if (!linkStaysInside(path, e.target)) throw Refused("link leaves the bundle: " + path);
      } else if (S_ISDIR(st.st_mode)) {
        e.kind = Kind::dir;
        pending.push_back(path);
      } else if (S_ISREG(st.st_mode)) {
        // A second name, perhaps outside the bundle, could be used to change the content.
        if (st.st_nlink > 1) throw Refused("hard link: " + path);
        e.kind = (st.st_mode & 0111) ? Kind::exec : Kind::file;
        e.size = static_cast<std::uint64_t>(st.st_size);
      } else {
        throw Refused("special file: " + path);
      }
      // The manifest records no mode beyond the execute bit, so these bits would go unsigned.
      // Links are exempt from the test.
      if (!S_ISLNK(st.st_mode) && (st.st_mode & 07000)) throw Refused("set-id or sticky bit: " + path);
      entries.push_back(std::move(e));
    }
    // Also reached when a listing breaks off half-way; without it a partial tree would pass for
    // the whole.
    if (ec) throw Refused("can’t read " + (rel.empty() ? std::string(".") : rel));
  }
  // Bytewise over the full path, as parse demands. '.' sorts before '/', so "a.b" comes between
  // the folder "a" and its child "a/b".
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
  return entries;
}

// SHA-256 of a regular file that must still be as the walk found it.
std::optional<std::string> hashFile(const fs::path& file, std::uint64_t size) {
  Fd fd(::open(file.c_str(), readFlags));
  struct stat st {};
  // Type and link count are asked again of the open file, since the path may have been given
  // another file after the walk.
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1) return std::nullopt;
  crypto::Sha256 sha;
  std::vector<char> buf(readChunk);
  std::uint64_t total = 0;
  for (;;) {
    ssize_t n = readFull(fd.get(), buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    sha.update(buf.data(), static_cast<std::size_t>(n));
    total += static_cast<std::uint64_t>(n);
  }
  // Catches a file that grew or shrank after its size was taken.
  if (total != size) return std::nullopt;
  return sha.hexDigest();
}

// A small regular file of the signature folder, read without following links.
std::string readSignatureFile(const fs::path& file, std::uintmax_t limit) {
  Fd fd(::open(file.c_str(), readFlags));
  struct stat st {};
  // The limit is tested before the buffer is allocated. A missing, oversized or odd file is
  // reported the same way as an unsigned bundle.
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1 ||
      static_cast<std::uintmax_t>(st.st_size) > limit)
    throw Refused("no signature");
  std::string out(static_cast<std::size_t>(st.st_size), '\0');
  if (readFull(fd.get(), out.data(), out.size()) != static_cast<ssize_t>(out.size()))
    throw Refused("no signature");
  return out;
}

// A link to a folder doesn't count, because lstat doesn't follow it.
bool isRealDir(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---------------------------------------------------------------------------------------
// Packages

const std::string blockPrefix = "\nquor-package-signature-1 ";
// 26 characters of prefix, 128 of hex and the newline: 155 bytes.
const std::size_t blockSize = blockPrefix.size() + 2 * signatureSize + 1;

// Signing the size and hash avoids holding the whole payload in memory. The first line differs
// from a manifest's, so a signature made for one layout can't serve for the other.
std::string packageMessage(std::uint64_t size, const std::string& sha) {
  return "quor-package 1\nsize " + std::to_string(size) + "\nsha256 " + sha + "\n";
}

// The signature hex of a well-formed block, else nullopt.
std::optional<std::string> blockSignature(const std::string& block) {
  if (block.size() != blockSize || block.rfind(blockPrefix, 0) != 0 || block.back() != '\n')
    return std::nullopt;
  std::string sig = block.substr(blockPrefix.size(), 2 * signatureSize);
  if (!isLowerHex(sig, 2 * signatureSize)) return std::nullopt;
  return sig;
}

// Size and hash leave out the signature block.
struct Payload {
  std::uint64_t size = 0;
  std::string sha256;
  std::optional<std::string> signature;  // of the block that follows, when there is one
};

// One pass over the package: hashes the payload, copying it to sink (fd ≥ 0) on the way.
// With signedOnly the file must end in a block; otherwise a file without one is all payload.
Payload readPackage(int fd, const std::string& name, bool signedOnly, int sink) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw Refused("not a package file: " + name);
  const auto fileSize = static_cast<std::uint64_t>(st.st_size);
  Payload p;
  std::string block;
  if (fileSize >= blockSize) {
    block.resize(blockSize);
    // pread doesn't move the file position, so the pass below still starts at the first payload
    // byte.
    if (::pread(fd, block.data(), blockSize, static_cast<off_t>(fileSize - blockSize)) !=
        static_cast<ssize_t>(blockSize))
      throwErrno(errno, "Can’t read " + name);
    p.signature = blockSignature(block);
  }
  if (!p.signature && signedOnly) throw Refused("no signature");
  // A file of 1155 bytes ending in a well-formed block has a payload of 1000.
  p.size = p.signature ? fileSize - blockSize : fileSize;

  crypto::Sha256 sha;
  std::vector<char> buf(readChunk);
  std::uint64_t left = p.size;
  while (left > 0) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
    ssize_t n = readFull(fd, buf.data(), want);
    if (n < 0) throwErrno(errno, "Can’t read " + name);
    if (static_cast<std::size_t>(n) != want) throw Refused("the package changed while it was read");
    sha.update(buf.data(), want);
    // The sink gets the bytes before the signature has been checked, so the caller must discard
    // them if this or the later check throws.
    if (sink >= 0 && !writeAll(sink, buf.data(), want)) throwErrno(errno, "Can’t write the payload");
    left -= want;
  }
  p.sha256 = sha.hexDigest();
  if (p.signature) {
    // The block checked is the one read in this same pass, right after the payload.
    std::string tail(blockSize + 1, '\0');
    // Asks for one byte more than the block: getting exactly blockSize shows that the file ends
    // there and nothing was appended meanwhile.
    ssize_t n = readFull(fd, tail.data(), tail.size());
    if (n != static_cast<ssize_t>(blockSize) || tail.substr(0, blockSize) != block)
      throw Refused("the package changed while it was read");
  }
  return p;
}

std::uint64_t verifyPackageInto(const fs::path& file, const std::string& publicHex, int sink) {
  Pkey key = publicKey(publicHex);
  Fd fd(::open(file.c_str(), readFlags));
  if (!fd) throw Refused("no package at " + file.string());
  Payload p = readPackage(fd.get(), file.filename().string(), true, sink);
  // Thrown after the sink has been filled; extractPayload then drops its temporary file.
  if (!p.signature || !signatureValid(packageMessage(p.size, p.sha256), *p.signature, key.get()))
    throw Refused("the signature does not match the package or the key");
  return p.size;
}

// A file beside target that replaces it on commit and is removed otherwise.
class Replacement {
 public:
  // The temporary file lies in the target's own folder so that the rename stays within one file
  // system. O_EXCL refuses a name already in use, and the mode is set again afterwards because
  // open applies the umask.
  Replacement(const fs::path& target, mode_t mode)
      : target_(target),
        path_(target.parent_path() / ("." + target.filename().string() + ".tmp-" + files::uuid())),
        fd_(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode)) {
    if (!fd_) throwErrno(errno, "Can’t write " + path_.string());
    ::fchmod(fd_.get(), mode);
  }
  ~Replacement() {
    if (!done_) ::unlink(path_.c_str());
  }
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  int fd() const { return fd_.get(); }
  void commit() {
    // The data is flushed before the rename, so that after a crash the final name doesn't stand
    // for unwritten content. Release keeps the destructor from closing the descriptor again.
    if (::fsync(fd_.get()) != 0 || ::close(fd_.release()) != 0)
      throwErrno(errno, "Can’t write " + path_.string());
    if (::rename(path_.c_str(), target_.c_str()) != 0) throwErrno(errno, "Can’t replace " + target_.string());
    // Set only after the rename; a throw before this point leaves the destructor to delete the
    // temporary file.
    done_ = true;
  }

 private:
  fs::path target_;
  fs::path path_;
  Fd fd_;
  bool done_ = false;
};

void writeNew(const fs::path& file, const std::string& text) {
  Replacement r(file, 0644);
  if (!writeAll(r.fd(), text.data(), text.size())) throwErrno(errno, "Can’t write " + file.string());
  r.commit();
}

}  // namespace

// ---------------------------------------------------------------------------------------

KeyPair generateKey() {
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!key) throw Refused("key generation failed");
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    throw Refused("key generation failed");
  // The buffer belongs to the BIO and has no terminating zero, so it is copied by length before
  // the BIO is freed.
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  return {std::string(data, static_cast<std::size_t>(len)), crypto::hex(rawPublic(key.get()))};
}

std::string publicKeyOf(const std::string& privatePem) {
  Pkey key = privateKey(privatePem);
  return crypto::hex(rawPublic(key.get()));
}

// Gives the same text before and after signing, since the walk skips the signature folder.
std::string manifest(const fs::path& bundle) {
  if (!isRealDir(bundle)) throw Refused("not a bundle folder: " + bundle.string());
  std::vector<Entry> entries = walk(bundle);
  for (Entry& e : entries) {
    if (e.kind != Kind::file && e.kind != Kind::exec) continue;
    auto sha = hashFile(bundle / e.path, e.size);
    if (!sha) throw Refused("can’t read " + e.path);
    e.sha256 = *sha;
  }
  return render(entries);
}

void signBundle(const fs::path& bundle, const std::string& privatePem) {
  Pkey key = privateKey(privatePem);
  if (!isRealDir(bundle)) throw Refused("not a bundle folder: " + bundle.string());
  const fs::path contents = bundle / contentsDir;
  std::error_code ec;
  // Must come before the manifest is made, which lists Contents as an entry. Because
  // symlink_status doesn't follow links, a dangling link counts as existing and is refused on the
  // next line.
  if (!fs::exists(fs::symlink_status(contents, ec))) fs::create_directory(contents, ec);
  if (!isRealDir(contents)) throw Refused("Contents is not a folder");
  const fs::path sigDir = bundle / signatureDir;
  // From here until both new files are written, the bundle doesn't verify.
  fs::remove_all(sigDir, ec);
  const std::string text = manifest(bundle);
  const std::string sig = sign(text, key.get());
  // False without an error means that something already has this name, which is refused too.
  if (!fs::create_directory(sigDir, ec) || ec) throw Refused("can’t create " + sigDir.string());
  writeNew(sigDir / "manifest", text);
  writeNew(sigDir / "signature", sig + "\n");
}

// Returns normally only if the bundle matches its signed manifest in full; every other outcome is
// an exception.
void verifyBundle(const fs::path& bundle, const std::string& publicHex) {
  Pkey key = publicKey(publicHex);
  if (!isRealDir(bundle)) throw Refused("not a bundle folder: " + bundle.string());
  const fs::path sigDir = bundle / signatureDir;
  if (!isRealDir(bundle / contentsDir) || !isRealDir(sigDir)) throw Refused("no signature");
  std::error_code ec;
  // The walk skips this folder, so an extra file in it would go unnoticed if it weren't refused
  // here.
  for (fs::directory_iterator it(sigDir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name != "manifest" && name != "signature")
      throw Refused("unlisted: " + std::string(signatureDir) + "/" + name);
  }
  if (ec) throw Refused("no signature");
  // 128 hex digits and a newline.
  const std::string sig = readSignatureFile(sigDir / "signature", 2 * signatureSize + 1);
  const std::string text = readSignatureFile(sigDir / "manifest", maxManifest);
  if (sig.size() != 2 * signatureSize + 1 || sig.back() != '\n' ||
      !isLowerHex(sig.substr(0, 2 * signatureSize), 128))
    throw Refused("malformed signature");
  // Nothing of the manifest is believed before the signature holds.
  if (!signatureValid(text, sig.substr(0, 2 * signatureSize), key.get()))
    throw Refused("the signature does not match the manifest or the key");
  const std::vector<Entry> listed = parse(text);
  const std::vector<Entry> found = walk(bundle);

  // Steps through both sorted lists at once. With a, c listed and a, b, c found, the second step
  // sees b before c and reports b as unlisted.
  std::size_t i = 0, j = 0;
  while (i < listed.size() || j < found.size()) {
    // If found has run out, the loop condition guarantees that listed hasn't, so the message may
    // use listed[i]. Past the next test both indexes are valid and the paths are equal.
    if (j == found.size() || (i < listed.size() && listed[i].path < found[j].path))
      throw Refused("missing: " + listed[i].path);
    if (i == listed.size() || found[j].path < listed[i].path) throw Refused("unlisted: " + found[j].path);
    const Entry& a = listed[i];
    const Entry& b = found[j];
    if (a.kind != b.kind || a.size != b.size || a.target != b.target) throw Refused("changed: " + a.path);
    ++i, ++j;
  }
  // Hashing reads every file whole, so it waits until the cheaper comparison has passed.
  for (const Entry& e : listed) {
    if (e.kind != Kind::file && e.kind != Kind::exec) continue;
    auto sha = hashFile(bundle / e.path, e.size);
    if (!sha || *sha != e.sha256) throw Refused("changed: " + e.path);
  }
}

// Throws Refused for text that isn't a canonical manifest; it looks at neither a signature nor the
// disk.
std::size_t manifestEntries(const std::string& text) {
  return parse(text).size();
}

// Copies the payload into a new file and adds the block there, so the package at its old path
// stays whole until commit renames the copy over it.
void signPackage(const fs::path& file, const std::string& privatePem) {
  Pkey key = privateKey(privatePem);
  Fd in(::open(file.c_str(), readFlags));
  if (!in) throwErrno(errno, "Can’t open " + file.string());
  struct stat st {};
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
    throw Refused("not a package file: " + file.string());
  // Carries over the ordinary permission bits and drops set-id and sticky.
  Replacement out(file, st.st_mode & 0777);
  // An earlier block is dropped, so signing again never signs a signature.
  Payload p = readPackage(in.get(), file.filename().string(), false, out.fd());
  const std::string block = blockPrefix + sign(packageMessage(p.size, p.sha256), key.get()) + "\n";
  if (!writeAll(out.fd(), block.data(), block.size())) throwErrno(errno, "Can’t write " + file.string());
  out.commit();
}

// A sink of -1 means hash only. Returns the payload size without the block.
std::uint64_t verifyPackage(const fs::path& file, const std::string& publicHex) {
  return verifyPackageInto(file, publicHex, -1);
}

void extractPayload(const fs::path& package, const std::string& publicHex, const fs::path& out) {
  Replacement r(out, 0644);
  // Throws unless the signature holds, so commit isn't reached and an existing file at out stays
  // as it was.
  verifyPackageInto(package, publicHex, r.fd());
  r.commit();
}

// Turns every exception into false, running out of memory included, as noexcept requires. A link
// is neither case below, because lstat doesn't follow it, and gives false.
bool verified(const fs::path& path, const std::string& publicHex) noexcept {
  try {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
      verifyBundle(path, publicHex);
      return true;
    }
    if (S_ISREG(st.st_mode)) {
      verifyPackage(path, publicHex);
      return true;
    }
    return false;
  } catch (...) {
    return false;
  }
}

}  // namespace hub::Signature
