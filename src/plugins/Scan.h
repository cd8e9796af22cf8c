#pragma once
/// The audio plug-ins installed for the current user, and dotted-version comparison.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/Json.h"

namespace hub::Scan {

struct Format {
  const char* id;      ///< "au", "vst3"
  const char* folder;  ///< under the home folder: "Library/Audio/Plug-Ins/Components", ".vst3"
  const char* ext;     ///< "component", "vst3"
};

/// AU then VST3: the order of every walk over formats.
const std::vector<Format>& formats();

struct Bundle {
  std::string fmt;
  std::filesystem::path file;
  std::string id;
  std::string version;
};

/// What the scan takes from a bundle's Info.plist.
struct Info {
  std::string id;       ///< "CFBundleIdentifier"
  std::string version;  ///< "CFBundleShortVersionString", or "0"
};
/// Reads the bytes of an Info.plist (XML or binary). Nullopt when they are no property list
/// with a text identifier, or nest or expand past the reader's bounds.
std::optional<Info> readInfo(const std::string& bytes);

std::filesystem::path dir(const std::string& fmt);
std::string ext(const std::string& fmt);
std::vector<Bundle> bundles(const std::string& fmt);
/// bundle id → {"version": lowest installed version, "formats": {fmt: path}}.
Json installed();
/// Sign of a − b for dotted versions; missing values count as "0".
int cmp(const std::optional<std::string>& a, const std::optional<std::string>& b);

}  // namespace hub::Scan
