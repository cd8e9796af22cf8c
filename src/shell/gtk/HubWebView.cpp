#include "shell/gtk/HubWebView.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdint>

#include "bridge/Bridge.h"
#include "shell/Frame.h"
#include "shell/Links.h"

namespace hub {

using platform::gtk::GRef;

namespace {

const char* reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    default:
      return "";
  }
}

void serveScheme(WebKitURISchemeRequest* request, gpointer data) {
  const auto* handler = static_cast<const std::shared_ptr<const SchemeHandler>*>(data);
  const SchemeHandler::Response answer = (*handler)->respond(webkit_uri_scheme_request_get_uri(request));

  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GRef<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(answer.body.size())));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status),
                                        reasonPhrase(answer.status));
  if (!answer.headers.empty()) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer.headers) {
      soup_message_headers_append(headers, name.c_str(), value.c_str());
      if (name == "Content-Type") webkit_uri_scheme_response_set_content_type(response.get(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  }
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void forgetScheme(gpointer data) {
  delete static_cast<std::shared_ptr<const SchemeHandler>*>(data);
}

struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

gboolean onMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                   gpointer data) {
  auto* self = static_cast<HubWebView::Receiver*>(data);
  Json body = nullptr;
  if (gchar* text = jsc_value_to_json(value, 0)) {
    body = Bridge::bodyOf(text);
    g_free(text);
  }
  auto pending = std::make_shared<PendingReply>(PendingReply{
      webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))});
  // The reply owns its references, so it may come after the view is gone.
  auto answer = [pending](Json r) {
    if (!pending->reply) return;
    const std::string text = r.dump(-1, ' ', false, Json::error_handler_t::replace);
    JSCValue* result = jsc_value_new_from_json(pending->context, text.c_str());
    webkit_script_message_reply_return_value(pending->reply, result);
    if (result) g_object_unref(result);
    webkit_script_message_reply_unref(pending->reply);
    g_object_unref(pending->context);
    pending->reply = nullptr;
  };
  (*self)(body, answer);
  return TRUE;
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (!uri || !Links::opensInBrowser(uri)) return FALSE;
  if (platform::Workspace* workspace = platform::services().workspace) workspace->open(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

/// window.open asks for a new view instead of a policy: a web address goes to the browser the
/// same way, and no view is ever made.
GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri && Links::opensInBrowser(uri))
    if (platform::Workspace* workspace = platform::services().workspace) workspace->open(uri);
  return nullptr;
}

gboolean onButtonPress(GtkWidget* widget, GdkEventButton* event, gpointer) {
  if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
  if (!GTK_IS_WINDOW(toplevel)) return FALSE;
  if (!Frame::inDragStrip(event->x, event->y, gtk_widget_get_allocated_width(widget))) return FALSE;
  // A double or triple click in the strip neither reaches the page nor does anything else.
  if (event->type == GDK_BUTTON_PRESS)
    gtk_window_begin_move_drag(GTK_WINDOW(toplevel), static_cast<gint>(event->button),
                               static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                               event->time);
  return TRUE;
}

/// A navigation the view cannot show (a mail link, say) leaves the Hub page in place rather than
/// replacing it with an error page.
gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer) {
  return uri && Links::scheme(uri) != "hub";
}

/// The window has no full-screen mode of its own: a page's request for one is refused.
gboolean onEnterFullscreen(WebKitWebView*, gpointer) {
  return TRUE;
}

gboolean onPermission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

/// The page draws its own tooltips; the view's native ones (from a "title" attribute) would
/// show a second, unstyled box beside them. WebKit turns has-tooltip back on whenever the
/// text under the pointer changes, so it is turned off again each time, and a query that still
/// arrives is answered with nothing.
void onHasTooltip(GObject* view, GParamSpec*, gpointer) {
  if (gtk_widget_get_has_tooltip(GTK_WIDGET(view))) gtk_widget_set_has_tooltip(GTK_WIDGET(view), FALSE);
}

gboolean onQueryTooltip(GtkWidget* view, gint, gint, gboolean, GtkTooltip*, gpointer) {
  g_signal_stop_emission_by_name(view, "query-tooltip");
  return FALSE;
}

void onProcessGone(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  // A crashed page comes back on its own; nothing of the Hub's state lives in it.
  if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) webkit_web_view_load_uri(view, SchemeHandler::start);
}

bool leavesPage(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
    case WEBKIT_CONTEXT_MENU_ACTION_STOP:
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
      return true;
    default:
      return false;
  }
}

/// The page is an application, not a document: its menu keeps the editing entries only.
gboolean onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* l = items; l; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    if (leavesPage(webkit_context_menu_item_get_stock_action(item))) webkit_context_menu_remove(menu, item);
  }
  g_list_free(items);
  bool useful = false;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next)
    if (!webkit_context_menu_item_is_separator(static_cast<WebKitContextMenuItem*>(l->data))) useful = true;
  return useful ? FALSE : TRUE;
}

void onAsyncDone(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
  if (*done) (*done)();
}

}  // namespace

void HubWebView::registerScheme(WebKitWebContext* context, std::shared_ptr<const SchemeHandler> handler) {
  webkit_web_context_register_uri_scheme(context, "hub", serveScheme,
                                         new std::shared_ptr<const SchemeHandler>(std::move(handler)),
                                         forgetScheme);
  // A secure origin of its own, so the page's module scripts and fetches stay same-origin.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "hub");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "hub");
}

HubWebView::HubWebView(WebKitWebContext* context, Receiver receiver, bool automation)
    : receiver_(std::move(receiver)) {
  GRef<WebKitUserContentManager> content(webkit_user_content_manager_new());
  // The page world (no world name), as the page posts with window.webkit.messageHandlers.hub.
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "hub", nullptr);
  g_signal_connect(content.get(), "script-message-with-reply-received::hub", G_CALLBACK(onMessage),
                   &receiver_);

  GtkWidget* widget = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content.get(),
                   "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  g_object_ref_sink(widget);
  view_ = GRef<WebKitWebView>(WEBKIT_WEB_VIEW(widget));
  sink_ = std::make_shared<platform::gtk::WebKitSink>(view_.get());

  WebKitSettings* settings = webkit_web_view_get_settings(view_.get());
  // Pages open web links after awaiting a reply, when the click's gesture has passed; every
  // such window is a navigation that the policy sends to the browser.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
#ifndef QUOR_RELEASE
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif

  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(view_.get(), &clear);

  guard(view_.get());
  g_signal_connect(view_.get(), "button-press-event", G_CALLBACK(onButtonPress), nullptr);
  g_signal_connect(view_.get(), "web-process-terminated", G_CALLBACK(onProcessGone), nullptr);
}

void HubWebView::guard(WebKitWebView* view) {
  gtk_widget_set_has_tooltip(GTK_WIDGET(view), FALSE);
  platform::gtk::connect(view,
                         {
                             {"decide-policy", G_CALLBACK(onDecidePolicy)},
                             {"create", G_CALLBACK(onCreate)},
                             {"load-failed", G_CALLBACK(onLoadFailed)},
                             {"enter-fullscreen", G_CALLBACK(onEnterFullscreen)},
                             {"permission-request", G_CALLBACK(onPermission)},
                             {"context-menu", G_CALLBACK(onContextMenu)},
                             {"notify::has-tooltip", G_CALLBACK(onHasTooltip)},
                             {"query-tooltip", G_CALLBACK(onQueryTooltip)},
                         },
                         nullptr);
}

HubWebView::~HubWebView() {
  if (WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_.get())) {
    g_signal_handlers_disconnect_by_data(content, &receiver_);
    webkit_user_content_manager_unregister_script_message_handler(content, "hub");
  }
}

GtkWidget* HubWebView::widget() const {
  return GTK_WIDGET(view_.get());
}

void HubWebView::load(const std::string& uri) {
  webkit_web_view_load_uri(view_.get(), uri.c_str());
}

void HubWebView::evaluate(const std::string& script) {
  sink_->evaluateScript(script);
}

void HubWebView::callAsync(const std::string& body, std::function<void()> done) {
  callAsync(view_.get(), body, std::move(done));
}

void HubWebView::callAsync(WebKitWebView* view, const std::string& body, std::function<void()> done) {
  webkit_web_view_call_async_javascript_function(view, body.c_str(), static_cast<gssize>(body.size()),
                                                 nullptr, nullptr, nullptr, nullptr, onAsyncDone,
                                                 new std::function<void()>(std::move(done)));
}

void HubWebView::snapshot(WebKitWebView* view, bool transparent, std::function<void(fx::Image)> then) {
  struct Pending {
    platform::gtk::GRef<WebKitWebView> view;
    bool transparent;
    int tries;
    std::function<void(fx::Image)> then;
    static void take(Pending* p) {
      webkit_web_view_get_snapshot(
          p->view.get(), WEBKIT_SNAPSHOT_REGION_VISIBLE,
          p->transparent ? WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND : WEBKIT_SNAPSHOT_OPTIONS_NONE,
          nullptr, taken, p);
    }
    static void taken(GObject* source, GAsyncResult* result, gpointer data) {
      std::unique_ptr<Pending> p(static_cast<Pending*>(data));
      GError* error = nullptr;
      cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
      if (error) g_error_free(error);
      fx::Image image = surface ? fx::Image::adopt(surface) : fx::Image();
      GtkAllocation size;
      gtk_widget_get_allocation(GTK_WIDGET(source), &size);
      const bool fits =
          image && image.width() >= size.width &&
          std::int64_t(image.width()) * size.height == std::int64_t(image.height()) * size.width;
      // Just shown under Wayland, the page is still laid out at a size of its own until the
      // window's first configure: a picture of that would not be of the page as it will show.
      if (image && !fits && p->tries-- > 0) {
        g_timeout_add(
            20,
            [](gpointer again) -> gboolean {
              take(static_cast<Pending*>(again));
              return G_SOURCE_REMOVE;
            },
            p.release());
        return;
      }
      p->then(fits ? std::move(image) : fx::Image());
    }
  };
  Pending::take(new Pending{platform::gtk::GRef<WebKitWebView>::ref(view), transparent, 25, std::move(then)});
}

void HubWebView::editing(const char* command) {
  webkit_web_view_execute_editing_command(view_.get(), command);
}

}  // namespace hub
