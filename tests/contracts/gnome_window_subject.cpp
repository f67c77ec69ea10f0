#include "window_contract.h"

#include "platform/linux/gnome/shell_window_system.h"
#include "support/gnome_session.h"
#include "support/wait.h"
#include "support/wayland/wayland_client_process.h"

#include <gio/gio.h>

#include <map>
#include <stdexcept>

namespace {

using quorvel::testing::HeadlessGnomeSession;
using quorvel::testing::WaylandClientProcess;

HeadlessGnomeSession::Options shellWithOurExtension()
{
    HeadlessGnomeSession::Options options;
    options.compositor = "gnome-shell";
    options.shellExtensions = {QUORVEL_SHELL_EXTENSION_DIR};
    return options;
}

struct ExportedShellSession : HeadlessGnomeSession {
    ExportedShellSession() : HeadlessGnomeSession(shellWithOurExtension()) { exportEnvironment(); }
};

bool extensionAnswers()
{
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return false;
    GVariant *reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", quorvel::platform::gnome::ShellWindowSystem::busName), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    g_object_unref(bus);
    return owned;
}

// gnome-shell with our extension manages the GTK test window; "ready PID" says it is shown.
class GnomeWindowSubject final : public quorvel::testing::WindowSubject {
public:
    GnomeWindowSubject()
    {
        if (!quorvel::testing::eventually(extensionAnswers))
            throw std::runtime_error("the shell did not load the extension; see " + gnome_.logPath("gnome-shell"));
        windows_.emplace(QUORVEL_SHELL_EXTENSION_UUID);
        // No window has the focus while the overview the shell opens at start is up.
        gnome_.closeOverview();
    }
    ~GnomeWindowSubject() override
    {
        processes_.clear();
        windows_.reset();
    }

    quorvel::platform::WindowSystem &windows() override { return *windows_; }

    std::int64_t openWindow(Shown shown) override
    {
        auto process = std::make_unique<WaylandClientProcess>(QUORVEL_TEST_WINDOW, gnome_.environment());
        const auto ready = process->waitForLineStartingWith("ready ");
        if (ready.empty())
            throw std::runtime_error("the test window did not start: " + process->errors());
        const std::int64_t pid = std::stoll(ready.substr(6));
        // The extension lists a window once mutter has placed and shown it, which a window minimized
        // before that never is; and a maximize asked for as the window maps may be lost. So each is
        // asked for as a user does, once the window is up.
        if (shown != Shown::normal) {
            if (!quorvel::testing::eventually([&] { return !windows_->windowsOf({.pid = pid}).empty(); }))
                throw std::runtime_error("the extension did not list the test window");
            process->send(shown == Shown::maximized ? "maximize" : "minimize");
        }
        processes_[pid] = std::move(process);
        return pid;
    }
    void closeWindow(std::int64_t pid) override { processes_.erase(pid); }

private:
    ExportedShellSession gnome_;
    std::optional<quorvel::platform::gnome::ShellWindowSystem> windows_;
    std::map<std::int64_t, std::unique_ptr<WaylandClientProcess>> processes_;
};

} // namespace

std::unique_ptr<quorvel::testing::WindowSubject> quorvel::testing::makeWindowSubject()
{
    return std::make_unique<GnomeWindowSubject>();
}
