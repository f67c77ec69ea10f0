#pragma once

#include "platform/window_system.h"
#include "platform/workspace.h"

#include <map>
#include <memory>
#include <set>
#include <string>

namespace quorvel::platform {

// Workspace on GIO's desktop entries (parsed and launched by GIO, never through a shell) and on
// the X server's managed windows: an instance runs when a window's _NET_WM_PID is a process of
// the application's executable or of a launch made here, or its WM_CLASS is the entry's
// StartupWMClass. Activation goes through the window system.
class GioWorkspace final : public Workspace {
public:
    // An empty display name means $DISPLAY; without a reachable server no instance is found.
    explicit GioWorkspace(WindowSystem &windows, const std::string &displayName = {});
    ~GioWorkspace() override;

    std::optional<DesktopApplication> application(const std::string &entryPath) override;
    std::vector<std::string> iconNames(const std::string &entryPath) override;
    std::vector<std::int64_t> runningApplications(const std::string &desktopId) override;
    ApplicationLaunch openApplication(const std::string &entryPath) override;
    bool activate(std::int64_t pid) override;

private:
    struct ManagedWindow {
        std::optional<std::int64_t> pid;
        std::string instanceName;
        std::string className;
    };
    std::vector<ManagedWindow> managedWindows();
    // The entry path of a desktop-file id: a launch made here, else GIO's lookup.
    std::optional<std::string> entryPathOf(const std::string &desktopId);

    struct X;
    std::unique_ptr<X> x_;
    WindowSystem &windows_;
    std::map<std::string, std::string> launchedEntries_;          // desktop id -> entry path
    std::map<std::string, std::set<std::int64_t>> launchedPids_; // desktop id -> processes
};

} // namespace quorvel::platform
