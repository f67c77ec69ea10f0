#pragma once

// GIO names a member `signals`, which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace quorvel::platform::gnome {

// A GVariant reference that unrefs itself.
struct VariantUnref {
    void operator()(GVariant *variant) const { g_variant_unref(variant); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// A call to the compositor failed: it is not there, refused, or went away.
class MutterError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char *screenCastName = "org.gnome.Mutter.ScreenCast";
inline constexpr const char *remoteDesktopName = "org.gnome.Mutter.RemoteDesktop";
inline constexpr const char *displayConfigName = "org.gnome.Mutter.DisplayConfig";
// The screen cast's "cursor-mode" that draws the pointer into the frames.
inline constexpr std::uint32_t cursorModeEmbedded = 1;

// The session bus as the compositor's interfaces need it: calls from any thread, and the
// signals they announce delivered on a thread of this bus's own ("mutter signals"), which
// runs a private GLib main context. Mutter ties every session to the connection that made it,
// so one bus object serves all sessions that belong together.
class MutterBus {
public:
    // Throws MutterError when the session bus cannot be reached.
    MutterBus();
    ~MutterBus();
    MutterBus(const MutterBus &) = delete;
    MutterBus &operator=(const MutterBus &) = delete;

    // A method call; the reply, or MutterError with the bus's message.
    Variant call(const char *name, const std::string &path, const char *interface, const char *method,
                 GVariant *arguments, const char *replyType, int timeoutMilliseconds = 10'000) const;
    // The same, with file descriptors coming back (SelectionRead, SelectionWrite): the first
    // one, owned by the caller.
    Variant callTakingFd(const char *name, const std::string &path, const char *interface, const char *method,
                         GVariant *arguments, const char *replyType, int &fd) const;
    // A call whose reply nobody waits for; errors are logged. Calls from one thread keep
    // their order on the bus.
    void send(const char *name, const std::string &path, const char *interface, const char *method,
              GVariant *arguments) const;

    using SignalHandler = std::function<void(const char *signal, GVariant *parameters)>;
    // Subscribes on the signal thread; the handler runs there. Returns the subscription id.
    unsigned subscribe(const char *sender, const char *interface, const char *signal, const std::string &path,
                       SignalHandler handler);
    void unsubscribe(unsigned id);

    // Whether a name has an owner on the bus.
    bool hasOwner(const char *name) const;

    GDBusConnection *connection() const { return connection_; }

private:
    void runOnSignalThread(std::function<void()> work);

    GDBusConnection *connection_ = nullptr;
    GMainContext *context_ = nullptr;
    GMainLoop *loop_ = nullptr;
    std::thread thread_;
};

} // namespace quorvel::platform::gnome
