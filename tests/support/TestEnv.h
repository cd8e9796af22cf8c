#pragma once
/// A private home for one test: HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and TMPDIR point into a
/// fresh temporary folder, removed afterwards. Each test case runs in its own process, so the
/// Hub's once-computed locations follow these variables.

#include <filesystem>
#include <string>

#include "util/Json.h"

namespace hub::test {

namespace fs = std::filesystem;

class TestHome {
 public:
  TestHome();
  ~TestHome();
  TestHome(const TestHome&) = delete;
  TestHome& operator=(const TestHome&) = delete;

  const fs::path& root() const { return root_; }
  fs::path home() const { return root_ / "home"; }
  fs::path dataDir() const { return root_ / "home/.local/share/QuorDSP Hub"; }
  /// Where the Hub keeps each plug-in format: VST3 where Linux hosts scan, AU as on macOS.
  fs::path auDir() const { return home() / "Library/Audio/Plug-Ins/Components"; }
  fs::path vst3Dir() const { return home() / ".vst3"; }

 private:
  fs::path root_;
};

/// Writes text to file, creating parent folders.
void writeFile(const fs::path& file, const std::string& text);
std::string readFile(const fs::path& file);

/// Sets or (value nullptr) unsets an environment variable.
void setEnv(const char* name, const char* value);

/// The source tree and the build tree of this build.
fs::path sourceDir();
fs::path binDir();

}  // namespace hub::test
