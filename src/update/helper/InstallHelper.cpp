// quordsp-hub-install: installs a Hub package into the Hub's prefix. It runs as administrator
// (through pkexec), so it trusts nothing its caller prepared: it checks the package's
// signature itself, from one reading of the file, and unpacks exactly what it checked.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "account/HubError.h"
#include "plugins/Archive.h"
#include "plugins/Signature.h"
#include "util/Config.h"
#include "util/Files.h"

namespace fs = std::filesystem;

namespace {

int fail(const std::string& reason, int status = 1) {
  std::cerr << reason << std::endl;
  return status;
}

// The new tree replaces the old one in a single step where the file system allows it.
void swapInto(const fs::path& stage, const fs::path& prefix) {
  if (::renameat2(AT_FDCWD, stage.c_str(), AT_FDCWD, prefix.c_str(), RENAME_EXCHANGE) == 0) {
    std::error_code ec;
    fs::remove_all(stage, ec);
    return;
  }
  if (errno == ENOENT) {
    fs::rename(stage, prefix);
    return;
  }
  if (errno != EINVAL) throw std::system_error(errno, std::generic_category(), "replacing " + prefix.string());
  // A file system without the exchange: the old tree steps aside for one rename and comes
  // back if the new one cannot take its place.
  const fs::path aside = prefix.parent_path() / (".quordsp-hub-old-" + hub::files::uuid());
  fs::rename(prefix, aside);
  try {
    fs::rename(stage, prefix);
  } catch (...) {
    std::error_code ec;
    fs::rename(aside, prefix, ec);
    throw;
  }
  std::error_code ec;
  fs::remove_all(aside, ec);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string package, version;
  for (size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--package") package = args[i + 1];
    else if (args[i] == "--version") version = args[i + 1];
    else return fail("usage: quordsp-hub-install --package FILE [--version VERSION]", 2);
  }
  if (package.empty() || args.size() % 2 != 0) return fail("usage: quordsp-hub-install --package FILE [--version VERSION]", 2);

  const std::string& key = hub::Config::signingKey();
  if (key.empty()) return fail("this build has no signing key to check the package with");
  const fs::path prefix = fs::path(hub::Config::appPrefix()).lexically_normal();
  if (!prefix.is_absolute() || prefix == prefix.root_path()) return fail("the install prefix must be an absolute folder");

  try {
    hub::files::WorkFolder work("quor-hub-install-");
    fs::permissions(work.path(), fs::perms::owner_all);
    const fs::path payload = work.path() / "payload.tar.gz";
    try {
      hub::Signature::extractPayload(package, key, payload);
    } catch (const hub::Signature::Refused& e) {
      return fail(std::string("the package isn’t signed by QuorDSP (") + e.what() + ")", 3);
    }

    fs::create_directories(prefix.parent_path());
    const fs::path stage = prefix.parent_path() / (".quordsp-hub-new-" + hub::files::uuid());
    try {
      hub::Archive::unpack(payload, stage);
      if (!fs::is_regular_file(stage / "bin" / "quordsp-hub")) throw std::runtime_error("the package holds no Hub");
      fs::permissions(stage, fs::perms(0755));
      swapInto(stage, prefix);
    } catch (...) {
      std::error_code ec;
      fs::remove_all(stage, ec);
      throw;
    }
  } catch (const hub::HubError& e) {
    return fail(e.message);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  std::cout << "Installed QuorDSP Hub " << version << " in " << prefix.string() << std::endl;
  return 0;
}
