#pragma once

#include "platform/window_system.h"

#include <gio/gio.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvel::platform::gnome {

// WindowSystem on GNOME, through our GNOME Shell extension's D-Bus API (mutter has no window calls
// of its own on the bus). The extension is enabled on first use when it is installed but off.
// Main thread.
class ShellWindowSystem final : public WindowSystem {
public:
    static constexpr const char *busName = "org.quorvel.Windows";
    static constexpr const char *objectPath = "/org/quorvel/Windows";

    // What the shell's state of the extension (org.gnome.Shell.Extensions, 43 to 51; absent when
    // the shell does not know it) means for placing windows: usable now or in a moment, worth
    // switching on, or what keeps it from being used.
    struct Advice {
        bool usable = false;
        bool switchOn = false; // try EnableExtension once; `reason` is for when that fails
        std::optional<WindowSystemUnavailability> reason;
        bool operator==(const Advice &) const = default;
    };
    static Advice adviceFor(std::optional<int> state, bool screenLocked);

    // On the session bus of the environment. Throws std::runtime_error when there is none.
    explicit ShellWindowSystem(std::string extensionUuid);
    ~ShellWindowSystem() override;
    ShellWindowSystem(const ShellWindowSystem &) = delete;
    ShellWindowSystem &operator=(const ShellWindowSystem &) = delete;

    std::vector<WindowId> windows() override;
    std::vector<WindowIdentity> identities() override;
    std::optional<WindowId> activeWindow() override;
    std::optional<Rect> frame(WindowId window) override;
    bool setPosition(WindowId window, Point topLeft) override;
    bool setSize(WindowId window, Size size) override;
    void activate(WindowId window) override;
    bool isMinimized(WindowId window) override;
    void unminimize(WindowId window) override;
    std::optional<WindowSystemUnavailability> unavailableReason() override;
    bool listsWindows() override { return extensionAnswers(); }

    struct Window {
        WindowIdentity identity;
        Rect frame;
        bool minimized = false;
        bool focused = false;
    };

private:
    std::vector<Window> list();
    std::optional<Window> find(WindowId window);
    bool call(const char *method, GVariant *arguments);
    bool extensionAnswers();
    bool screenLocked();

    GDBusConnection *bus_ = nullptr;
    std::string extensionUuid_;
    bool enableAsked_ = false;
};

// One entry of the extension's window list; exposed for tests.
ShellWindowSystem::Window windowFromListEntry(GVariant *entry);

// The application whose window has the keyboard focus, as the extension knows it: the desktop
// file the shell matched it to (or its GTK application id) and its WM class. Absent when the
// extension does not answer; empty names when no window has the focus. Any thread.
struct FocusedApplication {
    std::string appId;
    std::string wmClass;
};
std::optional<FocusedApplication> focusedApplication(GDBusConnection *bus);

} // namespace quorvel::platform::gnome
