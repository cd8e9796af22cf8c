#pragma once
/// Owning handles for GLib's C objects, so every way out of a scope gives its reference back.

#include <glib-object.h>

#include <initializer_list>
#include <utility>

namespace hub::platform::gtk {

/// One reference to a GObject (or anything released with g_object_unref).
template <typename T>
class GRef {
 public:
  GRef() = default;
  /// Takes over a reference the caller owns (a "transfer full" return value).
  explicit GRef(T* owned) : p_(owned) {}
  static GRef ref(T* borrowed) {
    if (borrowed) g_object_ref(borrowed);
    return GRef(borrowed);
  }
  GRef(const GRef& o) : p_(o.p_) {
    if (p_) g_object_ref(p_);
  }
  GRef(GRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GRef& operator=(GRef o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~GRef() {
    if (p_) g_object_unref(p_);
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

/// A GError that is freed with the scope; pass `out()` where GLib wants a GError**.
class GErrorBox {
 public:
  GErrorBox() = default;
  GErrorBox(const GErrorBox&) = delete;
  GErrorBox& operator=(const GErrorBox&) = delete;
  ~GErrorBox() {
    if (e_) g_error_free(e_);
  }
  GError** out() { return &e_; }
  GError* get() const { return e_; }
  explicit operator bool() const { return e_ != nullptr; }
  const char* message() const { return e_ ? e_->message : ""; }

 private:
  GError* e_ = nullptr;
};

/// A string GLib allocated, freed with g_free.
class GText {
 public:
  explicit GText(gchar* owned = nullptr) : s_(owned) {}
  GText(const GText&) = delete;
  GText& operator=(const GText&) = delete;
  ~GText() { g_free(s_); }
  const char* get() const { return s_; }
  explicit operator bool() const { return s_ != nullptr; }

 private:
  gchar* s_ = nullptr;
};

/// One handler of a signal, for `connect`.
struct Handler {
  const char* signal;
  GCallback callback;
  bool after = false;  ///< runs after the object's own handler
};

/// Connects each handler to its signal of instance, all with the same user data.
inline void connect(gpointer instance, std::initializer_list<Handler> handlers, gpointer data) {
  for (const Handler& h : handlers)
    g_signal_connect_data(instance, h.signal, h.callback, data, nullptr,
                          h.after ? G_CONNECT_AFTER : GConnectFlags(0));
}

}  // namespace hub::platform::gtk
