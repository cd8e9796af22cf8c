/*
 * Opens addresses with the desktop's default application and moves files to its trash; a failed
 * open returns false, a failed trash throws.
 */
#include <gio/gio.h>

#include <stdexcept>

#include "platform/linux/GLibHandles.h"
#include "platform/linux/Linux.h"

namespace hub::platform::linux_ {

bool GioWorkspace::open(const std::string& uri) {
  GErrorSlot error;
  return g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.out()) != FALSE;
}

void GioTrash::trash(const std::filesystem::path& item) {
  GObjectPtr<GFile> file(g_file_new_for_path(item.c_str()));
  GErrorSlot error;
  // The message is copied into the exception before unwinding frees the GError.
  if (!g_file_trash(file.get(), nullptr, error.out())) throw std::runtime_error(error.message());
}

}  // namespace hub::platform::linux_
