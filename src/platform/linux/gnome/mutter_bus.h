#pragma once

// GIO names a member `signals`, which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include "platform/linux/gnome/bus_failure.h"

#include <chrono>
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

// A call to the compositor failed: it is not there, refused, or went away. what() is the bus's
// English message, for the log; `failure` is its kind, which the app puts in the user's words.
class MutterError : public std::runtime_error {
public:
    explicit MutterError(const std::string &message, BusFailure failure = BusFailure::other)
        : std::runtime_error(message)
        , failure(failure)
    {}
    BusFailure failure;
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
    // Returns once the signal thread has handled every signal that reached this connection
    // before the call. Not from the signal thread.
    void handleSignalsSoFar();

    // Whether a name has an owner on the bus.
    bool hasOwner(const char *name) const;

    // Tells whether a name has an owner, on the signal thread: once the bus has answered, and
    // at every change after. Nobody waits for the bus meanwhile. Returns the watch's id.
    using OwnerHandler = std::function<void(bool owned)>;
    unsigned watchName(const char *name, OwnerHandler handler);
    void unwatchName(unsigned id);

    // Runs `work` on the signal thread once `delay` has passed, unless cancelled first; once
    // cancel() returns it neither runs nor is running. Any thread, the signal thread too.
    unsigned runLater(std::chrono::milliseconds delay, std::function<void()> work);
    void cancel(unsigned id);

    GDBusConnection *connection() const { return connection_; }

private:
    void runOnSignalThread(std::function<void()> work);

    GDBusConnection *connection_ = nullptr;
    GMainContext *context_ = nullptr;
    GMainLoop *loop_ = nullptr;
    std::thread thread_;
};

} // namespace quorvel::platform::gnome
