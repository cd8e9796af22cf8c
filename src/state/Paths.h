#pragma once
/// Where the page and the Hub's other resources live: <executable dir>/../share/quordsp-hub
/// when it holds ui/index.html, else the nearest of the current directory and its three
/// ancestors that does, else the current directory. Computed once.

#include <filesystem>

namespace hub::Paths {

const std::filesystem::path& resources();
const std::filesystem::path& ui();   ///< resources() / "ui"
const std::filesystem::path& dev();  ///< resources() / "dev": the local mock server's data

/// $HOME, else the password database's home of the user.
std::filesystem::path home();

}  // namespace hub::Paths
