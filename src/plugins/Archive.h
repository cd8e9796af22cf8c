#pragma once
/// Unpacks zip archives from the download hosts, in process, into a working folder.
/// Every entry must stay inside that folder: absolute paths, ".." components, hard links,
/// special files, symbolic links whose target leaves the folder and a second entry for the
/// same place are refused before anything of that entry is written, and nothing is ever
/// written through a link. The owner keeps full access to what is unpacked; set-id and
/// sticky bits are dropped. Zip and tar (also compressed) archives are read.

#include <filesystem>

namespace hub::Archive {

/// Extracts archive into dest (created when missing). Throws HubError with the message
/// "unpack: " + the reason, code "error", on a damaged or refused archive; what was
/// extracted before the refusal stays in dest for the caller to remove with its folder.
void unpack(const std::filesystem::path& archive, const std::filesystem::path& dest);

}  // namespace hub::Archive
