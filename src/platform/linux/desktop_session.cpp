/*
 * Picks the session kind from the environment first and the session bus second. An unset or empty
 * WAYLAND_DISPLAY gives x11 without looking for an X server.
 */
#include "platform/linux/desktop_session.h"

#include <gio/gio.h>

#include <cstdlib>

namespace quorvel::platform {

DesktopSession detectDesktopSession()
{
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    if (!wayland || !*wayland)
        return DesktopSession::x11;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return DesktopSession::unsupportedWayland;
    // Blocks the caller for up to 5000 ms.
    GVariant *reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", "org.gnome.Mutter.ScreenCast"),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    g_object_unref(bus);
    // Stays FALSE when the call fails or times out, so an unanswered question counts as
    // unsupported Wayland.
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    return owned ? DesktopSession::gnomeWayland : DesktopSession::unsupportedWayland;
}

} // namespace quorvel::platform
