#pragma once
/// The desktop implementations of the platform services: the web view as a script target
/// (WebKitGTK), the CLIPBOARD selection, GStreamer players, GIO's content types and the GTK
/// icon theme's named icons. Main thread only, like GTK itself.

#include <optional>
#include <string>

#include "platform/Platform.h"

typedef struct _WebKitWebView WebKitWebView;

namespace hub::platform::gtk {

/// Evaluates script text in a web view; does nothing once the view is gone (held weakly).
class WebKitSink : public WebViewSink {
 public:
  explicit WebKitSink(WebKitWebView* view);
  ~WebKitSink() override;
  WebKitSink(const WebKitSink&) = delete;
  WebKitSink& operator=(const WebKitSink&) = delete;
  void evaluateScript(const std::string& script) override;

 private:
  struct Weak;
  Weak* weak_;
};

/// The CLIPBOARD selection, which is what "copy" means to desktop users.
class ClipboardPasteboard : public Pasteboard {
 public:
  void setText(const std::string& text) override;
};

/// GStreamer playbin players, each prerolled in the PAUSED state so the first play starts at once.
class GstAudio : public Audio {
 public:
  std::unique_ptr<AudioPlayer> load(const std::filesystem::path& file, double volume) override;
};

/// The preferred MIME type that the shared MIME database gives a file-name extension, or ""
/// when it knows none.
std::string mimeForExtension(const std::string& extension);

/// The named icon of the current GTK icon theme at 48 × 48 pixels (a 16-point symbol at 3×), as
/// PNG bytes; nullopt when the theme has no such icon.
std::optional<std::string> renderSymbol(const std::string& name);

/// The headless services with the desktop's pasteboard and audio in place of the silent ones.
Services desktopServices(const std::string& hubExecutable);

}  // namespace hub::platform::gtk
