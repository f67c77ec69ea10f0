#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct pw_core;
struct pw_loop;
struct pw_context;

namespace quorvel::platform {
class PipeWireFrameSource;
}

namespace quorvel::gantry::gnome {

// The helper's one PipeWire connection, its loop served from the GLib main context, so that the
// helper stays single-threaded.
class PipeWireConnection {
public:
    // None when PipeWire cannot be reached.
    static std::unique_ptr<PipeWireConnection> connect();
    ~PipeWireConnection();
    pw_core *core() const { return core_; }

private:
    PipeWireConnection() = default;
    pw_loop *loop_ = nullptr;
    pw_context *context_ = nullptr;
    pw_core *core_ = nullptr;
    guint source_ = 0;
};

// One virtual monitor of mutter: a RemoteDesktop session with a ScreenCast session tied to it,
// recording a virtual stream. mutter makes the monitor once a PipeWire consumer connects, at the
// size that consumer offers, and removes it when the session stops; it also stops the sessions
// of a client that leaves the bus, so a helper that dies takes its monitors with it. The consumer
// stays active: mutter paints a virtual monitor only while its own stream runs, so a paused one
// would leave the app's recording of the monitor without frames. It keeps the few buffers it is
// given, so mutter, finding none free, records nothing for it: each recorded frame would cost a
// paint of the whole monitor that nobody looks at.
class VirtualMonitor {
public:
    struct Size {
        std::uint32_t width = 0, height = 0;
    };
    // Serves the main context for at most a slice, and answers whether to go on waiting.
    using Wait = std::function<bool()>;

    // Starts the sessions and connects our consumer; the monitor appears some time later (the
    // caller watches the layout). Null with a text in `error` when mutter refuses.
    static std::unique_ptr<VirtualMonitor> start(GDBusConnection *bus, PipeWireConnection &pipewire, Size size,
                                                 const Wait &wait, std::string &error);
    ~VirtualMonitor();
    VirtualMonitor(const VirtualMonitor &) = delete;
    VirtualMonitor &operator=(const VirtualMonitor &) = delete;

    // Stops the sessions, which removes the monitor.
    void stop();
    // Whether mutter ended the session itself (the shell's "stop screen sharing"): the monitor
    // has gone, and there is nothing left to stop.
    bool closed() const { return closed_; }

private:
    explicit VirtualMonitor(GDBusConnection *bus);

    GDBusConnection *bus_;
    std::string remoteDesktopPath_, screenCastPath_, streamPath_;
    guint streamAddedSubscription_ = 0;
    guint closedSubscription_ = 0;
    bool closed_ = false;
    std::uint32_t node_ = 0;
    bool nodeAnnounced_ = false;
    std::unique_ptr<platform::PipeWireFrameSource> consumer_;
    bool stopped_ = false;
};

} // namespace quorvel::gantry::gnome
