#include "platform/linux/gnome/shell_window_system.h"

#include <cmath>
#include <stdexcept>

namespace quorvel::platform::gnome {
namespace {

constexpr const char *interfaceName = "org.quorvel.Windows";
constexpr int callTimeoutMs = 5000;

// org.gnome.Shell.Extensions' states of an extension (sent as doubles); 48 adds the two passing
// ones.
constexpr int enabled = 1, disabled = 2, failed = 3, outOfDate = 4, initialized = 6, deactivating = 7, activating = 8;

std::string text(GVariantDict *dict, const char *key)
{
    const char *value = nullptr;
    return g_variant_dict_lookup(dict, key, "&s", &value) && value ? value : "";
}

int integer(GVariantDict *dict, const char *key)
{
    gint32 value = 0;
    g_variant_dict_lookup(dict, key, "i", &value);
    return value;
}

bool flag(GVariantDict *dict, const char *key)
{
    gboolean value = FALSE;
    g_variant_dict_lookup(dict, key, "b", &value);
    return value;
}

GVariant *callSync(GDBusConnection *bus, const char *service, const char *path, const char *interface,
                   const char *method, GVariant *arguments, const char *replyType)
{
    return g_dbus_connection_call_sync(bus, service, path, interface, method, arguments,
                                       replyType ? G_VARIANT_TYPE(replyType) : nullptr, G_DBUS_CALL_FLAGS_NONE,
                                       callTimeoutMs, nullptr, nullptr);
}

} // namespace

ShellWindowSystem::Window windowFromListEntry(GVariant *entry)
{
    GVariantDict dict;
    g_variant_dict_init(&dict, entry);
    ShellWindowSystem::Window window;
    guint32 id = 0;
    g_variant_dict_lookup(&dict, "id", "u", &id);
    window.identity.window = id;
    if (const int pid = integer(&dict, "pid"); pid > 0)
        window.identity.pid = pid;
    window.identity.startupId = text(&dict, "startup-id");
    window.identity.className = text(&dict, "wm-class");
    window.identity.instanceName = text(&dict, "wm-instance");
    // GTK's application id where the toolkit set one, else the desktop file the shell matched.
    window.identity.applicationId = text(&dict, "gtk-app-id");
    if (window.identity.applicationId.empty()) {
        std::string desktopId = text(&dict, "app-id");
        if (desktopId.ends_with(".desktop"))
            desktopId.resize(desktopId.size() - std::string_view(".desktop").size());
        window.identity.applicationId = desktopId;
    }
    window.frame = {double(integer(&dict, "x")), double(integer(&dict, "y")), double(integer(&dict, "width")),
                    double(integer(&dict, "height"))};
    window.minimized = flag(&dict, "minimized");
    window.focused = flag(&dict, "focused");
    g_variant_dict_clear(&dict);
    return window;
}

ShellWindowSystem::ShellWindowSystem(std::string extensionUuid) : extensionUuid_(std::move(extensionUuid))
{
    GError *error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus_) {
        const std::string message = error ? error->message : "no session bus";
        g_clear_error(&error);
        throw std::runtime_error("cannot reach the session bus: " + message);
    }
}

ShellWindowSystem::~ShellWindowSystem()
{
    g_object_unref(bus_);
}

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

std::optional<std::string> ShellWindowSystem::unavailableReason()
{
    if (extensionAnswers())
        return std::nullopt;
    GVariant *reply = callSync(bus_, "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Extensions",
                               "GetExtensionInfo", g_variant_new("(s)", extensionUuid_.c_str()), "(a{sv})");
    if (!reply)
        return notLoadedText;
    GVariant *info = g_variant_get_child_value(reply, 0);
    gdouble reported = 0;
    const bool known = g_variant_lookup(info, "state", "d", &reported);
    const int state = reported >= 0 && reported < 100 ? int(reported) : -1; // a double from another process
    g_variant_unref(info);
    g_variant_unref(reply);
    // The shell finds only the extensions that were installed when it started.
    if (!known)
        return notLoadedText;
    if (state == enabled || state == activating)
        return std::nullopt; // it exports its API in a moment
    if (state == failed || state == outOfDate)
        return unsupportedText;
    if ((state == disabled || state == initialized || state == deactivating) && !enableAsked_) {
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
    return switchedOffText;
}

std::vector<ShellWindowSystem::Window> ShellWindowSystem::list()
{
    GVariant *reply = callSync(bus_, busName, objectPath, interfaceName, "ListWindows", nullptr, "(aa{sv})");
    if (!reply)
        return {};
    std::vector<Window> windows;
    GVariant *entries = g_variant_get_child_value(reply, 0);
    for (gsize i = 0; i < g_variant_n_children(entries); ++i) {
        GVariant *entry = g_variant_get_child_value(entries, i);
        windows.push_back(windowFromListEntry(entry));
        g_variant_unref(entry);
    }
    g_variant_unref(entries);
    g_variant_unref(reply);
    return windows;
}

std::optional<ShellWindowSystem::Window> ShellWindowSystem::find(WindowId window)
{
    for (auto &entry : list())
        if (entry.identity.window == window)
            return entry;
    return std::nullopt;
}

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

std::optional<Rect> ShellWindowSystem::frame(WindowId window)
{
    const auto found = find(window);
    if (!found || found->frame.isEmpty())
        return std::nullopt;
    return found->frame;
}

bool ShellWindowSystem::setPosition(WindowId window, Point topLeft)
{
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
    call("Activate", g_variant_new("(u)", window));
}

bool ShellWindowSystem::isMinimized(WindowId window)
{
    const auto found = find(window);
    return found && found->minimized;
}

void ShellWindowSystem::unminimize(WindowId window)
{
    call("Unminimize", g_variant_new("(u)", window));
}

} // namespace quorvel::platform::gnome
