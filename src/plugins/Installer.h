#pragma once
/// Installs, updates and removes the maker's plug-ins in the user's plug-in folders.
/// Every archive is checked against its SHA-256 and the maker's signature before it is put in
/// place, and a bundle is replaced by an exchange on the same file system, so at every moment
/// either the old or the new plug-in is installed. Blocking: callers run it off the main thread.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/Json.h"

namespace hub::Installer {

using Progress = std::function<void(int percent)>;

/// Installs the formats of product that are chosen (or already installed) and offered.
/// Reports 0 first, up to 90 while downloading, 96 when every format is in place, 100 at the
/// end. Throws HubError (messages and codes as shown to the user) or file-system errors; after
/// a stop request (util/Stop.h) "Install cancelled" ("cancelled") before the next bundle is
/// put in place.
void install(const Json& product, const Json& formats, const Progress& progress);

/// Removes the working folders (in the temporary directory) of installs and updates that were
/// killed part-way; those of running ones stay. Done at each install and at start.
void sweepLeftovers();

/// Moves every installed bundle of the plug-in to the Trash; returns how many.
int uninstall(const std::string& productId, const std::optional<std::string>& bundleId);

/// The first entry named *.ext in folder, or one folder level below it (skipping __MACOSX).
std::optional<std::filesystem::path> findBundle(const std::filesystem::path& folder, const std::string& ext);

/// Runs tool (an absolute path) with args, no shell; returns its standard output. A non-zero
/// exit throws HubError(tool name + ": " + trimmed standard error, "error").
std::string run(const std::string& tool, const std::vector<std::string>& args);

/// The bundle identifier of a product record: "bundleId", else "com.quillotter." + "id".
std::string bundleIdOf(const Json& product);

}  // namespace hub::Installer
