#include "shell/gtk/AppDelegate.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "account/WebSignIn.h"
#include "bridge/Bridge.h"
#include "bridge/SchemeHandler.h"
#include "effects/AnimationClock.h"
#include "effects/Motion.h"
#include "platform/gtk/Gtk.h"
#include "shell/StatusMenu.h"
#include "shell/gtk/AppMenu.h"
#include "shell/gtk/HubWebView.h"
#include "shell/gtk/HubWindow.h"
#include "shell/gtk/Slowdown.h"
#include "shell/gtk/SplashWindow.h"
#include "shell/gtk/StatusBar.h"
#include "shell/gtk/WindowEffects.h"
#include "state/Paths.h"
#include "state/Store.h"
#include "util/Config.h"
#include "util/Info.h"

namespace hub {

namespace {

constexpr const char* applicationId = "com.quordsp.hub";
constexpr const char* showAction = "show-window";
constexpr const char* updatesNotice = "updates";

std::string executablePath() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("quordsp-hub") : exe.string();
}

bool hasArg(int argc, char** argv, const char* arg) {
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == arg) return true;
  return false;
}

bool hasGpu() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
    if (entry.path().filename().string().rfind("renderD", 0) == 0) return true;
  return std::filesystem::exists("/dev/nvidia0", ec);
}

// Without a GPU, Mesa runs GL on the processor (llvmpipe): the page's first frame then waits
// for shaders to be compiled and every layer takes a GL texture in memory. WebKit's own CPU
// painting draws the same page sooner and in less memory. A choice made in the environment stands.
void paintOnCpuWithoutGpu() {
  if (std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING") || hasGpu()) return;
  ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
}

std::string versionText() {
  const std::string version = json::string(Info::dictionary(), "CFBundleShortVersionString", "dev");
  const std::string build = json::string(Info::dictionary(), "CFBundleVersion", "0");
  return version + " (" + build + ")";
}

}  // namespace

/// GApplication's signals, routed to the delegate.
struct AppSignals {
  static gint localOptions(GApplication* app, GVariantDict* options, AppDelegate*) {
    if (!g_variant_dict_contains(options, "background")) return -1;
    // A background start while the Hub already runs (log-in with a Hub already open) has
    // nothing to do: it must not bring the window up.
    GError* error = nullptr;
    if (!g_application_register(app, nullptr, &error)) {
      g_error_free(error);
      return -1;
    }
    return g_application_get_is_remote(app) ? 0 : -1;
  }
  static void startup(GApplication*, AppDelegate* self) { self->launch(); }
  static void activate(GApplication*, AppDelegate* self) { self->activated(); }
  static void open(GApplication*, GFile** files, gint count, const gchar*, AppDelegate* self) {
    std::vector<std::string> uris;
    for (gint i = 0; i < count; ++i) {
      gchar* uri = g_file_get_uri(files[i]);
      if (uri) uris.emplace_back(uri);
      g_free(uri);
    }
    self->opened(uris);
  }
  static void shutdown(GApplication*, AppDelegate* self) { self->shutdown(); }
  static void showWindow(GSimpleAction*, GVariant*, AppDelegate* self) {
    if (self->lifecycle_) self->lifecycle_->bringUp();
  }
  static GtkWidget* automationView(WebKitAutomationSession*, AppDelegate* self) {
    return self->web_ ? GTK_WIDGET(self->web_->view()) : nullptr;
  }
  static void automationStarted(WebKitWebContext*, WebKitAutomationSession* session, AppDelegate* self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "QuorDSP Hub");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(automationView), self);
  }
};

int AppDelegate::main(int argc, char** argv) {
  const bool background = Lifecycle::backgroundArg(std::vector<std::string>(argv, argv + argc));
#ifdef QUOR_RELEASE
  // Nobody attaches an inspector or a driver to a released Hub's page.
  ::unsetenv("WEBKIT_INSPECTOR_SERVER");
  ::unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  const bool automation = false;
#else
  const bool automation = hasArg(argc, argv, "--automation");
#endif
  paintOnCpuWithoutGpu();
  g_set_prgname("quordsp-hub");
  g_set_application_name("QuorDSP Hub");
  // GStreamer is set up by the first hover sound, not here: a start that never plays one
  // never pays for loading its plug-in registry.

  static platform::Services services = platform::gtk::desktopServices(executablePath());
  platform::install(services);

  AppDelegate delegate(background, automation);
  return delegate.run(argc, argv);
}

AppDelegate::AppDelegate(bool background, bool automation)
    : background_(background), automation_(automation) {}

AppDelegate::~AppDelegate() {
  shutdown();
}

int AppDelegate::run(int argc, char** argv) {
  app_ = gtk_application_new(applicationId, G_APPLICATION_HANDLES_OPEN);
  g_application_add_main_option(G_APPLICATION(app_), "background", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE,
                                "Start in the system tray, without the window", nullptr);
#ifndef QUOR_RELEASE
  g_application_add_main_option(G_APPLICATION(app_), "automation", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE,
                                "Let WebDriver drive the page (developer builds)", nullptr);
#endif
  g_signal_connect(app_, "handle-local-options", G_CALLBACK(AppSignals::localOptions), this);
  g_signal_connect(app_, "startup", G_CALLBACK(AppSignals::startup), this);
  g_signal_connect(app_, "activate", G_CALLBACK(AppSignals::activate), this);
  g_signal_connect(app_, "open", G_CALLBACK(AppSignals::open), this);
  g_signal_connect(app_, "shutdown", G_CALLBACK(AppSignals::shutdown), this);
  const int status = g_application_run(G_APPLICATION(app_), argc, argv);
  shutdown();
  g_object_unref(app_);
  app_ = nullptr;
  return status;
}

void AppDelegate::launch() {
  // The windows' class is the application id, as the desktop entry's StartupWMClass says, so
  // docks put them under the entry's icon. GTK's start sets its own, so this comes after it.
  gdk_set_program_class(applicationId);
#ifdef GDK_WINDOWING_WAYLAND
  // A Wayland window's app id is the program name, not the class: there it is the id too. X11
  // keeps the command's name as the instance part of WM_CLASS.
  if (GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default())) g_set_prgname(applicationId);
#endif
  // The icons live beside the executable (<prefix>/share/icons), wherever the Hub is installed.
  const std::filesystem::path icons =
      std::filesystem::path(executablePath()).parent_path() / ".." / "share" / "icons";
  gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), icons.lexically_normal().c_str());
  gtk_window_set_default_icon_name("quordsp-hub");
  // What a killed Hub left behind goes, off the main thread: a working folder may be large.
  std::thread(&Bridge::sweepLeftovers).detach();
  // The Hub lives on in the tray with its window closed.
  g_application_hold(G_APPLICATION(app_));
  // What a click on the Hub's desktop notification does.
  GSimpleAction* show = g_simple_action_new(showAction, nullptr);
  g_signal_connect(show, "activate", G_CALLBACK(AppSignals::showWindow), this);
  g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(show));
  g_object_unref(show);

  AppMenu::install(app_, {
                             [this] { about(); },
                             [this] { miniaturize(); },
                             [this] { terminate(); },
                             [this] { lifecycle_->windowAction("min"); },
                             [this] { lifecycle_->performClose(); },
                             [this](const char* command) { web_->editing(command); },
                         });

  bridge_ = Bridge::create();

  WebKitWebContext* context = webkit_web_context_get_default();
  // One page that never navigates: no back-forward cache, no memory cache kept for later pages.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  scheme_ = std::make_shared<const SchemeHandler>(Paths::ui(), platform::gtk::mimeForExtension,
                                                  platform::gtk::renderSymbol);
  HubWebView::registerScheme(context, scheme_);
  if (automation_) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(AppSignals::automationStarted), this);
  }

  std::weak_ptr<Bridge> bridge = bridge_;
  web_ = std::make_unique<HubWebView>(
      context,
      [bridge](const Json& body, HubWebView::Reply reply) {
        if (auto b = bridge.lock())
          b->receive(body, std::move(reply));
        else
          reply(Json{{"ok", false}, {"error", "Bad call"}});
      },
      automation_);

  window_ = std::make_unique<HubWindow>(app_, web_->widget());
  slowdown_ = std::make_unique<Slowdown>(*platform::services().queue);
  effects_ = std::make_unique<WindowEffects>(*window_, web_->view(), slowdown_->queue());
  if (!window_->restoreFrame()) window_->centre();

  platform::Services& services = platform::services();
  lifecycle_ = Lifecycle::create(*this, *services.queue, *services.clock, background_);
  lifecycle_->emit = [bridge](const std::string& name, const Json& data) {
    if (auto b = bridge.lock()) b->emit(name, data);
  };
  lifecycle_->finishSignIn = [](const std::string& url) { return WebSignIn::finish(url); };

  window_->onClose = [this] { lifecycle_->performClose(); };
  window_->onFocus = [bridge](bool key) {
    if (auto b = bridge.lock()) b->emit("focus", key);
  };
  window_->onFullscreen = [bridge](bool full) {
    if (auto b = bridge.lock()) b->emit("fullscreen", full);
  };

  bridge_->web = web_->sink();
  bridge_->onWindow = [this](const std::string& command) { lifecycle_->windowAction(command); };
  status_ = std::make_unique<StatusBar>([this] { lifecycle_->bringUp(); },
                                        [this, bridge](const std::string& action) {
                                          if (action == "check") notice_.checkChosen();
                                          if (auto b = bridge.lock()) b->emit("menu", action);
                                        },
                                        [this] { terminate(); });
  bridge_->onStatus = [this](const Json& status) {
    const StatusMenu::State state = StatusMenu::stateFrom(status);
    status_->update(state);
    if (auto text = notice_.status(state, windowVisible())) notify(*text);
  };
  bridge_->onReady = [this] { lifecycle_->ready(); };
  bridge_->onVeil = [this](const std::string& mode, std::function<void(bool)> done) {
    if (effects_)
      effects_->veil(mode, std::move(done));
    else
      done(false);
  };
  bridge_->onSplash = [this](const std::string& a, const std::string& b, double n) {
    lifecycle_->splashStep(a, b, n);
  };
  bridge_->onSettings = [this](const Json& settings) { lifecycle_->settingsChanged(settings); };

  status_->setVisible(Lifecycle::menuBarVisible(Store::settings()));
  web_->load(SchemeHandler::start);
  lifecycle_->launched();
}

void AppDelegate::activated() {
  if (!lifecycle_) return;
  if (firstActivation_) {
    firstActivation_ = false;
    lifecycle_->becameActive();
    return;
  }
  if (!lifecycle_->becameActive()) lifecycle_->reopen();
}

void AppDelegate::opened(const std::vector<std::string>& uris) {
  if (!lifecycle_) return;
  firstActivation_ = false;
  lifecycle_->open(uris);
}

void AppDelegate::about() {
  GtkWindow* parent =
      window_ && gtk_widget_get_visible(GTK_WIDGET(window_->window())) ? window_->window() : nullptr;
  const std::string version = versionText();
  gtk_show_about_dialog(parent, "program-name", "QuorDSP Hub", "version", version.c_str(), "logo-icon-name",
                        "quordsp-hub", "comments", "Sign in, install and update QuorDSP’s audio plug-ins.",
                        "website", Config::site().c_str(), nullptr);
}

void AppDelegate::shutdown() {
  if (bridge_) {
    bridge_->onWindow = nullptr;
    bridge_->onStatus = nullptr;
    bridge_->onReady = nullptr;
    bridge_->onVeil = nullptr;
    bridge_->onSplash = nullptr;
    bridge_->onSettings = nullptr;
  }
  splash_.reset();
  status_.reset();
  if (holderTick_ && window_) gtk_widget_remove_tick_callback(GTK_WIDGET(window_->window()), holderTick_);
  holderTick_ = 0;
  effects_.reset();
  window_.reset();
  web_.reset();
  lifecycle_.reset();
}

void AppDelegate::setPolicy(Policy policy) {
  if (!window_) return;
  const gboolean accessory = policy == Policy::accessory;
  gtk_window_set_skip_taskbar_hint(window_->window(), accessory);
  gtk_window_set_skip_pager_hint(window_->window(), accessory);
}

bool AppDelegate::windowVisible() {
  return window_ && window_->visible();
}

void AppDelegate::prepareWindow() {
  if (window_ && !gtk_widget_get_visible(GTK_WIDGET(window_->window()))) window_->centre();
}

void AppDelegate::notify(const UpdateNotice::Text& text) {
  GNotification* notice = g_notification_new(text.title.c_str());
  g_notification_set_body(notice, text.body.c_str());
  GIcon* icon = g_themed_icon_new("quordsp-hub");
  g_notification_set_icon(notice, icon);
  g_object_unref(icon);
  g_notification_set_default_action(notice, (std::string("app.") + showAction).c_str());
  g_application_send_notification(G_APPLICATION(app_), updatesNotice, notice);
  g_object_unref(notice);
}

void AppDelegate::showWindow() {
  if (!window_) return;
  // The window shows what the notification said; it need not stay on the desktop.
  g_application_withdraw_notification(G_APPLICATION(app_), updatesNotice);
  // Brought up in the middle of the hand-over, the entrance still shows the page.
  if (!entering_) gtk_widget_set_opacity(GTK_WIDGET(window_->window()), 1);
  window_->show();
}

void AppDelegate::hideWindow() {
  if (window_) window_->hide();
}

void AppDelegate::miniaturize() {
  if (window_) window_->miniaturize();
}

void AppDelegate::evaluate(const std::string& script) {
  if (web_) web_->evaluate(script);
}

void AppDelegate::callAsync(const std::string& body, std::function<void()> done) {
  if (web_)
    web_->callAsync(body, std::move(done));
  else if (done)
    done();
}

void AppDelegate::setStatusVisible(bool visible) {
  if (status_) status_->setVisible(visible);
}

bool AppDelegate::statusVisible() {
  return status_ && status_->visible();
}

void AppDelegate::terminate() {
  if (window_ && gtk_widget_get_visible(GTK_WIDGET(window_->window()))) window_->saveFrame();
  if (app_) g_application_quit(G_APPLICATION(app_));
}

void AppDelegate::enterWindow(std::function<void()> done) {
  if (!window_ || !web_) {
    if (done) done();
    return;
  }
  entering_ = true;
  std::weak_ptr<char> alive = alive_;
  auto finish = [this, alive, done = std::move(done)] {
    if (alive.expired()) return;
    entering_ = false;
    holder_->setOpacity(1);
    if (window_) gtk_widget_set_opacity(GTK_WIDGET(window_->window()), 1);
    if (done) done();
  };
  if (!effects_) {
    holder_->setOpacity(0);
    gtk_widget_set_opacity(GTK_WIDGET(window_->window()), 0);
    window_->show();
    fadeInPage(std::move(finish));
    return;
  }
  // Up and opaque at once, but showing nothing of the page until its picture comes: the
  // entrance plays out of that picture, and the live page appears only once it is sharp.
  effects_->hidePage(true);
  effects_->shadow().setAlpha(0);
  gtk_widget_set_opacity(GTK_WIDGET(window_->window()), 1);
  window_->show();
  effects_->entrance(Lifecycle::entrance, [this, alive, finish = std::move(finish)](bool entered) mutable {
    if (alive.expired()) return;
    if (entered) return finish();
    // No picture: the page itself fades in, and its shadow with it.
    effects_->hidePage(false);
    effects_->shadow().setAlpha(1);
    holder_->setOpacity(0);
    if (window_) gtk_widget_set_opacity(GTK_WIDGET(window_->window()), 0);
    fadeInPage(std::move(finish));
  });
}

void AppDelegate::fadeInPage(std::function<void()> done) {
  fadeDone_ = std::move(done);
  fadeWaiting_ = true;
  if (holderTick_) return;
  holderTick_ = gtk_widget_add_tick_callback(
      GTK_WIDGET(window_->window()),
      [](GtkWidget* widget, GdkFrameClock*, gpointer data) -> gboolean {
        auto* self = static_cast<AppDelegate*>(data);
        if (self->fadeWaiting_) {
          // From the window's first frame, so that the start of the curve shows.
          self->fadeWaiting_ = false;
          // A live page cannot be scaled or blurred: of the layer entrance only the opacity
          // reaches it, as the window's, which the compositor applies to the page and its
          // shadow alike.
          Motion::run(self->holder_, double(gtk_widget_get_scale_factor(widget)), {0.f, 1.f}, {0.94, 1},
                      std::pair{10.0, 0.0}, Lifecycle::entrance, Motion::out(), 0,
                      std::move(self->fadeDone_));
        }
        fx::tick();
        gtk_widget_set_opacity(widget, self->holder_->presentation().opacity);
        if (self->holder_->animation("motion")) return G_SOURCE_CONTINUE;
        self->holderTick_ = 0;
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void AppDelegate::openSplash() {
  // A context of its own, so nothing the splash's page does reaches the main page's process.
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  HubWebView::registerScheme(context, scheme_);
  splash_ = std::make_unique<SplashWindow>(app_, context, [this] {
    if (lifecycle_) lifecycle_->splashLoaded();
  });
  g_object_unref(context);
}

void AppDelegate::evaluateSplash(const std::string& script) {
  if (splash_) splash_->evaluate(script);
}

void AppDelegate::callAsyncSplash(const std::string& body, std::function<void()> done) {
  if (splash_)
    splash_->callAsync(body, std::move(done));
  else if (done)
    done();
}

void AppDelegate::presentSplash(std::function<void()> onScreen) {
  if (splash_)
    splash_->present(std::move(onScreen));
  else if (onScreen)
    onScreen();
}

void AppDelegate::enterSplash(std::function<void()> entered) {
  if (splash_)
    splash_->enter(std::move(entered));
  else if (entered)
    entered();
}

void AppDelegate::exitSplash(std::function<void()> done) {
  if (splash_)
    splash_->exit(std::move(done));
  else if (done)
    done();
}

void AppDelegate::closeSplash() {
  if (!splash_) return;
  // Gone from the screen now; destroyed once the callback that got here has returned.
  SplashWindow* splash = splash_.release();
  splash->hide();
  platform::services().queue->post([splash] { delete splash; });
}

}  // namespace hub
