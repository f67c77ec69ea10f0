#pragma once

#include "platform/window_system.h"

#include <gio/gio.h>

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

    static constexpr const char *notLoadedText =
        "GNOME Shell 尚未加载 Quorvel 窗口扩展，无法将窗口移到目标屏幕；请注销并重新登录后再试。";
    static constexpr const char *switchedOffText =
        "Quorvel 窗口扩展未启用，无法将窗口移到目标屏幕；请在“扩展”应用中启用“Quorvel windows”。";
    // The shell refused to load it: it was made for other GNOME versions, or failed in this one.
    static constexpr const char *unsupportedText =
        "此版本的 GNOME Shell 无法加载 Quorvel 窗口扩展，无法将窗口移到目标屏幕；请安装适合此 GNOME 版本的 Quorvel。";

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

    GDBusConnection *bus_ = nullptr;
    std::string extensionUuid_;
    bool enableAsked_ = false;
};

// One entry of the extension's window list; exposed for tests.
ShellWindowSystem::Window windowFromListEntry(GVariant *entry);

} // namespace quorvel::platform::gnome
