/*
 * Gives a test its own temporary directory tree and points the process environment at it, with
 * small file, environment and build-path helpers alongside. Destruction removes the tree but
 * leaves the variables set.
 */
#include "support/TestEnv.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace hub::test {

TestHome::TestHome() {
  std::string tmpl = (fs::temp_directory_path() / "quor-test-XXXXXX").string();
  // mkdtemp fills in the X characters inside tmpl itself, so root_ can only be taken from it after
  // the call.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  fs::create_directories(home());
  fs::create_directories(root_ / "tmp");
  setEnv("HOME", home().c_str());
  setEnv("XDG_DATA_HOME", (home() / ".local/share").c_str());
  setEnv("XDG_CONFIG_HOME", (home() / ".config").c_str());
  setEnv("TMPDIR", (root_ / "tmp").c_str());
}

TestHome::~TestHome() {
  std::error_code ec;
  // The error_code overload reports failure without throwing, which a destructor must not do.
  fs::remove_all(root_, ec);
}

void writeFile(const fs::path& file, const std::string& text) {
  if (file.has_parent_path()) fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void setEnv(const char* name, const char* value) {
  if (value)
    ::setenv(name, value, 1);
  else
    ::unsetenv(name);
}

fs::path sourceDir() { return QUOR_SOURCE_DIR; }
fs::path binDir() { return QUOR_BIN_DIR; }

}  // namespace hub::test
