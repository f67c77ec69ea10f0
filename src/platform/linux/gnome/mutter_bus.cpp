/*
 * Wraps a private session bus connection and a thread that runs its own main loop. Calls block the
 * calling thread and throw MutterError on failure, while send returns at once and only logs a
 * failure. Signal handlers, name watches and delayed work run on the loop's thread, one after
 * another, so a slow handler holds up the others. Subscribing and its counterparts pass through
 * runOnSignalThread, which waits until the loop has done the work.
 */
#include "platform/linux/gnome/mutter_bus.h"

#include <QLoggingCategory>

#include <gio/gunixfdlist.h>

#include <condition_variable>
#include <mutex>
#include <unistd.h>

namespace quorvel::platform::gnome {

namespace {

Q_LOGGING_CATEGORY(busLog, "com.nimbel.tessaro.Mutter")

std::string takeMessage(GError *error)
{
    // Copied before the error is freed, since the text belongs to it. The caller's pointer is dead
    // afterwards.
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    return message;
}

// The error of a failed call, by its kind, with the bus's message after what was asked.
MutterError failedCall(const std::string &what, GError *error)
{
    // Classified first, because takeMessage frees the error.
    const BusFailure failure = classifyBusError(error);
    return MutterError(what + ": " + takeMessage(error), failure);
}

// Carries the handler through GLib's untyped pointer; GIO deletes it through freeSubscription once
// the subscription is gone.
struct Subscription {
    MutterBus::SignalHandler handler;
};

void deliverSignal(GDBusConnection *, const char *, const char *, const char *, const char *signal,
                   GVariant *parameters, gpointer data)
{
    static_cast<Subscription *>(data)->handler(signal, parameters);
}

void freeSubscription(gpointer data) { delete static_cast<Subscription *>(data); }

void freeOwnerHandler(gpointer data) { delete static_cast<MutterBus::OwnerHandler *>(data); }

void logFailure(GObject *source, GAsyncResult *result, gpointer method)
{
    GError *error = nullptr;
    if (GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error))
        g_variant_unref(reply);
    else
        qCWarning(busLog) << static_cast<const char *>(method) << "failed:" << takeMessage(error).c_str();
}

} // namespace

MutterBus::MutterBus()
{
    GError *error = nullptr;
    // A connection of our own, not the process's shared one: its sessions end when it closes.
    char *address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address)
        throw failedCall("no session bus", error);
    connection_ =
        g_dbus_connection_new_for_address_sync(address,
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                                                    | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, &error);
    g_free(address);
    if (!connection_)
        throw failedCall("cannot reach the session bus", error);
    // With exit-on-close set, GIO would end the whole process when the bus goes away.
    g_dbus_connection_set_exit_on_close(connection_, FALSE);
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] {
        // GIO delivers signals to the thread-default context of the subscribing thread, so this
        // one must be the default here before any subscription is made.
        g_main_context_push_thread_default(context_);
        g_main_loop_run(loop_);
        g_main_context_pop_thread_default(context_);
    });
}

MutterBus::~MutterBus()
{
    // Messages from send may still be queued in the connection; they go out before it closes.
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    // Quit from inside the loop: a quit that comes before the thread runs it would be lost, and
    // the join would wait for ever (a bus made and dropped at once, on a busy machine).
    GSource *quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop *>(loop));
            return G_SOURCE_REMOVE;
        },
        loop_, nullptr);
    g_source_attach(quit, context_);
    g_source_unref(quit);
    thread_.join();
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    // Subscriptions removed on the signal thread leave their free functions to this context.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

// Blocks until the reply or the timeout. A null replyType accepts a reply of any type. Floating
// arguments are consumed, so the caller does not free them.
Variant MutterBus::call(const char *name, const std::string &path, const char *interface, const char *method,
                        GVariant *arguments, const char *replyType, int timeoutMilliseconds) const
{
    GError *error = nullptr;
    GVariant *reply = g_dbus_connection_call_sync(connection_, name, path.c_str(), interface, method, arguments,
                                                  replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, timeoutMilliseconds, nullptr, &error);
    if (!reply)
        throw failedCall(method, error);
    return Variant(reply);
}

Variant MutterBus::callTakingFd(const char *name, const std::string &path, const char *interface, const char *method,
                                GVariant *arguments, const char *replyType, int &fd) const
{
    GError *error = nullptr;
    GUnixFDList *fds = nullptr;
    GVariant *reply = g_dbus_connection_call_with_unix_fd_list_sync(
        connection_, name, path.c_str(), interface, method, arguments, G_VARIANT_TYPE(replyType),
        G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, &fds, nullptr, &error);
    if (!reply)
        throw failedCall(method, error);
    Variant owned(reply);
    gint32 index = -1;
    // The reply holds an index into the descriptor list, not a descriptor: 0 means the first one
    // passed along. The replyType must therefore begin with a handle.
    g_variant_get_child(reply, 0, "h", &index);
    // The list hands out a duplicate, so fd stays open after the list is released and is the
    // caller's to close. A missing list or an index out of range becomes -1 and throws below.
    fd = fds && index >= 0 && index < g_unix_fd_list_get_length(fds) ? g_unix_fd_list_get(fds, index, nullptr) : -1;
    if (fds)
        g_object_unref(fds);
    if (fd < 0)
        throw MutterError(std::string(method) + ": no file descriptor came back");
    return owned;
}

void MutterBus::send(const char *name, const std::string &path, const char *interface, const char *method,
                     GVariant *arguments) const
{
    // The method pointer is kept until the reply arrives, so it must outlive this call, as a
    // string literal does.
    g_dbus_connection_call(connection_, name, path.c_str(), interface, method, arguments, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, logFailure, const_cast<char *>(method));
}

void MutterBus::handleSignalsSoFar()
{
    // The empty job queues behind signals already waiting in the context, so their handlers have
    // run when this returns. Called on the signal thread it runs at once and flushes nothing.
    runOnSignalThread([] {});
}

// Runs work on the signal thread and waits for it. The job can live on this stack because the wait
// outlasts it. On the signal thread itself GLib runs it directly, so handlers may call this
// without a deadlock. The work must not throw through GLib's C code.
void MutterBus::runOnSignalThread(std::function<void()> work)
{
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    struct Job {
        std::function<void()> work;
        std::mutex &mutex;
        std::condition_variable &done;
        bool &finished;
    } job{std::move(work), mutex, done, finished};
    g_main_context_invoke(
        context_,
        [](gpointer data) -> gboolean {
            auto &job = *static_cast<Job *>(data);
            job.work();
            std::lock_guard lock(job.mutex);
            job.finished = true;
            // Notified under the lock, so the waiter cannot return and destroy the condition
            // variable while it is still in use.
            job.done.notify_all();
            return G_SOURCE_REMOVE;
        },
        &job);
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return finished; });
}

// An empty path matches signals from any object of the sender.
unsigned MutterBus::subscribe(const char *sender, const char *interface, const char *signal, const std::string &path,
                              SignalHandler handler)
{
    unsigned id = 0;
    auto *subscription = new Subscription{std::move(handler)};
    // Signals go to the main context that is the thread's default where they were subscribed.
    runOnSignalThread([&] {
        id = g_dbus_connection_signal_subscribe(
            connection_, sender, interface, signal, path.empty() ? nullptr : path.c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, deliverSignal, subscription, freeSubscription);
    });
    return id;
}

void MutterBus::unsubscribe(unsigned id)
{
    // Handlers run on this same thread, so none is halfway through when this returns, unless a
    // handler made the call.
    runOnSignalThread([&] { g_dbus_connection_signal_unsubscribe(connection_, id); });
}

// GIO also reports the present state soon after the watch starts, so the handler is called even if
// the owner never changes.
unsigned MutterBus::watchName(const char *name, OwnerHandler handler)
{
    unsigned id = 0;
    auto *owned = new OwnerHandler(std::move(handler));
    runOnSignalThread([&] {
        id = g_bus_watch_name_on_connection(
            connection_, name, G_BUS_NAME_WATCHER_FLAGS_NONE,
            [](GDBusConnection *, const char *, const char *, gpointer data) {
                (*static_cast<OwnerHandler *>(data))(true);
            },
            [](GDBusConnection *, const char *, gpointer data) { (*static_cast<OwnerHandler *>(data))(false); }, owned,
            freeOwnerHandler);
    });
    return id;
}

void MutterBus::unwatchName(unsigned id)
{
    runOnSignalThread([&] { g_bus_unwatch_name(id); });
}

// Returns without waiting; work runs once on the signal thread. The delay must not be negative, as
// it is cast to an unsigned type. GLib frees the function whether it ran or was cancelled.
unsigned MutterBus::runLater(std::chrono::milliseconds delay, std::function<void()> work)
{
    GSource *source = g_timeout_source_new(guint(delay.count()));
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()> *>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)),
        [](gpointer data) { delete static_cast<std::function<void()> *>(data); });
    const unsigned id = g_source_attach(source, context_);
    g_source_unref(source);
    return id;
}

void MutterBus::cancel(unsigned id)
{
    runOnSignalThread([&] {
        // Looked up in this context, since g_source_remove searches only the global default one.
        // An id whose work has already run is not found, and nothing happens.
        if (GSource *source = g_main_context_find_source_by_id(context_, id))
            g_source_destroy(source);
    });
}

bool MutterBus::hasOwner(const char *name) const
{
    try {
        const auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                                g_variant_new("(s)", name), "(b)", 5000);
        // g_variant_get writes a gboolean, which is an int; a C++ bool would be too small.
        gboolean owned = FALSE;
        g_variant_get(reply.get(), "(b)", &owned);
        return owned;
    } catch (const MutterError &) {
        // A failed or timed-out question counts as no owner, so callers cannot tell the two apart.
        return false;
    }
}

} // namespace quorvel::platform::gnome
