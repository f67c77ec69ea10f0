#include "gantry/gnome/virtual_monitor.h"

#include "platform/linux/pipewire_frame_source.h"

#include <glib-unix.h>
#include <pipewire/pipewire.h>

namespace quorvel::gantry::gnome {
namespace {

constexpr const char *remoteDesktopService = "org.gnome.Mutter.RemoteDesktop";
constexpr const char *screenCastService = "org.gnome.Mutter.ScreenCast";
constexpr int sessionCallTimeoutMs = 5000;
// The cursor drawn into the frames, as the app's capture of the monitor wants it.
constexpr std::uint32_t cursorEmbedded = 1;

GVariant *call(GDBusConnection *bus, const char *service, const std::string &path, const char *interface,
               const char *method, GVariant *arguments, const char *replyType, std::string &error)
{
    GError *failure = nullptr;
    GVariant *reply = g_dbus_connection_call_sync(bus, service, path.c_str(), interface, method, arguments,
                                                  replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, sessionCallTimeoutMs, nullptr, &failure);
    if (!reply) {
        error = failure->message;
        g_error_free(failure);
    }
    return reply;
}

std::string objectPathOf(GVariant *reply)
{
    const char *path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    std::string result = path;
    g_variant_unref(reply);
    return result;
}

gboolean servePipeWire(gint, GIOCondition, gpointer loop)
{
    pw_loop_iterate(static_cast<pw_loop *>(loop), 0);
    return G_SOURCE_CONTINUE;
}

} // namespace

std::unique_ptr<PipeWireConnection> PipeWireConnection::connect()
{
    pw_init(nullptr, nullptr);
    std::unique_ptr<PipeWireConnection> connection(new PipeWireConnection);
    connection->loop_ = pw_loop_new(nullptr);
    if (!connection->loop_)
        return nullptr;
    pw_loop_enter(connection->loop_);
    connection->source_ = g_unix_fd_add(pw_loop_get_fd(connection->loop_), G_IO_IN, servePipeWire, connection->loop_);
    connection->context_ = pw_context_new(connection->loop_, nullptr, 0);
    if (!connection->context_)
        return nullptr;
    connection->core_ = pw_context_connect(connection->context_, nullptr, 0);
    if (!connection->core_)
        return nullptr;
    return connection;
}

PipeWireConnection::~PipeWireConnection()
{
    if (core_)
        pw_core_disconnect(core_);
    if (context_)
        pw_context_destroy(context_);
    if (source_)
        g_source_remove(source_);
    if (loop_) {
        pw_loop_leave(loop_);
        pw_loop_destroy(loop_);
    }
}

VirtualMonitor::VirtualMonitor(GDBusConnection *bus) : bus_(bus) {}

std::unique_ptr<VirtualMonitor> VirtualMonitor::start(GDBusConnection *bus, PipeWireConnection &pipewire, Size size,
                                                      const Wait &wait, std::string &error)
{
    std::unique_ptr<VirtualMonitor> monitor(new VirtualMonitor(bus));
    GVariant *reply = call(bus, remoteDesktopService, "/org/gnome/Mutter/RemoteDesktop", remoteDesktopService,
                           "CreateSession", nullptr, "(o)", error);
    if (!reply)
        return nullptr;
    monitor->remoteDesktopPath_ = objectPathOf(reply);

    reply = call(bus, remoteDesktopService, monitor->remoteDesktopPath_, "org.freedesktop.DBus.Properties", "Get",
                 g_variant_new("(ss)", "org.gnome.Mutter.RemoteDesktop.Session", "SessionId"), "(v)", error);
    if (!reply)
        return nullptr;
    GVariant *sessionId = nullptr;
    g_variant_get(reply, "(v)", &sessionId);
    g_variant_unref(reply);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "remote-desktop-session-id", sessionId);
    g_variant_unref(sessionId);
    reply = call(bus, screenCastService, "/org/gnome/Mutter/ScreenCast", screenCastService, "CreateSession",
                 g_variant_new("(a{sv})", &options), "(o)", error);
    if (!reply)
        return nullptr;
    monitor->screenCastPath_ = objectPathOf(reply);

    GVariantBuilder recording;
    g_variant_builder_init(&recording, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&recording, "{sv}", "cursor-mode", g_variant_new_uint32(cursorEmbedded));
    reply = call(bus, screenCastService, monitor->screenCastPath_, "org.gnome.Mutter.ScreenCast.Session",
                 "RecordVirtual", g_variant_new("(a{sv})", &recording), "(o)", error);
    if (!reply)
        return nullptr;
    monitor->streamPath_ = objectPathOf(reply);

    monitor->streamAddedSubscription_ = g_dbus_connection_signal_subscribe(
        bus, screenCastService, "org.gnome.Mutter.ScreenCast.Stream", "PipeWireStreamAdded",
        monitor->streamPath_.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection *, const char *, const char *, const char *, const char *, GVariant *parameters,
           gpointer data) {
            auto *self = static_cast<VirtualMonitor *>(data);
            g_variant_get(parameters, "(u)", &self->node_);
            self->nodeAnnounced_ = true;
        },
        monitor.get(), nullptr);

    monitor->closedSubscription_ = g_dbus_connection_signal_subscribe(
        bus, remoteDesktopService, "org.gnome.Mutter.RemoteDesktop.Session", "Closed",
        monitor->remoteDesktopPath_.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection *, const char *, const char *, const char *, const char *, GVariant *, gpointer data) {
            auto *self = static_cast<VirtualMonitor *>(data);
            self->closed_ = true;
            self->stopped_ = true; // its objects are gone: a Stop would only be refused
        },
        monitor.get(), nullptr);

    // Starting the remote desktop session starts the screen cast tied to it.
    reply = call(bus, remoteDesktopService, monitor->remoteDesktopPath_, "org.gnome.Mutter.RemoteDesktop.Session",
                 "Start", nullptr, nullptr, error);
    if (!reply)
        return nullptr;
    g_variant_unref(reply);
    while (!monitor->nodeAnnounced_ && wait())
        ;
    if (!monitor->nodeAnnounced_) {
        error = "no PipeWire node was announced";
        return nullptr;
    }
    // Held, not read (see the class comment); the monitor is painted all the same.
    int result = 0;
    monitor->consumer_ =
        platform::PipeWireFrameSource::connect(pipewire.core(), monitor->node_,
                                               {.name = "Quorvel extension display",
                                                .use = platform::PipeWireFrameSource::Use::hold,
                                                .size = platform::PipeWireFrameSource::Size{size.width, size.height}},
                                               {}, result);
    if (!monitor->consumer_) {
        error = "the PipeWire consumer could not connect";
        return nullptr;
    }
    return monitor;
}

void VirtualMonitor::stop()
{
    if (stopped_)
        return;
    stopped_ = true;
    if (!remoteDesktopPath_.empty()) {
        std::string ignored;
        if (GVariant *reply = call(bus_, remoteDesktopService, remoteDesktopPath_,
                                   "org.gnome.Mutter.RemoteDesktop.Session", "Stop", nullptr, nullptr, ignored))
            g_variant_unref(reply);
    }
    consumer_.reset();
}

VirtualMonitor::~VirtualMonitor()
{
    stop();
    if (streamAddedSubscription_)
        g_dbus_connection_signal_unsubscribe(bus_, streamAddedSubscription_);
    if (closedSubscription_)
        g_dbus_connection_signal_unsubscribe(bus_, closedSubscription_);
}

} // namespace quorvel::gantry::gnome
