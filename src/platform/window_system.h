#pragma once

#include "platform/geometry.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvel::platform {

using WindowId = std::uint32_t;

// What a managed window says about who made it. Every field may be missing: classic X clients
// set no _NET_WM_PID, and only toolkits that took part in startup notification set a startup id.
struct WindowIdentity {
    WindowId window = 0;
    std::optional<std::int64_t> pid;      // _NET_WM_PID
    std::string startupId;                // _NET_STARTUP_ID, the launch's startup-notification id
    std::string instanceName, className;  // WM_CLASS
    std::string applicationId;            // _GTK_APPLICATION_ID
    // Tells the window from an earlier one that had the same id: X hands a closed client's ids
    // to the next client, so a relaunched app's window often has its predecessor's id. 0 where
    // ids are never reused.
    std::uint64_t instance = 0;
    bool operator==(const WindowIdentity &) const = default;
};

// The application or launch whose windows are wanted, by whatever is known of it.
struct WindowOwner {
    std::optional<std::int64_t> pid;
    std::string startupId;
    std::vector<std::string> wmClasses; // the entry's StartupWMClass, its desktop id without ".desktop"
    std::string applicationId;          // the desktop id without ".desktop"
    // Windows that were there before the launch, each with its instance then: only the pid can
    // claim them. A window under such an id with another instance is new.
    std::map<WindowId, std::uint64_t> earlierWindows;
    bool operator==(const WindowOwner &) const = default;
};

// The owner's windows, in list order, by the strongest evidence that finds any: the pid first,
// then the startup id, then the application id or WM_CLASS.
std::vector<WindowId> windowsOwnedBy(const WindowOwner &owner, const std::vector<WindowIdentity> &windows);

// What keeps windows from being placed, as the window system finds it. The words for the user
// (what happened and what to do) are the app's: desktop/window_system_unavailable_text.h.
enum class WindowSystemUnavailability {
    extensionNotLoaded,   // installed after the shell started, which finds extensions only at login
    extensionSwitchedOff, // switched off, and switching it on again did not take
    extensionUnsupported, // made for other versions of the shell: only another build helps
    extensionFailed,      // loaded, but it failed in this shell
    screenLocked,         // the shell keeps extensions off on its lock screen
};

// Other applications' top-level windows, as the window manager manages them. Frames are outer
// frames (decorations included) in desktop coordinates.
class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // Every managed window, in the window manager's list order.
    virtual std::vector<WindowId> windows() = 0;
    // The same windows, each with what identifies its maker.
    virtual std::vector<WindowIdentity> identities() = 0;
    virtual std::optional<WindowId> activeWindow() = 0;

    // Absent when the window is gone or has no area.
    virtual std::optional<Rect> frame(WindowId window) = 0;
    // Each leaves maximized state first, since window managers ignore moves of maximized
    // windows. False when the request could not be made (the window is gone).
    virtual bool setPosition(WindowId window, Point topLeft) = 0;
    virtual bool setSize(WindowId window, Size size) = 0;

    // Raises and focuses.
    virtual void activate(WindowId window) = 0;
    virtual bool isMinimized(WindowId window) = 0;
    virtual void unminimize(WindowId window) = 0;

    // Absent when windows can be placed; else what keeps them from it.
    virtual std::optional<WindowSystemUnavailability> unavailableReason() { return std::nullopt; }
    // Whether windows() can list the desktop's windows now, so that an empty list means none.
    virtual bool listsWindows() { return true; }

    std::vector<WindowId> windowsOf(const WindowOwner &owner) { return windowsOwnedBy(owner, identities()); }
    // The focused window, when it is one of the owner's.
    std::optional<WindowId> focusedWindowOf(const WindowOwner &owner);
};

} // namespace quorvel::platform
