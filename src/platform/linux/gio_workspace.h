#pragma once

#include "platform/window_system.h"
#include "platform/workspace.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace quorvel::platform {

// Workspace on GIO's desktop entries (parsed and launched by GIO, never through a shell) and on
// the window system's managed windows: an instance runs when a window's _NET_WM_PID is a process
// of the application's program (unless that program is an interpreter, which runs many apps) or
// of a launch made here, its WM_CLASS is the entry's StartupWMClass (in any case, as the shell
// compares it), or the window's application id (GTK's, or the desktop file the shell matched) is
// the entry's. A launch carries a startup-notification id and the entry's window class and
// application id, so that windows without a pid are found too; a running instance whose windows
// name no process is found by the same marks. Where the window system cannot list windows (GNOME
// without our shell extension), a process runs the entry when GIO launched it from the entry's
// file (as the shell launches apps) or it runs the entry's program.
class GioWorkspace final : public Workspace {
public:
    explicit GioWorkspace(WindowSystem &windows);

    std::optional<DesktopApplication> application(const std::string &entryPath) override;
    std::vector<std::string> iconNames(const std::string &entryPath) override;
    bool openURL(const std::string &url) override;
    std::vector<WindowOwner> runningApplications(const std::string &desktopId) override;
    ApplicationLaunch openApplication(const std::string &entryPath) override;
    bool activate(const WindowOwner &owner) override;

private:
    // The entry path of a desktop-file id: a launch made here, else GIO's lookup.
    std::optional<std::string> entryPathOf(const std::string &desktopId);

    WindowSystem &windows_;
    std::uint64_t launches_ = 0;
    std::map<std::string, std::string> launchedEntries_;          // desktop id -> entry path
    std::map<std::string, std::set<std::int64_t>> launchedPids_; // desktop id -> processes
    std::map<std::string, std::set<std::string>> launchedStartupIds_; // desktop id -> startup ids
};

// Whether a program, named by its path or file name, is an interpreter or launcher that runs
// other programs (a shell, python3.11, env, ...): its process says nothing about which app runs.
bool isInterpreter(const std::string &program);

} // namespace quorvel::platform
