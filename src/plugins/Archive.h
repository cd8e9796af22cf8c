#pragma once
/// Unpacks zip archives from the download hosts, in process, into a working folder.
/// Every entry must stay inside that folder: absolute paths, ".." components, hard links,
/// special files and symbolic links whose target leaves the folder are refused before
/// anything of that entry is written, and nothing is ever written through a link.

#include <filesystem>

namespace hub::Archive {

/// Extracts archive into dest (created when missing). Throws HubError with the message
/// "unpack: " + the reason, code "error", on a damaged or refused archive; what was
/// extracted before the refusal stays in dest for the caller to remove with its folder.
void unpack(const std::filesystem::path& archive, const std::filesystem::path& dest);

}  // namespace hub::Archive
