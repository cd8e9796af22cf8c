#pragma once
/// Owners for the GLib handles the Linux services use, so every way out frees them.

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>

namespace hub::platform::linux_ {

/// The GError a GLib call reports through its last argument.
class GErrorSlot {
 public:
  GErrorSlot() = default;
  ~GErrorSlot() {
    if (error_) g_error_free(error_);
  }
  GErrorSlot(const GErrorSlot&) = delete;
  GErrorSlot& operator=(const GErrorSlot&) = delete;

  GError** out() { return &error_; }
  explicit operator bool() const { return error_ != nullptr; }
  std::string message() const {
    return error_ && error_->message ? std::string(error_->message) : std::string("Unknown error");
  }

 private:
  GError* error_ = nullptr;
};

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GKeyFileFree {
  void operator()(GKeyFile* k) const { g_key_file_free(k); }
};
using GKeyFilePtr = std::unique_ptr<GKeyFile, GKeyFileFree>;

}  // namespace hub::platform::linux_
