#pragma once
/// Brings one file from a URL to a destination file and returns the SHA-256 of what arrived.
/// Blocking: callers run it off the main thread. Memory stays flat whatever the file's size.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace hub::Download {

/// Bytes added since the previous call (never a running total).
using Tick = std::function<void(std::int64_t)>;

/// Copies a file URL (256 KiB per tick) or downloads any other URL over HTTP(S) (a tick per
/// received chunk, on the calling thread), replacing dest, and returns the digest of dest's
/// contents as 64 lower-case hex digits.
///
/// A remote fetch is a plain GET on a fresh connection with no cookies, stored credentials
/// or cache; redirects are followed and only status 200 counts. The body goes to a temporary
/// file beside dest and replaces dest only on success, so a failed fetch leaves dest as it
/// was.
///
/// Throws HubError: "Can’t open " + name ("error") for an unreadable local source;
/// "Download failed (" + status + ")" ("http-" + status); "Can’t reach QuorDSP. Check your
/// connection." ("offline") for every transport failure; "Download stopped" ("cancelled") once
/// a stop is requested (util/Stop.h). File-system failures are thrown as
/// std::system_error / std::filesystem::filesystem_error.
std::string fetch(const std::string& url, const std::filesystem::path& dest, const Tick& tick);

}  // namespace hub::Download
