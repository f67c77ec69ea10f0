/*
 * Tells which kind of desktop the session runs on and opens the matching bundle of backends.
 * Detection reads the environment first and asks the session bus only when a Wayland display is
 * named; the kind it returns is what the opening function switches on. For a Wayland session
 * without mutter's screen cast service the bundle is a local class that lends out XWayland's
 * displays, windows and input if that connection succeeds, and whose capture streams fail on
 * start.
 */
#include "platform/linux/session/desktop_session.h"

#include "platform/linux/absent_desktop.h"
#include "platform/linux/gnome/gnome_desktop.h"
#include "platform/linux/x11/x11_desktop.h"

#include <gio/gio.h>

#include <cstdlib>
#include <optional>

namespace quorvel::platform {

namespace {

// A Wayland session whose compositor offers nothing to capture or control with: the user and
// the headset are told so when a capture is asked for, rather than shown XWayland's windows only.
class UnsupportedDesktop final : public DesktopBundle, DesktopCapabilities, ScreenCaptureSystem {
public:
    explicit UnsupportedDesktop(const std::string &x11DisplayName)
    {
        // XWayland's displays, where there is one, name the monitors; without it there is
        // nothing to show or control.
        try {
            // An emplace that throws leaves the optional empty, and that emptiness is what
            // backends() tests later.
            xwayland_.emplace(x11DisplayName);
        } catch (const std::exception &) {
        }
    }

    DesktopBackends backends() override
    {
        if (xwayland_)
            return {.capabilities = *this,
                    .displays = xwayland_->displays,
                    .screenCapture = *this,
                    .windows = xwayland_->windows,
                    .inputSink = xwayland_->inputSink};
        return {.capabilities = *this,
                .displays = displays_,
                .screenCapture = *this,
                .windows = windows_,
                .inputSink = input_};
    }

    bool canCaptureScreen() override { return true; } // so that a capture is tried and says why it cannot be
    // Stays false even when backends() hands out XWayland's input sink.
    bool canInjectInput() override { return false; }
    std::unique_ptr<ScreenCaptureStream> makeStream(const ScreenCaptureConfiguration &,
                                                    ScreenCaptureStream::FrameHandler,
                                                    ScreenCaptureStream::StopHandler) override
    {
        return std::make_unique<Refusal>();
    }

private:
    struct Refusal final : ScreenCaptureStream {
        QCoro::Task<> startCapture() override
        {
            // The co_return below is not reached, but it makes this function a coroutine: the
            // exception is kept in the task and surfaces where the task is awaited, not at the
            // call.
            throw CaptureError(CaptureError::Kind::unsupportedDesktop);
            co_return;
        }
        QCoro::Task<> stopCapture() override { co_return; }
        void requestFrame() override {}
        void setHeld(bool) override {}
        void close() override {}
    };

    std::optional<X11Desktop> xwayland_;
    NoDisplays displays_;
    NoWindowSystem windows_;
    NoInput input_;
};

} // namespace

DesktopSession detectDesktopSession()
{
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable set to the empty string counts as unset.
    if (!wayland || !*wayland)
        return DesktopSession::x11;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return DesktopSession::unsupportedWayland;
    // Errors are not asked for: a failed call or one past 5000 ms gives a null reply, which ends
    // as "no owner".
    GVariant *reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", "org.gnome.Mutter.ScreenCast"),
                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    g_object_unref(bus);
    // The "b" format writes a gboolean, which is an int; a C++ bool here would be overrun.
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    return owned ? DesktopSession::gnomeWayland : DesktopSession::unsupportedWayland;
}

std::unique_ptr<DesktopBundle> openDesktop(DesktopSession session, const std::string &x11DisplayName)
{
    switch (session) {
    case DesktopSession::gnomeWayland: return std::make_unique<gnome::GnomeDesktop>();
    case DesktopSession::unsupportedWayland: return std::make_unique<UnsupportedDesktop>(x11DisplayName);
    // X11 leaves the switch for the return below, which also covers a value outside the
    // enumeration.
    case DesktopSession::x11: break;
    }
    return std::make_unique<X11Desktop>(x11DisplayName);
}

} // namespace quorvel::platform
