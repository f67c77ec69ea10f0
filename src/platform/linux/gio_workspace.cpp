#include "platform/linux/gio_workspace.h"

#include "platform/linux/xcb_handle.h"

#include <gio/gdesktopappinfo.h>

#include <QLoggingCategory>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <stdexcept>

Q_LOGGING_CATEGORY(lcWorkspace, "com.nimbel.tessaro.Workspace")

namespace quorvel::platform {

namespace {

struct GObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using AppInfo = std::unique_ptr<GDesktopAppInfo, GObjectDeleter>;

AppInfo appInfoAt(const std::string &path)
{
    return AppInfo(g_desktop_app_info_new_from_filename(path.c_str()));
}

std::optional<std::string> canonicalPath(const std::filesystem::path &path)
{
    std::error_code error;
    auto canonical = std::filesystem::canonical(path, error);
    if (error)
        return std::nullopt;
    return canonical.string();
}

// The program the entry runs, as a canonical path.
std::optional<std::string> executableOf(GDesktopAppInfo *info)
{
    const char *executable = g_app_info_get_executable(G_APP_INFO(info));
    if (!executable || !*executable)
        return std::nullopt;
    std::unique_ptr<char, decltype(&g_free)> found(g_find_program_in_path(executable), &g_free);
    return found ? canonicalPath(found.get()) : std::nullopt;
}

bool processAlive(std::int64_t pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

} // namespace

struct GioWorkspace::X {
    std::optional<xcb::Connection> connection;
    xcb_atom_t clientList = XCB_ATOM_NONE;
    xcb_atom_t wmPid = XCB_ATOM_NONE;
};

GioWorkspace::GioWorkspace(WindowSystem &windows, const std::string &displayName)
    : x_(std::make_unique<X>()), windows_(windows)
{
    try {
        x_->connection.emplace(displayName);
        x_->clientList = x_->connection->atom("_NET_CLIENT_LIST");
        x_->wmPid = x_->connection->atom("_NET_WM_PID");
    } catch (const std::runtime_error &error) {
        qCWarning(lcWorkspace) << "no X server for finding running applications:" << error.what();
        x_->connection.reset();
    }
}

GioWorkspace::~GioWorkspace() = default;

std::optional<DesktopApplication> GioWorkspace::application(const std::string &entryPath)
{
    const auto info = appInfoAt(entryPath);
    if (!info)
        return std::nullopt;
    DesktopApplication app;
    const char *id = g_app_info_get_id(G_APP_INFO(info.get()));
    // An entry outside the data directories is named by its file, as the specification does
    // for entries at the top of an applications folder.
    app.id = id ? id : std::filesystem::path(entryPath).filename().string();
    app.name = g_app_info_get_name(G_APP_INFO(info.get()));
    app.path = entryPath;
    if (const char *wmClass = g_desktop_app_info_get_startup_wm_class(info.get()))
        app.startupWMClass = wmClass;
    return app;
}

std::vector<std::string> GioWorkspace::iconNames(const std::string &entryPath)
{
    std::vector<std::string> names;
    const auto info = appInfoAt(entryPath);
    if (!info)
        return names;
    GIcon *icon = g_app_info_get_icon(G_APP_INFO(info.get()));
    if (!icon)
        return names;
    if (G_IS_THEMED_ICON(icon)) {
        for (const gchar *const *name = g_themed_icon_get_names(G_THEMED_ICON(icon)); name && *name; ++name)
            names.emplace_back(*name);
    } else if (G_IS_FILE_ICON(icon)) {
        const std::unique_ptr<char, decltype(&g_free)> file(g_file_get_path(g_file_icon_get_file(G_FILE_ICON(icon))),
                                                            &g_free);
        if (file)
            names.emplace_back(file.get());
    }
    return names;
}

std::optional<std::string> GioWorkspace::entryPathOf(const std::string &desktopId)
{
    if (const auto launched = launchedEntries_.find(desktopId); launched != launchedEntries_.end())
        return launched->second;
    const AppInfo info(g_desktop_app_info_new(desktopId.c_str()));
    if (!info)
        return std::nullopt;
    const char *path = g_desktop_app_info_get_filename(info.get());
    return path ? std::optional<std::string>(path) : std::nullopt;
}

std::vector<GioWorkspace::ManagedWindow> GioWorkspace::managedWindows()
{
    std::vector<ManagedWindow> result;
    if (!x_->connection || x_->connection->hasError())
        return result;
    auto *c = x_->connection->get();
    xcb_generic_error_t *error = nullptr;
    const auto list = xcb::reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, x_->connection->root(), x_->clientList, XCB_ATOM_WINDOW, 0, 4096),
                               &error),
        error);
    if (!list || list->format != 32)
        return result;
    const auto *windows = static_cast<const xcb_window_t *>(xcb_get_property_value(list.get()));
    const int count = xcb_get_property_value_length(list.get()) / 4;
    for (int i = 0; i < count; ++i) {
        const auto pidCookie = xcb_get_property(c, 0, windows[i], x_->wmPid, XCB_ATOM_CARDINAL, 0, 1);
        const auto classCookie = xcb_get_property(c, 0, windows[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256);
        ManagedWindow window;
        const auto pid = xcb::reply(xcb_get_property_reply(c, pidCookie, &error), error);
        if (pid && pid->format == 32 && xcb_get_property_value_length(pid.get()) == 4)
            window.pid = *static_cast<const std::uint32_t *>(xcb_get_property_value(pid.get()));
        const auto wmClass = xcb::reply(xcb_get_property_reply(c, classCookie, &error), error);
        if (wmClass && wmClass->format == 8) {
            // Two NUL-terminated strings: the instance name, then the class name.
            const std::string value(static_cast<const char *>(xcb_get_property_value(wmClass.get())),
                                    std::size_t(xcb_get_property_value_length(wmClass.get())));
            const auto split = value.find('\0');
            window.instanceName = value.substr(0, split);
            if (split != std::string::npos)
                window.className = value.substr(split + 1, value.find('\0', split + 1) - split - 1);
        }
        result.push_back(std::move(window));
    }
    return result;
}

std::vector<std::int64_t> GioWorkspace::runningApplications(const std::string &desktopId)
{
    const auto path = entryPathOf(desktopId);
    if (!path)
        return {};
    const auto info = appInfoAt(*path);
    if (!info)
        return {};
    const char *wmClassValue = g_desktop_app_info_get_startup_wm_class(info.get());
    const std::optional<std::string> wmClass = wmClassValue ? std::optional<std::string>(wmClassValue) : std::nullopt;
    const auto executable = executableOf(info.get());
    auto &launched = launchedPids_[desktopId];
    std::erase_if(launched, [](std::int64_t pid) { return !processAlive(pid); });

    std::vector<std::int64_t> pids;
    const auto add = [&pids](std::int64_t pid) {
        if (std::find(pids.begin(), pids.end(), pid) == pids.end())
            pids.push_back(pid);
    };
    for (const auto &window : managedWindows()) {
        if (!window.pid)
            continue; // a window of unknown process cannot be raised by process
        const bool classMatches = wmClass && (window.className == *wmClass || window.instanceName == *wmClass);
        const bool launchedHere = launched.contains(*window.pid);
        const bool runsExecutable =
            executable && canonicalPath("/proc/" + std::to_string(*window.pid) + "/exe") == executable;
        if (classMatches || launchedHere || runsExecutable)
            add(*window.pid);
    }
    // A process launched here that has no window yet still runs.
    for (const auto pid : launched)
        add(pid);
    return pids;
}

ApplicationLaunch GioWorkspace::openApplication(const std::string &entryPath)
{
    const auto info = appInfoAt(entryPath);
    if (!info)
        return {std::nullopt, "该文件不是可启动的应用程序桌面项"};
    struct Launched {
        std::optional<std::int64_t> pid;
    } launched;
    GError *error = nullptr;
    const gboolean ok = g_desktop_app_info_launch_uris_as_manager(
        info.get(), nullptr, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
        [](GDesktopAppInfo *, GPid pid, gpointer data) { static_cast<Launched *>(data)->pid = pid; }, &launched,
        &error);
    if (!ok) {
        std::string description = error ? error->message : "未知错误";
        g_clear_error(&error);
        return {std::nullopt, description};
    }
    if (const auto app = application(entryPath)) {
        launchedEntries_[app->id] = entryPath;
        if (launched.pid)
            launchedPids_[app->id].insert(*launched.pid);
    }
    return {launched.pid, std::nullopt};
}

bool GioWorkspace::activate(std::int64_t pid)
{
    auto window = windows_.focusedWindowOfProcess(pid);
    if (!window) {
        const auto all = windows_.windowsOfProcess(pid);
        if (all.empty())
            return false;
        window = all.front();
    }
    windows_.activate(*window);
    return true;
}

} // namespace quorvel::platform
