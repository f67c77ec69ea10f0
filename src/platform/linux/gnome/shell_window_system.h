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

    // Installed after the shell started: the shell finds extensions only at login.
    static constexpr const char *notLoadedText =
        "GNOME Shell 尚未加载 Oribel 窗口扩展，无法将窗口移到目标屏幕；请注销并重新登录后再试。";
    // Switched off, and switching it on again did not take.
    static constexpr const char *switchedOffText =
        "Oribel 窗口扩展已关闭，无法将窗口移到目标屏幕；请在“扩展”应用中打开“Oribel 窗口”。";
    // Refused as made for other GNOME versions: no switch helps, only another build.
    static constexpr const char *unsupportedText =
        "这台电脑的 GNOME Shell 不支持已安装的 Oribel 窗口扩展版本，无法将窗口移到目标屏幕；请安装适合此 GNOME 版本的 "
        "Oribel。";
    // Loaded, but it failed in this shell.
    static constexpr const char *failedText =
        "Oribel 窗口扩展在 GNOME Shell 中出错，无法将窗口移到目标屏幕；请重新安装 Oribel，再注销并重新登录。";
    // A shell that switches extensions off on its lock screen.
    static constexpr const char *lockedText = "这台电脑的屏幕已锁定，无法将窗口移到目标屏幕；请先在电脑上解锁。";

    // What the shell's state of the extension (org.gnome.Shell.Extensions, 43 to 51; absent when
    // the shell does not know it) means for placing windows: usable now or in a moment, worth
    // switching on, or the text that says why not and what to do.
    struct Advice {
        bool usable = false;
        bool switchOn = false; // try EnableExtension once; `text` is for when that fails
        const char *text = nullptr;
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
    std::optional<std::string> unavailableReason() override;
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
