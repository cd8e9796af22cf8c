// The tray item as a desktop's panel sees it: the test plays the panel's StatusNotifierWatcher
// on the session bus, reads the item and its menu over D-Bus and clicks its entries; it also
// plays the desktop's notification server, to see and click what the Hub posts.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "support/Desktop.h"
#include "support/TestEnv.h"

namespace hub {
namespace {

using namespace std::chrono_literals;

// GDBus checks incoming calls against this description before the handler in Watcher runs, so the
// handler may unpack the single string of RegisterStatusNotifierItem without looking at its type
// first.
constexpr const char* watcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

/// A panel's watcher: records the item that registers.
struct Watcher {
  // The process's shared session bus connection: Notifications gets the same one while this is
  // alive, so the destructor drops a reference and does not close it.
  GDBusConnection* bus = nullptr;
  // The unique bus name and the object path of the item that registered last. Both stay empty
  // until one registers, which is what Tray::SetUp waits for.
  std::string sender, path;
  guint object = 0, name = 0;
  // Set by the name callback, which runs only while the main context is iterated; still false
  // after the constructor if the name was not won within its 10 seconds.
  bool owned = false;

  // Exports the object first and asks for the name second, so that whoever sees the name appear
  // finds the object behind it. GDBus keeps `this` as callback data, so a Watcher must stay at its
  // address for its whole life.
  Watcher() {
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(watcherXml, nullptr);
    // The handlers are plain C function pointers, so these lambdas capture nothing and get their
    // Watcher back through the data pointer.
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar* from, const gchar*, const gchar*, const gchar* method,
           GVariant* params, GDBusMethodInvocation* call, gpointer data) {
          auto* self = static_cast<Watcher*>(data);
          // The argument may be an object path or a bus name. "/org/example/Item" is taken as the
          // path; "org.example.Item" does not start with a slash, so the path becomes
          // "/StatusNotifierItem". Either way later calls go to the sender's unique name.
          if (std::string(method) == "RegisterStatusNotifierItem") {
            const gchar* service = nullptr;
            g_variant_get(params, "(&s)", &service);
            self->sender = from;
            self->path = service && service[0] == '/' ? service : "/StatusNotifierItem";
          }
          // Both methods return nothing, yet the call must be answered exactly once: without a
          // reply the caller would wait until its own timeout.
          g_dbus_method_invocation_return_value(call, nullptr);
        },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
           gpointer) -> GVariant* {
          const std::string p = property;
          if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
          if (p == "ProtocolVersion") return g_variant_new_int32(0);
          // What remains is RegisteredStatusNotifierItems, which reads as an empty list even after
          // an item has registered; the tests use `sender` and `path` instead.
          return g_variant_new_strv(nullptr, 0);
        },
        nullptr,
        {}};
    // The registration takes its own reference to the interface description, which is why the
    // parsed node can be released right after it.
    object = g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                               this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    name = g_bus_own_name_on_connection(
        bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer data) { static_cast<Watcher*>(data)->owned = true; },
        nullptr, this, nullptr);
    pump([this] { return owned; }, 10s);
  }
  // Undoes the constructor with the connection last, since both ids mean something only on that
  // connection. Once the name and the object are gone, no new call is led to this Watcher.
  ~Watcher() {
    g_bus_unown_name(name);
    g_dbus_connection_unregister_object(bus, object);
    g_object_unref(bus);
  }

  /// Waits while serving the bus.
  static bool pump(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
    // The fake services answer from this thread's main context, so a wait that did not iterate it
    // would leave the Hub's calls to them unanswered. Each round first handles what has arrived
    // and then asks `ready`, which may itself make blocking calls to the Hub.
    return test::waitFor(
        [&] {
          // FALSE keeps an iteration from blocking: the loop ends as soon as nothing is pending,
          // and the timeout stays in the hands of waitFor.
          while (g_main_context_iteration(nullptr, FALSE)) {
          }
          return ready();
        },
        timeout, 20ms);
  }

  // Blocks for at most 5 seconds and does not serve the bus meanwhile. The result is null on any
  // error, whose details are dropped; otherwise the caller owns the reply and must unref it. A
  // floating `args` is consumed.
  GVariant* call(const std::string& at, const char* iface, const char* method, GVariant* args) {
    GVariant* reply = g_dbus_connection_call_sync(bus, sender.c_str(), at.c_str(), iface, method, args,
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    return reply;
  }

  // Reads the property afresh from the item. A failed call and a value of another type both give
  // "", so callers can poll it without handling errors.
  std::string property(const char* key) {
    GVariant* reply = call(path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", key));
    if (!reply) return "";
    GVariant* inner = nullptr;
    g_variant_get(reply, "(v)", &inner);
    // Object paths are accepted beside strings because "Menu" holds one. The text belongs to
    // `inner`, so it is copied before the references are released.
    std::string value = g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING) ||
                                g_variant_is_of_type(inner, G_VARIANT_TYPE_OBJECT_PATH)
                            ? g_variant_get_string(inner, nullptr)
                            : "";
    g_variant_unref(inner);
    g_variant_unref(reply);
    return value;
  }

  struct Entry {
    int id;
    std::string label;
    bool enabled, separator;
  };

  // Asks for the layout from the root (id 0) at full depth (-1) with no filter on properties, but
  // returns the top level only, separators included. A failed call gives an empty list, which
  // SetUp treats as "not there yet".
  std::vector<Entry> menu() {
    std::vector<Entry> entries;
    GVariant* reply = call(property("Menu"), "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!reply) return entries;
    guint revision = 0;
    GVariant* layout = nullptr;
    // A layout node is the triple of id, properties and children. The "@" hands out a new
    // reference to it, and its child number 2 is the array of children.
    g_variant_get(reply, "(u@(ia{sv}av))", &revision, &layout);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0, n = g_variant_n_children(children); i < n; ++i) {
      // Each child sits in a variant of its own and has to be unboxed before it shows the same
      // triple as the root.
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      gint32 id = 0;
      GVariant* props = nullptr;
      g_variant_get_child(child, 0, "i", &id);
      props = g_variant_get_child_value(child, 1);
      GVariantDict dict;
      g_variant_dict_init(&dict, props);
      // A lookup leaves its variable alone when the key is missing, so these initial values are
      // the defaults: a menu item that says nothing about itself is enabled, has no label and is
      // no separator.
      const gchar* label = nullptr;
      const gchar* type = nullptr;
      gboolean enabled = TRUE;
      g_variant_dict_lookup(&dict, "label", "&s", &label);
      g_variant_dict_lookup(&dict, "type", "&s", &type);
      g_variant_dict_lookup(&dict, "enabled", "b", &enabled);
      // Copies the label, which points into `props`, before the references below are given up.
      entries.push_back({id, label ? label : "", enabled != FALSE, type && std::string(type) == "separator"});
      g_variant_dict_clear(&dict);
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return entries;
  }

  // Finds the first top-level entry with exactly this label, fetching the menu anew on each call.
  // Labels change with the status, so "Update All" no longer matches once it reads "Update All
  // (2)".
  std::optional<Entry> entry(const std::string& label) {
    for (const Entry& e : menu())
      if (e.label == label) return e;
    return std::nullopt;
  }

  // A missing label fails the test, but ASSERT_TRUE returns only from this helper: the calling
  // test runs on.
  void click(const std::string& label) {
    auto e = entry(label);
    ASSERT_TRUE(e) << label;
    GVariant* reply = call(property("Menu"), "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", e->id, "clicked", g_variant_new_int32(0), 0u));
    // A null reply is accepted, as the clicked entry may be the one that ends the Hub.
    if (reply) g_variant_unref(reply);
  }
};

// The arguments of Notify here and the format string that unpacks them in Notifications must agree
// in order and type.
constexpr const char* notificationsXml = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg name="app_name" type="s" direction="in"/><arg name="replaces_id" type="u" direction="in"/>
      <arg name="app_icon" type="s" direction="in"/><arg name="summary" type="s" direction="in"/>
      <arg name="body" type="s" direction="in"/><arg name="actions" type="as" direction="in"/>
      <arg name="hints" type="a{sv}" direction="in"/><arg name="expire_timeout" type="i" direction="in"/>
      <arg name="id" type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg name="id" type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg name="caps" type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)";

/// A desktop's notification server: records what the Hub posts and clicks it as a user would.
struct Notifications {
  // One Notify call as it came in; `id` is the one returned to the Hub and the one to pass to
  // click(). `actions` is the flat list from the call, in which keys and labels alternate.
  struct Posted {
    guint32 id;
    std::string app, icon, summary, body;
    std::vector<std::string> actions;
  };
  GDBusConnection* bus = nullptr;
  guint object = 0, name = 0;
  bool owned = false;
  // In order of arrival. A notification that replaces another is appended too, so the size counts
  // calls and not what would be on screen.
  std::vector<Posted> posted;
  std::vector<guint32> closed;

  // Set up like Watcher, with the object before the name and `this` as callback data, so it must
  // not move either. The calls are served only while Watcher::pump runs.
  Notifications() {
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(notificationsXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
           GDBusMethodInvocation* call, gpointer data) {
          auto* self = static_cast<Notifications*>(data);
          const std::string m = method;
          if (m == "Notify") {
            const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
            guint32 replaces = 0;
            GVariantIter* actions = nullptr;
            // The "&s" strings are borrowed from `params`, while "as" allocates an iterator that
            // has to be freed below. The null pointers skip the hints and the timeout.
            g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions,
                          nullptr, nullptr);
            // A replacing call keeps the id it names; a new one gets the number of calls so far
            // plus one. The first is 1, and after a post and its replacement the next is 3. It is
            // never 0, which in `replaces` means a new notification.
            Posted p{replaces ? replaces : guint32(self->posted.size() + 1), app, icon, summary, body, {}};
            for (const gchar* a = nullptr; g_variant_iter_next(actions, "&s", &a);) p.actions.emplace_back(a);
            g_variant_iter_free(actions);
            self->posted.push_back(p);
            g_dbus_method_invocation_return_value(call, g_variant_new("(u)", p.id));
          } else if (m == "CloseNotification") {
            guint32 id = 0;
            g_variant_get(params, "(u)", &id);
            self->closed.push_back(id);
            g_dbus_method_invocation_return_value(call, nullptr);
          } else if (m == "GetCapabilities") {
            // Announces "actions" so that a client which asks first knows its notification can be
            // clicked.
            const gchar* caps[] = {"actions", "body", nullptr};
            g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
          } else {
            // Only GetServerInformation is left of the declared methods.
            g_dbus_method_invocation_return_value(call, g_variant_new("(ssss)", "test", "quor", "1", "1.2"));
          }
        },
        nullptr,
        nullptr,
        {}};
    object = g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0],
                                               &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    name = g_bus_own_name_on_connection(
        bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer data) {
          static_cast<Notifications*>(data)->owned = true;
        },
        nullptr, this, nullptr);
    Watcher::pump([this] { return owned; }, 10s);
  }
  ~Notifications() {
    g_bus_unown_name(name);
    g_dbus_connection_unregister_object(bus, object);
    g_object_unref(bus);
  }
  /// The user clicks the notification's body.
  void click(guint32 id) {
    // No destination is given, so the signal is broadcast. "default" is the action key that stands
    // for a click on the body.
    g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "ActionInvoked",
                                  g_variant_new("(us)", id, "default"), nullptr);
    // Waits until the signal has been written out, so that it is on its way before the test starts
    // looking for its effect.
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
};

// The members are destroyed in reverse order: the driver goes first, while the watcher, the
// desktop and the home still exist.
struct Tray : ::testing::Test {
  test::TestHome home;
  test::DesktopSession desktop;
  std::unique_ptr<Watcher> watcher;
  std::unique_ptr<test::WebDriver> driver;

  void SetUp() override {
    test::setEnv("QUOR_API", "local");
    // The watcher has to own its name before the Hub is launched, so that the item finds it when
    // it looks for one.
    watcher = std::make_unique<Watcher>();
    ASSERT_TRUE(watcher->owned);
    driver = std::make_unique<test::WebDriver>(test::binDir() / "quordsp-hub",
                                               std::vector<std::string>{"--automation"});
    ASSERT_TRUE(Watcher::pump([&] { return !watcher->sender.empty(); }, 20s))
        << "the tray item never registered";
    // Registering does not mean that the menu can be read already, so that is waited for
    // separately.
    ASSERT_TRUE(Watcher::pump([&] { return !watcher->menu().empty(); }, 10s));
    // What the tests wrap in the page must be there already, or the page's start replaces it.
    ASSERT_TRUE(driver->pageLoaded());
    // The page sends its own status whenever its account changes; here only the test does.
    driver->execute(R"(const hub = window.webkit.messageHandlers.hub; const post = hub.postMessage.bind(hub);
        hub.postMessage = (m) => m && m.fn === 'status' && !m.test ? Promise.resolve({ok: true, data: null}) : post(m);)");
  }
  // Sends a message to the Hub as the page would, marked with `test` so that the filter installed
  // in SetUp lets a status through.
  Json call(const std::string& fn, const Json& args = Json::array()) {
    return driver->execute(
        "return window.webkit.messageHandlers.hub.postMessage({fn: arguments[0], args: arguments[1], test: "
        "true})",
        Json::array({fn, args}));
  }
  // Static, so that it can be handed to waitFor as it is. It looks the window up anew each time,
  // and no window counts as not viewable.
  static bool viewable() {
    auto w = test::hubWindow();
    return w && w->viewable && w->wmState == 1;
  }
};

TEST_F(Tray, ItemShowsTheHubsIconAndTheSignedOutMenu) {
  EXPECT_EQ(watcher->property("Status"), "Active");
  EXPECT_EQ(watcher->property("Title"), "QuorDSP Hub");
  // The icon is given as a name without extension, to be found in the directory the item itself
  // names; the next check looks for that file.
  EXPECT_EQ(watcher->property("IconName"), "menubar@3x");
  EXPECT_TRUE(
      std::filesystem::exists(std::filesystem::path(watcher->property("IconThemePath")) / "menubar@3x.png"));

  // Separators are left out, so where they stand is not tested, while the order, the labels and
  // the enabled state of the others are.
  std::vector<std::pair<std::string, bool>> shown;
  for (const auto& e : watcher->menu())
    if (!e.separator) shown.emplace_back(e.label, e.enabled);
  EXPECT_EQ(shown, (std::vector<std::pair<std::string, bool>>{{"Not signed in", false},
                                                              {"Open QuorDSP Hub", true},
                                                              {"My Plugins", false},
                                                              {"Check for Updates", false},
                                                              {"Update All", false},
                                                              {"Settings…", false},
                                                              {"Quit QuorDSP Hub", true}}));
}

TEST_F(Tray, MenuFollowsTheStatusAndOpensTheClosedWindow) {
  EXPECT_FALSE(viewable());
  watcher->click("Open QuorDSP Hub");
  EXPECT_TRUE(test::waitFor(viewable, 10s));
  call("window", Json::array({"close"}));
  EXPECT_TRUE(test::waitFor([] { return !viewable(); }, 5s));

  call("status", Json::array({Json{{"name", "Ann"}, {"updates", 2}, {"busy", false}}}));
  // The menu follows the status with a delay, hence the polling. The lambda after it runs only on
  // failure and lists the labels that were there instead.
  ASSERT_TRUE(Watcher::pump([&] { return watcher->entry("Signed in as Ann").has_value(); }, 5s)) << [&] {
    std::string all;
    for (const auto& e : watcher->menu()) all += e.label + "|";
    return all;
  }();
  EXPECT_TRUE(watcher->entry("Update All (2)")->enabled);
  EXPECT_TRUE(watcher->entry("Settings…")->enabled);

  // Records each menu event and still passes it on to the page. It has to be in place before the
  // first click, or that event would be missed.
  driver->execute(R"(window.__menu = []; const page = window.__hubEmit;
      window.__hubEmit = (n, d) => { if (n === 'menu') window.__menu.push(d); return page && page(n, d); };)");
  watcher->click("Check for Updates");  // passed on without the window
  ASSERT_TRUE(test::waitFor([&] { return driver->execute("return window.__menu.length") == 1; }, 5s));
  EXPECT_FALSE(viewable());
  watcher->click("Update All (2)");  // opens the window, then passes it on
  // Compares the whole list, so it also shows that the earlier "check" was delivered once and came
  // first.
  EXPECT_TRUE(test::waitFor(
      [&] {
        return driver->execute("return window.__menu") == Json::array({"check", "updateAll"});
      },
      5s));
  EXPECT_TRUE(test::waitFor(viewable, 10s));

  call("status", Json::array({Json{{"name", "Ann"}, {"updates", 2}, {"busy", true}}}));
  // While busy, the check entry itself changes its label, so it has to be looked up under the new
  // one.
  ASSERT_TRUE(Watcher::pump([&] { return watcher->entry("Checking…").has_value(); }, 5s));
  EXPECT_FALSE(watcher->entry("Checking…")->enabled);
}

TEST_F(Tray, ATrayCheckThatFindsUpdatesWithTheWindowClosedPostsANotificationThatOpensIt) {
  Notifications server;
  ASSERT_TRUE(server.owned);
  auto status = [&](int updates, bool busy) {
    call("status", Json::array({Json{{"name", "Ann"}, {"updates", updates}, {"busy", busy}}}));
  };
  // The test plays the page's part in a check, so the page itself never hears of the click.
  // The click and the status records come by different ways: only once the Hub has passed the
  // click on has it taken it in, and a record sent before would belong to no check.
  driver->execute(R"(window.__checks = 0; const page = window.__hubEmit;
      window.__hubEmit = (n, d) => n === 'menu' && d === 'check' ? void window.__checks++ : page && page(n, d);)");
  // Compared with the page's own counter, so each click is waited for on its own: the third check
  // goes on only once the page has counted 3.
  int checks = 0;
  // A check from the tray as the page reports it: busy while it runs, then what it found.
  auto check = [&](int found) {
    // A missing entry becomes a value-initialized Entry with `enabled` false, so "absent" and
    // "disabled" both mean waiting on.
    ASSERT_TRUE(Watcher::pump(
        [&] { return watcher->entry("Check for Updates").value_or(Watcher::Entry{}).enabled; }, 5s));
    watcher->click("Check for Updates");
    ++checks;
    ASSERT_TRUE(Watcher::pump([&] { return driver->execute("return window.__checks") == checks; }, 5s));
    // Each record is awaited in the menu before the next is sent, so the Hub is seen to go from
    // busy to idle and the result falls within this check.
    status(0, true);
    ASSERT_TRUE(Watcher::pump([&] { return watcher->entry("Checking…").has_value(); }, 5s));
    status(found, false);
    ASSERT_TRUE(Watcher::pump([&] { return watcher->entry("Check for Updates").has_value(); }, 5s));
  };
  // Signs in, since the check entry is disabled while nobody is.
  status(0, false);
  // A normal start shows the window after its splash; these checks are made with it closed.
  ASSERT_TRUE(test::waitFor(viewable, 20s));
  call("window", Json::array({"close"}));
  ASSERT_TRUE(test::waitFor([] { return !viewable(); }, 10s));

  check(0);
  // pump returns as soon as something is posted, so false means a full second of silence. A plain
  // waitFor would prove nothing here, as it would not serve the Notify call.
  EXPECT_FALSE(Watcher::pump([&] { return !server.posted.empty(); }, 1s)) << "nothing found, nothing said";

  check(2);
  // A size of exactly one also confirms that the empty check before left nothing behind.
  ASSERT_TRUE(Watcher::pump([&] { return server.posted.size() == 1; }, 10s));
  // Refers into the vector, which may move its elements when another notification arrives, so `n`
  // must not be used after one could have.
  const Notifications::Posted& n = server.posted[0];
  EXPECT_EQ(n.app, "QuorDSP Hub");
  EXPECT_EQ(n.summary, "2 updates available");
  EXPECT_EQ(n.body, "Open QuorDSP Hub to update your plug-ins.");
  EXPECT_NE(std::find(n.actions.begin(), n.actions.end(), "default"), n.actions.end());
  EXPECT_FALSE(viewable());
  server.click(n.id);
  EXPECT_TRUE(test::waitFor(viewable, 10s)) << "the click opens the window";
  // Needs pump again, because closing the notification is a call from the Hub to this server.
  EXPECT_TRUE(Watcher::pump([&] { return !server.closed.empty(); }, 5s)) << "and the notice goes away";

  // With the window open the page itself says what a check found.
  check(3);
  // The notification from the second check is still recorded, so only a size above one would be a
  // new one.
  EXPECT_FALSE(Watcher::pump([&] { return server.posted.size() > 1; }, 1s));
}

TEST_F(Tray, HiddenBySettingAndQuitEndsTheHub) {
  call("setSettings", Json::array({Json{{"menuBar", false}}}));
  // The hidden item stays registered and goes on answering; only its status changes, which is why
  // the same watcher can see it come back.
  EXPECT_TRUE(Watcher::pump([&] { return watcher->property("Status") == "Passive"; }, 5s));
  call("setSettings", Json::array({Json{{"menuBar", true}}}));
  EXPECT_TRUE(Watcher::pump([&] { return watcher->property("Status") == "Active"; }, 5s));
  // The window is brought up first so that its end says something: the last check wants no Hub
  // window at all, where a merely closed one is tested with viewable().
  watcher->click("Open QuorDSP Hub");
  ASSERT_TRUE(test::waitFor(viewable, 10s));
  watcher->click("Quit QuorDSP Hub");
  EXPECT_TRUE(test::waitFor([] { return !test::hubWindow(); }, 10s)) << "the Hub is still running";
}

}  // namespace
}  // namespace hub
