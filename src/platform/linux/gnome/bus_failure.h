#pragma once

// GIO names a member `signals`, which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include <string>

// What went wrong with a call to the compositor, by what it means to the user. The bus's own
// message is English and says more than a user can use: it goes to the log, and the user reads
// the text of its kind. Shared by the app and gantry, which links nothing else of the app.
namespace quorvel::platform::gnome {

enum class BusFailure {
    serviceAbsent, // nobody owns the name: not GNOME, or the compositor restarted
    accessDenied,  // the bus or the compositor refused
    timedOut,      // no answer in time
    sessionGone,   // the object is no more: the session ended, or this mutter lacks the call
    disconnected,  // the bus connection closed
    other,
};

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

// The reason in the user's words, to follow a "无法…：" that says what failed.
inline std::string busFailureText(BusFailure failure)
{
    switch (failure) {
    case BusFailure::serviceAbsent: return "GNOME 桌面没有提供所需的服务";
    case BusFailure::accessDenied: return "GNOME 桌面拒绝了请求";
    case BusFailure::timedOut: return "GNOME 桌面没有及时应答";
    case BusFailure::sessionGone: return "GNOME 桌面的屏幕共享会话已结束";
    case BusFailure::disconnected: return "与 GNOME 桌面的连接已断开";
    case BusFailure::other: break;
    }
    return "GNOME 桌面没有完成请求";
}

} // namespace quorvel::platform::gnome
