#pragma once

#include "platform/window_system.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::platform {

// An application as a desktop entry describes it. The entry file stands for the application
// and its desktop-file id identifies it.
struct DesktopApplication {
    std::string id;   // the desktop-file id, e.g. "org.example.Editor.desktop"
    std::string name; // the entry's Name, localized
    std::string path; // the entry file
    std::optional<std::string> startupWMClass;
    // Whether menus offer it: false for NoDisplay and Hidden entries, and for entries that
    // OnlyShowIn or NotShowIn keep off the current desktop.
    bool shown = true;
    bool operator==(const DesktopApplication &) const = default;
};

// Why an application could not be launched. The words for the user are the app's
// (desktop/launch_failure_text.h); the launcher's own message, which is its library's, rides along.
enum class LaunchFailureKind {
    notAnApplication, // the file is no application entry that can be launched
    launcherFailed,   // the launcher refused or could not start it
};
struct LaunchFailure {
    LaunchFailureKind kind = LaunchFailureKind::launcherFailed;
    std::string detail; // the launcher's message, already in the user's language; may be empty
    bool operator==(const LaunchFailure &) const = default;
};

// The outcome of launching an application: what finds its new windows (its process, when the
// launcher knows it), or why it could not be launched.
struct ApplicationLaunch {
    WindowOwner owner;
    std::optional<LaunchFailure> error; // set on failure
    bool operator==(const ApplicationLaunch &) const = default;
};

// Desktop applications: reading their entries, launching them, finding and raising the ones
// that run. Main thread.
class Workspace {
public:
    virtual ~Workspace() = default;

    // The application the entry file describes; absent when it is not a readable application entry.
    virtual std::optional<DesktopApplication> application(const std::string &entryPath) = 0;
    // The entry's icon: the theme's names for it, most specific first, or the absolute path of
    // its image file; empty when the entry names no icon or cannot be read.
    virtual std::vector<std::string> iconNames(const std::string &entryPath) = 0;
    // The running instances of the application with the id, each as the owner that finds its
    // windows (its process, or for windows that name no process, what a launch would find them
    // by), in the window manager's order; empty when none runs or the id is unknown.
    virtual std::vector<WindowOwner> runningApplications(const std::string &desktopId) = 0;
    // Launches the application of the entry as its Exec line says, without a shell.
    virtual ApplicationLaunch openApplication(const std::string &entryPath) = 0;
    // Raises and focuses a window of the owner; false when it has none.
    virtual bool activate(const WindowOwner &owner) = 0;
    // Opens the link with the user's default application for its scheme (a browser for https,
    // a mail client for mailto); false when none is set or it cannot be started.
    virtual bool openURL(const std::string &url) = 0;
};

} // namespace quorvel::platform
