// quor-sign: makes the maker's keys, signs plug-in bundles and Hub packages, and checks them,
// with the same code the Hub verifies with.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "plugins/Signature.h"
#include "util/Files.h"

namespace {

namespace fs = std::filesystem;
namespace sig = hub::Signature;

int usage() {
  std::cerr << "usage:\n"
               "  quor-sign keygen PRIVATE_OUT     make a key pair; prints the public key\n"
               "  quor-sign pubkey KEY             print the public key of a private key\n"
               "  quor-sign bundle KEY BUNDLE_DIR  sign a bundle in place\n"
               "  quor-sign package KEY FILE       sign a package file in place\n"
               "  quor-sign verify PUBKEY PATH     check a bundle (folder) or package (file)\n";
  return 2;
}

// Throws instead of returning empty text, so no signing call starts without a key file's contents.
std::string readKey(const std::string& file) {
  auto pem = hub::files::read(file);
  if (!pem) throw std::runtime_error("can’t read " + file);
  return *pem;
}

// The private key is never written over an existing file, and never readable by others.
void writeKey(const std::string& file, const std::string& pem) {
  // O_EXCL with O_CREAT makes the existence check and the creation one step, and refuses a
  // symbolic link as well. The mode applies from creation, so there is no moment with wider
  // permissions.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error(file + ": " + std::strerror(errno));
  // A short write counts as failure too; the partial file is then removed, which also keeps O_EXCL
  // from refusing a retry.
  bool ok = ::write(fd, pem.data(), pem.size()) == static_cast<ssize_t>(pem.size());
  // close() stands before the && so that it runs even after a failed write.
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(file.c_str());
    throw std::runtime_error(file + ": write failed");
  }
}

int run(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string cmd = argv[1];
  if (cmd == "keygen" && argc == 3) {
    auto pair = sig::generateKey();
    // Saved before the public key is printed, so a failed write leaves no public key on stdout
    // without its private half.
    writeKey(argv[2], pair.privatePem);
    std::cout << pair.publicHex << "\n";
    return 0;
  }
  if (cmd == "pubkey" && argc == 3) {
    std::cout << sig::publicKeyOf(readKey(argv[2])) << "\n";
    return 0;
  }
  if (argc != 4) return usage();
  if (cmd == "bundle") {
    sig::signBundle(argv[3], readKey(argv[2]));
    std::cout << "signed " << argv[3] << "\n";
    return 0;
  }
  if (cmd == "package") {
    sig::signPackage(argv[3], readKey(argv[2]));
    std::cout << "signed " << argv[3] << "\n";
    return 0;
  }
  if (cmd == "verify") {
    const fs::path path = argv[3];
    std::error_code ec;
    // symlink_status does not follow links, so a link to a folder goes to the package check, as
    // does a missing path.
    if (fs::is_directory(fs::symlink_status(path, ec)))
      sig::verifyBundle(path, argv[2]);
    else
      sig::verifyPackage(path, argv[2]);
    // Reached only when the check returned without throwing.
    std::cout << "valid " << argv[3] << "\n";
    return 0;
  }
  // Unknown commands end here, and so does keygen or pubkey with one operand too many, since argc
  // is then 4.
  return usage();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // Handlers are tried in order, so Refused comes first to get its own wording. Both exit with
    // 1, while wrong usage returns 2.
    return run(argc, argv);
  } catch (const sig::Refused& e) {
    std::cerr << "quor-sign: refused: " << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "quor-sign: " << e.what() << "\n";
    return 1;
  }
}
