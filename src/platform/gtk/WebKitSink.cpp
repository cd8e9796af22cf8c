/*
 * Passes script to a web view it does not keep alive, through a GLib weak reference.
 */
#include <webkit2/webkit2.h>

#include "platform/gtk/Gtk.h"

namespace hub::platform::gtk {

struct WebKitSink::Weak {
  GWeakRef ref;
};

WebKitSink::WebKitSink(WebKitWebView* view) : weak_(new Weak) {
  g_weak_ref_init(&weak_->ref, view);
}

WebKitSink::~WebKitSink() {
  g_weak_ref_clear(&weak_->ref);
  delete weak_;
}

void WebKitSink::evaluateScript(const std::string& script) {
  // Yields a strong reference, which keeps the view alive during the call and must be released
  // afterwards.
  auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&weak_->ref));
  if (!view) return;
  // Without a callback, the script's result and errors go unreported.
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  g_object_unref(view);
}

}  // namespace hub::platform::gtk
