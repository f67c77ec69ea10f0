/*
 * Lists and controls windows by blocking D-Bus calls to a shell extension, and works out what
 * stands in the way when the extension does not answer. Queries about windows fetch the whole list
 * anew through list() and pick from it, so nothing is cached and two queries may see different
 * states. Changes go through call(), which passes on the extension's yes or no.
 * unavailableReason() looks at the bus name first, then at the shell's state of the extension, and
 * may switch it on once per object. D-Bus errors after construction are dropped and appear as
 * empty, false or absent results.
 */
#include "platform/linux/gnome/shell_window_system.h"

#include <cmath>
#include <stdexcept>

namespace quorvel::platform::gnome {
namespace {

constexpr const char *interfaceName = "org.quorvel.Windows";
// The limit is for one call; unavailableReason() can make four in a row.
constexpr int callTimeoutMs = 5000;

// org.gnome.Shell.Extensions' states of an extension (sent as doubles); 45 and later add the two
// passing ones, and call 1 and 2 active and inactive.
constexpr int enabled = 1, disabled = 2, failed = 3, outOfDate = 4, downloading = 5, initialized = 6, deactivating = 7,
              activating = 8, uninstalled = 99;

// "&s" lends a pointer into the dictionary, and the returned string copies it. A missing key or a
// value of another type gives an empty string.
std::string text(GVariantDict *dict, const char *key)
{
    const char *value = nullptr;
    return g_variant_dict_lookup(dict, key, "&s", &value) && value ? value : "";
}

// A missing key or another type leaves 0, which callers cannot tell from a real 0.
int integer(GVariantDict *dict, const char *key)
{
    gint32 value = 0;
    g_variant_dict_lookup(dict, key, "i", &value);
    return value;
}

bool flag(GVariantDict *dict, const char *key)
{
    // GLib writes a whole gboolean, which is an int, so a bool here would be overrun.
    gboolean value = FALSE;
    g_variant_dict_lookup(dict, key, "b", &value);
    return value;
}

// Null on any failure, including a reply that is not of `replyType`. The caller owns the reply and
// must unref it; floating `arguments` are consumed by the call.
GVariant *callSync(GDBusConnection *bus, const char *service, const char *path, const char *interface,
                   const char *method, GVariant *arguments, const char *replyType)
{
    return g_dbus_connection_call_sync(bus, service, path, interface, method, arguments,
                                       replyType ? G_VARIANT_TYPE(replyType) : nullptr, G_DBUS_CALL_FLAGS_NONE,
                                       callTimeoutMs, nullptr, nullptr);
}

} // namespace

std::optional<FocusedApplication> focusedApplication(GDBusConnection *bus)
{
    GVariant *reply = callSync(bus, ShellWindowSystem::busName, ShellWindowSystem::objectPath, interfaceName,
                               "FocusedApplication", nullptr, "(ss)");
    if (!reply)
        return std::nullopt;
    const char *appId = nullptr, *wmClass = nullptr;
    g_variant_get(reply, "(&s&s)", &appId, &wmClass);
    // Copies both names before the unref below, since they point into the reply.
    FocusedApplication focused{appId, wmClass};
    g_variant_unref(reply);
    return focused;
}

// Builds a window from whatever keys the entry has; missing ones become zero, false or empty. The
// entry remains the caller's to unref.
ShellWindowSystem::Window windowFromListEntry(GVariant *entry)
{
    GVariantDict dict;
    g_variant_dict_init(&dict, entry);
    ShellWindowSystem::Window window;
    guint32 id = 0;
    g_variant_dict_lookup(&dict, "id", "u", &id);
    window.identity.window = id;
    // A missing pid reads as 0 and leaves the identity's field at its default.
    if (const int pid = integer(&dict, "pid"); pid > 0)
        window.identity.pid = pid;
    window.identity.startupId = text(&dict, "startup-id");
    window.identity.className = text(&dict, "wm-class");
    window.identity.instanceName = text(&dict, "wm-instance");
    // The desktop file the shell itself matched the window to (by its application id, its
    // StartupWMClass in any case, or its process), else GTK's application id.
    std::string desktopId = text(&dict, "app-id");
    // The suffix is 8 characters, so "firefox.desktop" (15) is cut to "firefox" (7). An id without
    // it is kept as it is.
    if (desktopId.ends_with(".desktop"))
        desktopId.resize(desktopId.size() - std::string_view(".desktop").size());
    window.identity.applicationId = desktopId.empty() ? text(&dict, "gtk-app-id") : desktopId;
    window.frame = {double(integer(&dict, "x")), double(integer(&dict, "y")), double(integer(&dict, "width")),
                    double(integer(&dict, "height"))};
    window.minimized = flag(&dict, "minimized");
    window.focused = flag(&dict, "focused");
    // Needed for a dictionary on the stack, to release what the init above took hold of.
    g_variant_dict_clear(&dict);
    return window;
}

ShellWindowSystem::ShellWindowSystem(std::string extensionUuid) : extensionUuid_(std::move(extensionUuid))
{
    GError *error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus_) {
        // The message is copied before the error that holds it is freed.
        const std::string message = error ? error->message : "no session bus";
        g_clear_error(&error);
        throw std::runtime_error("cannot reach the session bus: " + message);
    }
}

ShellWindowSystem::~ShellWindowSystem()
{
    // GLib shares one session connection within the process, so only our reference is dropped and
    // the connection is not closed.
    g_object_unref(bus_);
}

// Asks the bus daemon, not the extension, whether the name has an owner, so a busy shell does not
// delay the answer. A failed call counts as no owner.
bool ShellWindowSystem::extensionAnswers()
{
    GVariant *reply = callSync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", g_variant_new("(s)", busName), "(b)");
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    return owned;
}

// Works from its arguments alone, without touching the bus. For example, state 2 gives `switchOn`
// with `extensionSwitchedOff` as the fallback reason when unlocked, but just `screenLocked` when
// locked. A state it does not know is treated like an extension that is not loaded.
ShellWindowSystem::Advice ShellWindowSystem::adviceFor(std::optional<int> state, bool screenLocked)
{
    if (!state || *state == uninstalled)
        return {.reason = WindowSystemUnavailability::extensionNotLoaded};
    switch (*state) {
    case enabled:
    case activating:
    case downloading: return {.usable = true}; // it exports its API in a moment
    case outOfDate: return {.reason = WindowSystemUnavailability::extensionUnsupported};
    case failed: return {.reason = WindowSystemUnavailability::extensionFailed};
    case disabled:
    case initialized:
    case deactivating:
        // A shell that keeps extensions off on its lock screen turns it on again once unlocked;
        // switching it on meanwhile would not take.
        if (screenLocked)
            return {.reason = WindowSystemUnavailability::screenLocked};
        return {.switchOn = true, .reason = WindowSystemUnavailability::extensionSwitchedOff};
    default: return {.reason = WindowSystemUnavailability::extensionNotLoaded};
    }
}

bool ShellWindowSystem::screenLocked()
{
    // Asked of the shell's lock screen only where it runs: a shell without one (headless) has no
    // such name, and the bus must not try to start one.
    GVariant *reply = g_dbus_connection_call_sync(bus_, "org.gnome.ScreenSaver", "/org/gnome/ScreenSaver",
                                                  "org.gnome.ScreenSaver", "GetActive", nullptr, G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, callTimeoutMs, nullptr, nullptr);
    // Stays false when the call fails, so a shell without a lock screen counts as unlocked.
    gboolean active = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &active);
        g_variant_unref(reply);
    }
    return active;
}

// An empty result means usable now or expected to be soon, so the extension may not answer yet
// when this returns.
std::optional<WindowSystemUnavailability> ShellWindowSystem::unavailableReason()
{
    if (extensionAnswers())
        return std::nullopt;
    GVariant *reply = callSync(bus_, "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Extensions",
                               "GetExtensionInfo", g_variant_new("(s)", extensionUuid_.c_str()), "(a{sv})");
    // Stays absent when the shell does not answer or reports no usable number. The range is
    // checked before the cast because converting a double that does not fit an int is undefined;
    // NaN fails the comparisons too.
    std::optional<int> state;
    if (reply) {
        GVariant *info = g_variant_get_child_value(reply, 0);
        gdouble reported = 0;
        // A double from another process; the shell answers an empty dictionary for an extension it
        // did not find at its start.
        if (g_variant_lookup(info, "state", "d", &reported) && reported >= 0 && reported < 1000)
            state = int(reported);
        g_variant_unref(info);
        g_variant_unref(reply);
    }
    // These are the states for which adviceFor() looks at the lock, and the two lists must agree.
    // The && spares the call to the lock screen in other states; an absent state equals none of
    // them.
    const bool off = state == disabled || state == initialized || state == deactivating;
    const Advice advice = adviceFor(state, off && screenLocked());
    if (advice.usable)
        return std::nullopt;
    // Set before the call, so a failed attempt counts as well. Later calls then report the reason,
    // and an extension switched off again afterwards is not switched back on by this object.
    if (advice.switchOn && !enableAsked_) {
        // Enabled on first use; the shell brings it up after answering, so the callers' waits
        // for a window cover its start.
        enableAsked_ = true;
        GVariant *answer = callSync(bus_, "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Extensions",
                                    "EnableExtension", g_variant_new("(s)", extensionUuid_.c_str()), "(b)");
        gboolean done = FALSE;
        if (answer) {
            g_variant_get(answer, "(b)", &done);
            g_variant_unref(answer);
        }
        if (done)
            return std::nullopt;
    }
    return advice.reason;
}

// An empty list can mean that there are no windows or that the call failed.
std::vector<ShellWindowSystem::Window> ShellWindowSystem::list()
{
    GVariant *reply = callSync(bus_, busName, objectPath, interfaceName, "ListWindows", nullptr, "(aa{sv})");
    if (!reply)
        return {};
    std::vector<Window> windows;
    GVariant *entries = g_variant_get_child_value(reply, 0);
    for (gsize i = 0; i < g_variant_n_children(entries); ++i) {
        // Returns a new reference, which is why each entry is released within the loop.
        GVariant *entry = g_variant_get_child_value(entries, i);
        windows.push_back(windowFromListEntry(entry));
        g_variant_unref(entry);
    }
    g_variant_unref(entries);
    g_variant_unref(reply);
    return windows;
}

// Costs a bus call for the full list each time; absent when the window is gone or the call failed.
std::optional<ShellWindowSystem::Window> ShellWindowSystem::find(WindowId window)
{
    for (auto &entry : list())
        if (entry.identity.window == window)
            return entry;
    return std::nullopt;
}

// For methods that reply with one boolean. False covers both a refusal by the extension and a
// failed call.
bool ShellWindowSystem::call(const char *method, GVariant *arguments)
{
    GVariant *reply = callSync(bus_, busName, objectPath, interfaceName, method, arguments, "(b)");
    if (!reply)
        return false;
    gboolean done = FALSE;
    g_variant_get(reply, "(b)", &done);
    g_variant_unref(reply);
    return done;
}

std::vector<WindowId> ShellWindowSystem::windows()
{
    std::vector<WindowId> ids;
    for (const auto &window : list())
        ids.push_back(window.identity.window);
    return ids;
}

std::vector<WindowIdentity> ShellWindowSystem::identities()
{
    std::vector<WindowIdentity> identities;
    // The list is a temporary that lives until the loop ends, so its identities can be moved out.
    for (auto &window : list())
        identities.push_back(std::move(window.identity));
    return identities;
}

std::optional<WindowId> ShellWindowSystem::activeWindow()
{
    for (const auto &window : list())
        if (window.focused)
            return window.identity.window;
    return std::nullopt;
}

// Absent for an unknown window and also for an empty frame, which an entry without a size can
// produce.
std::optional<Rect> ShellWindowSystem::frame(WindowId window)
{
    const auto found = find(window);
    if (!found || found->frame.isEmpty())
        return std::nullopt;
    return found->frame;
}

bool ShellWindowSystem::setPosition(WindowId window, Point topLeft)
{
    // lround rounds halves away from zero: 10.5 becomes 11 and -10.5 becomes -11. The casts matter
    // because g_variant_new is variadic and reads 32 bits for each "i", while lround returns a
    // long.
    return call("MoveFrame", g_variant_new("(uii)", window, gint32(std::lround(topLeft.x)),
                                           gint32(std::lround(topLeft.y))));
}

bool ShellWindowSystem::setSize(WindowId window, Size size)
{
    return call("ResizeFrame", g_variant_new("(uii)", window, gint32(std::lround(size.width)),
                                             gint32(std::lround(size.height))));
}

void ShellWindowSystem::activate(WindowId window)
{
    // The reply is dropped, so the caller does not learn whether the window was activated.
    call("Activate", g_variant_new("(u)", window));
}

bool ShellWindowSystem::isMinimized(WindowId window)
{
    const auto found = find(window);
    // A window that is not found counts as not minimized.
    return found && found->minimized;
}

void ShellWindowSystem::unminimize(WindowId window)
{
    call("Unminimize", g_variant_new("(u)", window));
}

} // namespace quorvel::platform::gnome
