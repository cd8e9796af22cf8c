#pragma once
/// Unpacks zip archives from the download hosts, in process, into a working folder.
/// Every entry must stay inside that folder: absolute paths, ".." components, hard links,
/// special files, symbolic links whose target leaves the folder and a second entry for the
/// same place, or for a name that differs from another only in letter case, are refused before
/// anything of that entry is written, and nothing is ever written through a link. Folders
/// come out 0755, files 0755 when executable and 0644 otherwise. An archive that expands
/// past its limits (bytes, the target's free space, entries) is stopped as it passes them.
/// Zip and tar (also compressed) archives are read.

#include <cstdint>
#include <filesystem>

namespace hub::Archive {

struct Limits {
  std::uint64_t bytes;              ///< most expanded bytes
  std::uint64_t entries = 100000;   ///< most entries
  std::uint64_t spare = 64u << 20;  ///< free space left untouched on the target file system
};

/// The limits of an archive: QUOR_UNPACK_LIMIT bytes when set, else 20 times the archive's
/// size and at least 256 MiB.
Limits limitsFor(const std::filesystem::path& archive);

/// Extracts archive into dest (created when missing). Throws HubError with the message
/// "unpack: " + the reason, code "error", on a damaged or refused archive ("unpack: No space
/// left on device" when the target file system is or would be full); what was extracted
/// before the refusal stays in dest for the caller to remove with its folder.
void unpack(const std::filesystem::path& archive, const std::filesystem::path& dest);
void unpack(const std::filesystem::path& archive, const std::filesystem::path& dest, const Limits& limits);

}  // namespace hub::Archive
