// Round trips from a page: 1,000 "settings" posts, each awaited, through the Hub's own web
// view, bridge and commands, beside the same posts to a bare WebKitGTK reply handler that
// answers with the same JSON. Both pages are the same small file; the Hub's is served by its
// own scheme handler. The time is taken in the page. Prints "hub_ms=… ref_ms=…", the best of
// several runs each, alternating.
//
//   BridgePageBench [RUNS]

#include <gtk/gtk.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "bridge/Bridge.h"
#include "bridge/SchemeHandler.h"
#include "platform/gtk/Gtk.h"
#include "shell/gtk/HubWebView.h"

namespace {

namespace fs = std::filesystem;
using hub::Json;

constexpr int calls = 1000;

const char* const page = "<!doctype html><html><head><meta charset=\"utf-8\"><title>bench</title></head>"
                         "<body style=\"background:#eee\"><p>Round trips</p></body></html>";

// WebKit runs this text as the body of an async function, so await and return may stand at its top
// level. Each post waits for its reply, so only one is under way at a time and the sum is 1,000
// full round trips.
const std::string loop = "const t0 = performance.now();"
                         "for (let i = 0; i < " +
                         std::to_string(calls) +
                         "; ++i) {"
                         "  const r = await window.webkit.messageHandlers.hub.postMessage({fn: 'settings'});"
                         "  if (!r || r.ok !== true) throw new Error('no settings reply');"
                         "}"
                         "return performance.now() - t0;";

// Carries one asynchronous result back to the code that runs the loop. It lives on the caller's
// stack, so the callback must have run before the caller returns.
struct Wait {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  double ms = -1;
  std::string error;
  ~Wait() { g_main_loop_unref(loop); }
};

// The signal comes at several stages of a load and only the last one ends the wait. A load that
// failed also reaches this stage.
void onLoaded(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) g_main_loop_quit(static_cast<Wait*>(data)->loop);
}

void waitForLoad(WebKitWebView* view, const std::string& uri) {
  Wait wait;
  // Connected before the load begins so that its end cannot be missed, and disconnected afterwards
  // because the handler points at the local Wait.
  const gulong id = g_signal_connect(view, "load-changed", G_CALLBACK(onLoaded), &wait);
  webkit_web_view_load_uri(view, uri.c_str());
  g_main_loop_run(wait.loop);
  g_signal_handler_disconnect(view, id);
}

// Either an error or a value arrives. The message is copied before the error is freed, and the
// loop is quit in both cases, since roundTrips would otherwise wait for ever.
void onLoopDone(GObject* source, GAsyncResult* result, gpointer data) {
  auto* wait = static_cast<Wait*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (error) {
    wait->error = error->message;
    g_error_free(error);
  } else if (value) {
    wait->ms = jsc_value_to_double(value);
  }
  if (value) g_object_unref(value);
  g_main_loop_quit(wait->loop);
}

double roundTrips(WebKitWebView* view) {
  Wait wait;
  // The null world name runs the script in the page's own world, where the bare handler is
  // registered as well.
  webkit_web_view_call_async_javascript_function(view, loop.c_str(), static_cast<gssize>(loop.size()), nullptr,
                                                 nullptr, nullptr, nullptr, onLoopDone, &wait);
  g_main_loop_run(wait.loop);
  if (!wait.error.empty()) throw std::runtime_error(wait.error);
  return wait.ms;
}

// Both views are shown in windows of the same size, so neither is measured hidden or with more to
// lay out.
GtkWidget* windowWith(GtkWidget* view) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  return window;
}

// The text is parsed anew for each message, so building the reply value is part of the reference
// time. TRUE tells WebKit that the message has been handled.
gboolean bareReply(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  const auto* text = static_cast<const std::string*>(data);
  JSCValue* answer = jsc_value_new_from_json(jsc_value_get_context(value), text->c_str());
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  // Without an argument there are 5 runs. Text that is no number reads as 0 and is raised to 1, so
  // the best times below are always replaced by measured ones.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

  std::string tmpl = (fs::temp_directory_path() / "quor-bridge-page-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path root = tmpl;
  // A fresh data folder: settings are the defaults, read from disk on every call as always.
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "home/.local/share").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "home/.config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root / "home/.cache").c_str(), 1);
  ::setenv("QUOR_API", "local", 1);
  fs::create_directories(root / "home");
  fs::create_directories(root / "ui");
  // The temporary stream closes at the end of the statement, so the page is fully on disk before a
  // view loads it.
  std::ofstream(root / "ui/index.html") << page;

  // Follows the environment changes above, because GLib keeps the user folders it finds on first
  // use.
  gtk_init(&argc, &argv);
  static hub::platform::Services services =
      hub::platform::gtk::desktopServices(fs::read_symlink("/proc/self/exe").string());
  hub::platform::install(services);

  int status = 0;
  try {
    std::shared_ptr<hub::Bridge> bridge = hub::Bridge::create();
    WebKitWebContext* context = webkit_web_context_get_default();
    hub::HubWebView::registerScheme(context, std::make_shared<const hub::SchemeHandler>(
                                                 root / "ui", hub::platform::gtk::mimeForExtension,
                                                 hub::platform::gtk::renderSymbol));
    // Messages from the page go into the bridge through this function, and the bridge's own way to
    // the page is the sink set just below.
    hub::HubWebView web(
        context, [bridge](const Json& body, hub::HubWebView::Reply reply) { bridge->receive(body, std::move(reply)); },
        false);
    bridge->web = web.sink();

    // The bare handler answers with what the Hub answers.
    std::string answer;
    bridge->receive(Json{{"fn", "settings"}}, [&answer](Json reply) { answer = reply.dump(); });
    // The reply is captured by reference into a local. Dumped JSON is never empty text, so an
    // empty answer means that the reply was not called before receive returned.
    if (answer.empty()) throw std::runtime_error("the settings command did not answer at once");

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The name must match both the signal's detail below and messageHandlers.hub in the script.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "hub", nullptr);
    // The handler keeps a pointer to answer, so the string must stay unchanged while the bare page
    // can post.
    g_signal_connect(content, "script-message-with-reply-received::hub", G_CALLBACK(bareReply), &answer);
    // The content manager can only be given when the view is constructed, hence the property here.
    GtkWidget* bare = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));

    GtkWidget* hubWindow = windowWith(web.widget());
    GtkWidget* bareWindow = windowWith(bare);
    waitForLoad(web.view(), "hub://app/index.html");
    gchar* fileUri = g_filename_to_uri((root / "ui/index.html").c_str(), nullptr, nullptr);
    waitForLoad(WEBKIT_WEB_VIEW(bare), fileUri);
    g_free(fileUri);

    // One warm-up each, then the best of the runs.
    roundTrips(web.view());
    roundTrips(WEBKIT_WEB_VIEW(bare));
    double hubBest = 1e300, refBest = 1e300;
    // Alternating which goes first, so neither always runs on the heels of the other.
    for (int r = 0; r < runs; ++r) {
      // Round 0 runs the Hub and then the bare view, round 1 the bare view and then the Hub, and
      // so on; each is measured once per round.
      if (r % 2) refBest = std::min(refBest, roundTrips(WEBKIT_WEB_VIEW(bare)));
      hubBest = std::min(hubBest, roundTrips(web.view()));
      if (!(r % 2)) refBest = std::min(refBest, roundTrips(WEBKIT_WEB_VIEW(bare)));
    }
    // The times are for all the calls together: hub_ms=250.00 would be 0.25 ms for each of the
    // 1,000 round trips.
    std::printf("hub_ms=%.2f ref_ms=%.2f calls=%d\n", hubBest, refBest, calls);
    gtk_widget_destroy(bareWindow);
    gtk_widget_destroy(hubWindow);
    g_object_unref(content);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "BridgePageBench: %s\n", e.what());
    status = 1;
  }
  std::error_code ec;
  // Reached after success and after an exception alike; a failure to remove is ignored and leaves
  // the status as it was.
  fs::remove_all(root, ec);
  return status;
}
