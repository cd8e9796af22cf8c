#pragma once
/// The web view that shows the Hub page: the "hub" message handler with reply in the page
/// world, the page's scheme, the navigation policy (web addresses go to the default browser,
/// the view stays on the Hub page), and the drag strip along the top of the page.

#include <functional>
#include <memory>
#include <string>

#include "bridge/SchemeHandler.h"
#include "effects/Image.h"
#include "platform/gtk/GObject.h"
#include "platform/gtk/Gtk.h"
#include "util/Json.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebContext WebKitWebContext;

namespace hub {

class HubWebView {
 public:
  using Reply = std::function<void(Json reply)>;
  /// A message posted to "hub": its body (null when it is not JSON) and the reply, which must
  /// be called exactly once, on the main thread.
  using Receiver = std::function<void(const Json& body, Reply reply)>;

  /// Serves the scheme "hub" from handler in every web view of context.
  static void registerScheme(WebKitWebContext* context, std::shared_ptr<const SchemeHandler> handler);
  /// The policy of every Hub view: web addresses go to the default browser and the view stays
  /// on its page, no permission is granted, the context menu keeps the editing entries only,
  /// and no native tooltip shows (the pages draw their own).
  static void guard(WebKitWebView* view);
  /// Runs body as an async function in view's page world; done once it settles, also on failure.
  static void callAsync(WebKitWebView* view, const std::string& body, std::function<void()> done);
  /// A picture of what view shows now (with its transparent parts kept when transparent);
  /// empty when none came.
  static void snapshot(WebKitWebView* view, bool transparent, std::function<void(fx::Image)> then);

  /// automation: the view may be driven by WebDriver (WebKit's "controlled by automation").
  HubWebView(WebKitWebContext* context, Receiver receiver, bool automation);
  ~HubWebView();
  HubWebView(const HubWebView&) = delete;
  HubWebView& operator=(const HubWebView&) = delete;

  GtkWidget* widget() const;
  WebKitWebView* view() const { return view_.get(); }
  /// The view as the bridge's event target (held weakly by the bridge).
  std::shared_ptr<platform::WebViewSink> sink() const { return sink_; }

  void load(const std::string& uri);
  void evaluate(const std::string& script);
  /// Runs body as an async function in the page world; done is called once it settles.
  void callAsync(const std::string& body, std::function<void()> done);
  /// A WebKit editing command ("Undo", "Copy", …) for the focused field of the page.
  void editing(const char* command);

 private:
  platform::gtk::GRef<WebKitWebView> view_;
  std::shared_ptr<platform::gtk::WebKitSink> sink_;
  Receiver receiver_;
};

}  // namespace hub
