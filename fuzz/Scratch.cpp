#include "Scratch.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace hub::fuzz {
namespace fs = std::filesystem;

namespace {
// Made before any scratch folder, so it outlives the exit handler that reads it.
std::string madeFolder;
}  // namespace

const fs::path& scratch() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "quor-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("no scratch folder");
    const fs::path d(pattern);
    // A run ends by exit(); without this every run of a target would leave its folder behind.
    madeFolder = pattern;
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(madeFolder, ec);
    });
    fs::create_directories(d / "home" / ".local" / "share");
    fs::create_directories(d / "tmp");
    ::setenv("HOME", (d / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (d / "home" / ".local" / "share").c_str(), 1);
    ::setenv("TMPDIR", (d / "tmp").c_str(), 1);
    ::setenv("QUOR_API", "local", 1);
    return d;
  }();
  return dir;
}

void put(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace hub::fuzz
