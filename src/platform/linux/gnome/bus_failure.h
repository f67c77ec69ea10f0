#pragma once

// GIO names a member `signals`, which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include "platform/desktop_service_failure.h"

// A failed call to the compositor, by its kind. The bus's own message is English and says more
// than a user can use: it goes to the log, and the user reads the words the app has for its kind.
// Shared by the app and gantry, which links nothing else of the app.
namespace quorvel::platform::gnome {

using BusFailure = DesktopServiceFailure;

inline BusFailure classifyBusError(const GError *error)
{
    if (!error)
        return BusFailure::other;
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_FAILED: return BusFailure::serviceAbsent;
        case G_DBUS_ERROR_ACCESS_DENIED:
        case G_DBUS_ERROR_AUTH_FAILED: return BusFailure::accessDenied;
        case G_DBUS_ERROR_TIMEOUT:
        case G_DBUS_ERROR_TIMED_OUT:
        case G_DBUS_ERROR_NO_REPLY: return BusFailure::timedOut;
        case G_DBUS_ERROR_UNKNOWN_METHOD:
        case G_DBUS_ERROR_UNKNOWN_OBJECT:
        case G_DBUS_ERROR_UNKNOWN_INTERFACE:
        case G_DBUS_ERROR_UNKNOWN_PROPERTY: return BusFailure::sessionGone;
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_NO_NETWORK: return BusFailure::disconnected;
        default: return BusFailure::other;
        }
    }
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
        case G_IO_ERROR_TIMED_OUT: return BusFailure::timedOut;
        case G_IO_ERROR_CLOSED:
        case G_IO_ERROR_CONNECTION_CLOSED: // also the broken pipe
        case G_IO_ERROR_NOT_CONNECTED: return BusFailure::disconnected;
        case G_IO_ERROR_PERMISSION_DENIED: return BusFailure::accessDenied;
        case G_IO_ERROR_NOT_FOUND: return BusFailure::serviceAbsent;
        default: return BusFailure::other;
        }
    }
    return BusFailure::other;
}

} // namespace quorvel::platform::gnome
