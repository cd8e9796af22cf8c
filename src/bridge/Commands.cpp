// The dispatcher and the commands it routes to. Every command body runs on the main thread;
// commands that wait for the network or the disk hand their work to a thread of its own and
// answer on the main thread when it ends.

#include <glib.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "account/API.h"
#include "account/HubError.h"
#include "account/WebSignIn.h"
#include "bridge/Bridge.h"
#include "plugins/Installer.h"
#include "plugins/Scan.h"
#include "shell/Sounds.h"
#include "state/Store.h"
#include "update/SelfUpdate.h"
#include "util/Config.h"
#include "util/Info.h"

namespace hub {
namespace {

namespace fs = std::filesystem;

/// The folder the settings screen names and "openFolder" opens: where Linux hosts look for
/// the plug-ins the Hub installs.
fs::path pluginFolder() {
  return Scan::dir("vst3");
}

using Done = std::function<void(Json result, std::exception_ptr error)>;

/// Positional arguments as the commands read them: a string argument is "" unless it is a
/// string; a typed argument falls back to the command's default unless it has the type.
class Args {
 public:
  explicit Args(const Json& list) : list_(list) {}

  std::string string(std::size_t i) const {
    const Json* v = at(i);
    return v && v->is_string() ? v->get<std::string>() : std::string();
  }
  Json object(std::size_t i) const {
    const Json* v = at(i);
    return v && v->is_object() ? *v : Json::object();
  }
  double number(std::size_t i, double def) const {
    const Json* v = at(i);
    return v && v->is_number() ? v->get<double>() : def;
  }

 private:
  const Json* at(std::size_t i) const { return i < list_.size() ? &list_[i] : nullptr; }
  const Json& list_;
};

/// The threads of work off the main thread, each with a flag set as its work ends; never
/// destroyed, as a thread can outlive the process's other statics.
struct Workers {
  using Thread = std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>;
  std::mutex lock;
  std::vector<Thread> threads;
};

Workers& workers() {
  static auto* w = new Workers;
  return *w;
}

/// Runs blocking work on its own thread; its result or error reaches `done` on the main thread.
void offMain(std::function<Json()> work, Done done) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  auto job = [work = std::move(work), done, ended]() mutable {
    // However the work ends, the thread is then only leaving.
    struct Ends {
      std::atomic<bool>& ended;
      ~Ends() { ended = true; }
    } ends{*ended};
    Json result;
    std::exception_ptr error;
    try {
      result = work();
    } catch (...) {
      error = std::current_exception();
    }
    platform::MainQueue* queue = platform::services().queue;
    if (!queue) return;  // no main thread to answer on: the process is going away
    queue->post([done = std::move(done), result = std::move(result), error]() mutable {
      done(std::move(result), error);
    });
  };
  std::exception_ptr refused;
  {
    Workers& w = workers();
    std::lock_guard hold(w.lock);
    // Threads whose work has ended are joined (at once) as new ones start.
    std::erase_if(w.threads, [](auto& t) {
      if (!*t.second) return false;
      t.first.join();
      return true;
    });
    try {
      w.threads.emplace_back(std::thread(std::move(job)), std::move(ended));
    } catch (...) {
      refused = std::current_exception();
    }
  }
  if (refused) done(nullptr, refused);
}

}  // namespace

void Bridge::finishWork() {
  // Work that is ending may start more.
  for (;;) {
    std::vector<Workers::Thread> threads;
    {
      std::lock_guard hold(workers().lock);
      threads.swap(workers().threads);
    }
    if (threads.empty()) return;
    for (auto& t : threads) t.first.join();
  }
}

namespace {

// Far more than any page stores, far less than would slow every start.
constexpr std::size_t maxSettingsBytes = 1u << 20;

constexpr const char* loginRefused = "macOS didn’t let the Hub change Open at Login: ";

bool loginItemEnabled() {
  platform::LoginItem* item = platform::services().loginItem;
  if (!item) return false;
  try {
    return item->enabled();
  } catch (...) {
    return false;
  }
}

void setLoginItem(bool on) {
  platform::LoginItem* item = platform::services().loginItem;
  try {
    if (!item) throw std::runtime_error("this system has no start-at-login service");
    if (on)
      item->enable();
    else
      item->disable();
  } catch (const std::exception& e) {
    throw HubError(loginRefused + std::string(e.what()), "error");
  }
}

std::string fileUri(const fs::path& dir) {
  std::unique_ptr<gchar, decltype(&g_free)> uri(g_filename_to_uri(dir.c_str(), nullptr, nullptr), &g_free);
  if (!uri)
    throw std::runtime_error("The folder “" + dir.string() + "” has no address the file browser can open.");
  return uri.get();
}

bool isAddressCharacter(unsigned char c) {
  if (c >= 0x80) return false;
  if (g_ascii_isalnum(static_cast<gchar>(c))) return true;
  return std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(static_cast<char>(c)) != std::string_view::npos;
}

// Only secure web addresses leave the Hub. The text must be a well-formed address as written
// (no blanks or other characters that need escaping), and its scheme exactly "https":
// GLib lower-cases schemes, so the test is made on the text itself.
bool isSecureWebAddress(const std::string& text) {
  if (!text.starts_with("https:")) return false;
  for (unsigned char c : text)
    if (!isAddressCharacter(c)) return false;
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  g_uri_unref(uri);
  return true;
}

/// The first product of the library whose "id" is id.
const Json* findProduct(const Json& lib, const std::string& id) {
  const Json* plugins = json::find(lib, "plugins");
  if (!plugins || !json::isArrayOfObjects(*plugins)) return nullptr;
  for (const Json& p : *plugins)
    if (json::optString(p, "id") == id) return &p;
  return nullptr;
}

/// The bundle identifier the catalogue gives the product, so that a plug-in installed under
/// it can be removed again; without the catalogue (offline, signed out) the installer derives
/// the identifier from the id.
std::optional<std::string> catalogueBundleId(const std::string& id) {
  try {
    const auto lib = Bridge::library();
    if (const Json* p = lib ? findProduct(*lib, id) : nullptr) return Installer::bundleIdOf(*p);
  } catch (...) {
  }
  return std::nullopt;
}

Json nullWhenAbsent(std::optional<Json> value) {
  return value ? std::move(*value) : Json(nullptr);
}

}  // namespace

struct Commands {
  using Handler = void (*)(Bridge&, const Args&, Done);

  // Account

  static void library(Bridge&, const Args&, Done done) {
    offMain([] { return nullWhenAbsent(Bridge::library()); }, std::move(done));
  }
  static void login(Bridge&, const Args& a, Done done) {
    offMain(
        [email = a.string(0), password = a.string(1)] { return nullWhenAbsent(API::login(email, password)); },
        std::move(done));
  }
  static void mfa(Bridge&, const Args& a, Done done) {
    offMain(
        [ticket = a.string(0), code = a.string(1)] {
          API::mfa(ticket, code);
          return Json(nullptr);
        },
        std::move(done));
  }
  static void signup(Bridge&, const Args& a, Done done) {
    offMain(
        [name = a.string(0), email = a.string(1), password = a.string(2)] {
          API::signup(name, email, password);
          return Json(nullptr);
        },
        std::move(done));
  }
  static void logout(Bridge&, const Args&, Done done) {
    offMain(
        [] {
          API::logout();
          return Json(nullptr);
        },
        std::move(done));
  }
  static Json webSignIn(Bridge&, const Args& a) {
    WebSignIn::start(a.string(0));
    return nullptr;
  }

  // Shell

  static Json status(Bridge& b, const Args& a) {
    if (b.onStatus) b.onStatus(a.object(0));
    return nullptr;
  }
  static Json window(Bridge& b, const Args& a) {
    if (b.onWindow) b.onWindow(a.string(0));
    return nullptr;
  }
  static Json hover(Bridge&, const Args&) {
    Sounds::hover();
    return nullptr;
  }
  static Json splash(Bridge& b, const Args& a) {
    if (b.onSplash) b.onSplash(a.string(0), a.string(1), a.number(2, 0));
    return nullptr;
  }
  static Json ready(Bridge& b, const Args&) {
    if (b.onReady) b.onReady();
    return nullptr;
  }
  static void veil(Bridge& b, const Args& a, Done done) {
    if (!b.onVeil) {
      done(false, nullptr);
      return;
    }
    // The page's promise resolves once, whatever the shell does with the callback.
    auto answered = std::make_shared<bool>(false);
    try {
      b.onVeil(a.string(0), [done, answered](bool shown) {
        if (*answered) return;
        *answered = true;
        done(shown, nullptr);
      });
    } catch (...) {
      if (*answered) return;
      *answered = true;
      done(nullptr, std::current_exception());
    }
  }

  // Settings

  static Json settings(Bridge&, const Args&) {
    Json s = Store::settings();
    if (!s.is_object()) s = Json::object();
    s["root"] = pluginFolder().string();
    s["version"] = json::string(Info::dictionary(), "CFBundleShortVersionString", "dev");
    const auto& base = API::base();
    s["backend"] = base ? *base : std::string("local");
    // Local mode has no account until someone makes one: the page offers the demo account.
    if (!base)
      s["demo"] = {
          {"name", "Demo User"}, {"email", Config::demoEmail()}, {"password", Config::demoPassword()}};
    if (!s.contains("openAtLogin")) s["openAtLogin"] = loginItemEnabled();
    return s;
  }
  static Json setSettings(Bridge& b, const Args& a) {
    const Json patch = a.object(0);
    // Settings are read at every start: a patch that would make the file unreadable, or huge
    // once pretty-printed (indentation grows with depth), is no settings change.
    Json merged = Store::settings();
    for (auto& [key, value] : patch.items()) merged[key] = value;
    if (json::depth(merged) > json::maxDepth || json::prettySize(merged) > maxSettingsBytes) throw BadCall();
    // The login item goes first: when the system refuses, nothing of the patch is stored.
    if (auto on = json::optBool(patch, "openAtLogin")) setLoginItem(*on);
    merged = Store::setSettings(patch);
    if (auto sounds = json::optBool(patch, "sounds")) Sounds::setOn(*sounds);
    if (b.onSettings) b.onSettings(merged);
    return merged;
  }

  // Desktop services

  static Json openFolder(Bridge&, const Args&) {
    const fs::path dir = pluginFolder();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
      throw std::runtime_error("Couldn’t create the folder “" + dir.string() + "”: " + ec.message() + ".");
    const std::string uri = fileUri(dir);
    if (platform::Workspace* w = platform::services().workspace) w->open(uri);
    return nullptr;
  }
  static Json copy(Bridge&, const Args& a) {
    if (platform::Pasteboard* p = platform::services().pasteboard) p->setText(a.string(0));
    return nullptr;
  }
  static Json openWeb(Bridge&, const Args& a) {
    const std::string address = a.string(0);
    if (isSecureWebAddress(address))
      if (platform::Workspace* w = platform::services().workspace) w->open(address);
    return nullptr;
  }

  // Plug-ins and updates

  static void uninstall(Bridge&, const Args& a, Done done) {
    offMain([id = a.string(0)] { return Json(Installer::uninstall(id, catalogueBundleId(id))); },
            std::move(done));
  }
  static void hubUpdate(Bridge&, const Args&, Done done) {
    offMain([] { return nullWhenAbsent(API::hubUpdate()); }, std::move(done));
  }
  static void hubInstall(Bridge& b, const Args&, Done done) {
    offMain(
        [weak = b.weak_from_this()] {
          auto record = API::hubUpdate();
          if (!record) throw HubError("The Hub is up to date", "current");
          SelfUpdate::run(*record, [weak](const std::string& phase, int pct) {
            if (auto bridge = weak.lock()) bridge->emit("hubProgress", {{"phase", phase}, {"pct", pct}});
          });
          return Json(nullptr);
        },
        std::move(done));
  }
  static void install(Bridge& b, const Args& a, Done done) {
    offMain(
        [weak = b.weak_from_this(), id = a.string(0), choice = a.object(1)] {
          const auto lib = Bridge::library();
          const Json* found = lib ? findProduct(*lib, id) : nullptr;
          if (!found) throw HubError("Unknown plugin", "error");
          Installer::install(*found, choice, [weak, id](int pct) {
            if (auto bridge = weak.lock()) bridge->emit("progress", {{"id", id}, {"pct", pct}});
          });
          return Json(nullptr);
        },
        std::move(done));
  }

  /// A command that answers before it returns.
  template <Json (*fn)(Bridge&, const Args&)>
  static void now(Bridge& b, const Args& a, Done done) {
    Json result;
    try {
      result = fn(b, a);
    } catch (...) {
      done(nullptr, std::current_exception());
      return;
    }
    done(std::move(result), nullptr);
  }

  /// Compared in this order, exactly and case-sensitively; the first match wins.
  static constexpr std::array<std::pair<std::string_view, Handler>, 21> table{{
      {"library", library},
      {"login", login},
      {"mfa", mfa},
      {"signup", signup},
      {"logout", logout},
      {"webSignIn", now<webSignIn>},
      {"status", now<status>},
      {"window", now<window>},
      {"settings", now<settings>},
      {"setSettings", now<setSettings>},
      {"hover", now<hover>},
      {"splash", now<splash>},
      {"ready", now<ready>},
      {"veil", veil},
      {"openFolder", now<openFolder>},
      {"copy", now<copy>},
      {"openWeb", now<openWeb>},
      {"uninstall", uninstall},
      {"hubUpdate", hubUpdate},
      {"hubInstall", hubInstall},
      {"install", install},
  }};
};

void Bridge::call(const std::string& fn, const Json& args,
                  std::function<void(Json, std::exception_ptr)> done) {
  for (const auto& [name, handler] : Commands::table) {
    if (name != fn) continue;
    handler(*this, Args(args), std::move(done));
    return;
  }
  done(nullptr, std::make_exception_ptr(HubError("Unknown call " + fn, "error")));
}

}  // namespace hub
