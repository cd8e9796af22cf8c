#pragma once
/// A private home for a fuzz target: HOME, XDG_DATA_HOME and TMPDIR point into a folder of
/// its own, made once per process, so the readers' files never touch the user's.

#include <filesystem>
#include <string>

namespace hub::fuzz {

/// The folder, made on first use.
const std::filesystem::path& scratch();
/// Writes bytes to file, replacing it.
void put(const std::filesystem::path& file, const std::string& bytes);

}  // namespace hub::fuzz
