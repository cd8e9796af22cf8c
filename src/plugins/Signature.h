#pragma once
/// The maker's code signatures: an Ed25519 signature over a manifest of everything a bundle
/// or package holds. Installed code is accepted only when the manifest matches it exactly
/// and the signature is by the maker's key (Config::signingKey()).
///
/// Bundle (a directory): the signature lives inside it, in Contents/_QuorSignature/:
///   manifest   the manifest text below
///   signature  128 lower-case hex digits of the Ed25519 signature of manifest, then "\n"
/// The folder holds exactly these two regular files and is left out of the manifest.
///
/// Manifest text, one line per entry, each ended by "\n":
///   quor-bundle 1
///   dir PATH
///   file PATH SIZE SHA256       (no execute bit)
///   exec PATH SIZE SHA256       (any execute bit set)
///   link PATH TARGET
/// one line per entry below the root, sorted bytewise by PATH, no duplicates. PATH is the
/// relative path with "/" between components; PATH and TARGET write every byte outside
/// "!" … "~", and "%" itself, as "%" + two upper-case hex digits. SIZE is decimal without
/// leading zeros, SHA256 64 lower-case hex digits. The text must be exactly the one this
/// code writes for the same entries: any other spelling is refused as non-canonical.
///
/// What can be signed and verified: regular files with one link, directories and symbolic
/// links whose target is relative and stays in the bundle (".." only at the start of the
/// target, never climbing above the root). Hard links, special files (fifos, sockets,
/// devices) and set-id or sticky bits are refused.
///
/// Package (a single file, e.g. the Hub's update): the payload followed by a fixed-size
/// signature block,
///   "\nquor-package-signature-1 " + 128 hex digits + "\n"
/// signing the text "quor-package 1\nsize " + payload size + "\nsha256 " + payload SHA-256 +
/// "\n". The block travels with the one downloaded file; the payload is everything before it.
///
/// Keys: the private key is an Ed25519 key in PKCS#8 PEM text; the public key is its 32 raw
/// bytes as 64 hex digits.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace hub::Signature {

namespace fs = std::filesystem;

/// A refused signature or an unsignable tree; what() says why ("changed: Contents/Info.plist").
struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct KeyPair {
  std::string privatePem;
  std::string publicHex;
};

/// A new random key pair.
KeyPair generateKey();
/// The public key of a private key; throws Refused when the text is not an Ed25519 PEM key.
std::string publicKeyOf(const std::string& privatePem);

/// The canonical manifest of the bundle as it is now (the signature folder left out).
/// Throws Refused on anything that cannot be signed.
std::string manifest(const fs::path& bundle);

/// The number of entries of manifest text, read as verification reads it once the signature
/// holds; throws Refused unless it is the canonical text this code writes.
std::size_t manifestEntries(const std::string& text);

/// Writes Contents/_QuorSignature (replacing an earlier signature); throws Refused.
void signBundle(const fs::path& bundle, const std::string& privatePem);
/// Returns when the bundle carries a valid signature by publicHex; throws Refused otherwise.
void verifyBundle(const fs::path& bundle, const std::string& publicHex);

/// Appends the signature block to file (replacing an earlier one); the file is replaced
/// atomically and keeps its permissions. Throws Refused, or std::system_error on I/O.
void signPackage(const fs::path& file, const std::string& privatePem);
/// Returns the payload size when the package is signed by publicHex; throws Refused otherwise.
std::uint64_t verifyPackage(const fs::path& file, const std::string& publicHex);
/// Verifies the package and writes its payload to out, from one reading of the package, so
/// what lands in out is exactly what was verified even if the package changes meanwhile.
/// out appears only on success (through a temporary file beside it). Throws like verifyPackage.
void extractPayload(const fs::path& package, const std::string& publicHex, const fs::path& out);

/// Either check by what path is (a directory: bundle; a regular file: package), as a yes/no.
bool verified(const fs::path& path, const std::string& publicHex) noexcept;

}  // namespace hub::Signature
