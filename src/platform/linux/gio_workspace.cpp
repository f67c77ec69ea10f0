#include "platform/linux/gio_workspace.h"

#include <gio/gdesktopappinfo.h>

#include <QLoggingCategory>

#include <algorithm>
#include <array>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <unistd.h>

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

// The program the entry runs, as a canonical path; absent when it is an interpreter, whose
// processes may be any app.
std::optional<std::string> executableOf(GDesktopAppInfo *info)
{
    const char *executable = g_app_info_get_executable(G_APP_INFO(info));
    if (!executable || !*executable || isInterpreter(executable))
        return std::nullopt;
    std::unique_ptr<char, decltype(&g_free)> found(g_find_program_in_path(executable), &g_free);
    const auto canonical = found ? canonicalPath(found.get()) : std::nullopt;
    // A link such as /usr/bin/python3 names the interpreter only once resolved.
    if (!canonical || isInterpreter(*canonical))
        return std::nullopt;
    return canonical;
}

std::string withoutDesktopSuffix(const std::string &desktopId)
{
    constexpr std::string_view suffix = ".desktop";
    return desktopId.ends_with(suffix) ? desktopId.substr(0, desktopId.size() - suffix.size()) : desktopId;
}

struct LaunchContextDeleter {
    void operator()(GAppLaunchContext *context) const { g_object_unref(context); }
};

// What finds the application's windows when they name no process: its application id, and its
// entry's StartupWMClass or its id as the window class.
WindowOwner ownerByMarks(const std::string &desktopId, const std::optional<std::string> &startupWMClass)
{
    WindowOwner owner;
    owner.applicationId = withoutDesktopSuffix(desktopId);
    if (startupWMClass)
        owner.wmClasses.push_back(*startupWMClass);
    owner.wmClasses.push_back(owner.applicationId);
    return owner;
}

bool processAlive(std::int64_t pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

// The shell matches a window's class to StartupWMClass in any case.
bool sameIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return g_ascii_tolower(char(x)) == g_ascii_tolower(char(y));
           });
}

// A process's environment, read up to a bound (it is another program's memory) into a buffer
// that the caller reuses for each process.
std::string_view environmentOf(const std::string &pid, std::string &buffer)
{
    constexpr std::size_t bound = 256 * 1024;
    buffer.resize(bound);
    std::ifstream file("/proc/" + pid + "/environ", std::ios::binary);
    file.read(buffer.data(), std::streamsize(bound));
    return std::string_view(buffer).substr(0, std::size_t(std::max<std::streamsize>(file.gcount(), 0)));
}

std::string_view variable(std::string_view environment, std::string_view name)
{
    while (!environment.empty()) {
        const auto end = environment.find('\0');
        const std::string_view entry = environment.substr(0, end);
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
            return entry.substr(name.size() + 1);
        if (end == std::string_view::npos)
            break;
        environment.remove_prefix(end + 1);
    }
    return {};
}

// This user's processes that run the entry, by /proc, for when no window can be listed (GNOME
// without our shell extension). GIO marks the process it launches from an entry, as the shell's
// own launches are made, with the entry's path and that process's pid (its children inherit the
// path but not the pid); a process started otherwise is known by its program.
std::vector<std::int64_t> processesOfEntry(const std::string &entryPath, const std::optional<std::string> &executable)
{
    std::vector<std::int64_t> found;
    const auto entry = canonicalPath(entryPath);
    std::string buffer;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos || name.size() > 9)
            continue;
        const std::int64_t pid = std::stoll(name);
        if (pid == ::getpid())
            continue;
        const std::string_view environment = environmentOf(name, buffer);
        const std::string_view launchedFrom = variable(environment, "GIO_LAUNCHED_DESKTOP_FILE");
        const bool launchedFromEntry = !launchedFrom.empty() && entry
                                       && canonicalPath(std::string(launchedFrom)) == entry
                                       && variable(environment, "GIO_LAUNCHED_DESKTOP_FILE_PID") == name;
        if (launchedFromEntry || (executable && canonicalPath("/proc/" + name + "/exe") == executable))
            found.push_back(pid);
    }
    return found;
}

} // namespace

bool isInterpreter(const std::string &program)
{
    static constexpr std::array<std::string_view, 27> interpreters{
        "sh",  "bash", "dash",   "zsh",  "ksh",    "mksh",   "csh",    "tcsh", "fish",
        "env", "python", "pypy", "perl", "ruby",   "node",   "nodejs", "lua",  "luajit",
        "php", "tclsh",  "wish", "java", "mono",   "dotnet", "gjs",    "wine", "flatpak"};
    std::string name = std::filesystem::path(program).filename().string();
    // Versioned names: python3.11, lua5.4, tclsh8.6, perl5.36.0.
    name.erase(name.find_last_not_of("0123456789.") + 1);
    return std::find(interpreters.begin(), interpreters.end(), name) != interpreters.end();
}

GioWorkspace::GioWorkspace(WindowSystem &windows) : windows_(windows) {}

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
    // GIO's rules for menus cover NoDisplay and OnlyShowIn/NotShowIn; Hidden is asked apart.
    app.shown = g_app_info_should_show(G_APP_INFO(info.get())) && !g_desktop_app_info_get_is_hidden(info.get());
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

bool GioWorkspace::openURL(const std::string &url)
{
    // Asked of GIO itself rather than through a launcher script, which would report success
    // whether or not anything could open the link.
    const std::unique_ptr<char, decltype(&g_free)> scheme(g_uri_parse_scheme(url.c_str()), &g_free);
    if (!scheme)
        return false;
    const std::unique_ptr<GAppInfo, GObjectDeleter> handler(g_app_info_get_default_for_uri_scheme(scheme.get()));
    if (!handler)
        return false;
    GList uris{const_cast<char *>(url.c_str()), nullptr, nullptr};
    GError *error = nullptr;
    const bool opened = g_app_info_launch_uris(handler.get(), &uris, nullptr, &error);
    if (error)
        g_error_free(error);
    return opened;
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

std::vector<WindowOwner> GioWorkspace::runningApplications(const std::string &desktopId)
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

    std::vector<WindowOwner> owners;
    const auto add = [&owners](std::int64_t pid) {
        if (std::none_of(owners.begin(), owners.end(), [pid](const WindowOwner &o) { return o.pid == pid; }))
            owners.push_back({.pid = pid});
    };
    WindowOwner byMarks = ownerByMarks(desktopId, wmClass);
    bool markedWindow = false;
    const auto &ourStartupIds = launchedStartupIds_[desktopId];
    const auto windows = windows_.identities();
    for (const auto &window : windows) {
        if (!window.pid) {
            // A classic client names no process: it is known by what a launch knows it by.
            if (markedWindow)
                continue;
            const bool ours = !window.startupId.empty() && ourStartupIds.contains(window.startupId);
            if (ours || !windowsOwnedBy(byMarks, {window}).empty()) {
                if (ours)
                    byMarks.startupId = window.startupId;
                markedWindow = true;
                owners.push_back(byMarks);
            }
            continue;
        }
        const bool classMatches =
            wmClass
            && (sameIgnoringCase(window.className, *wmClass) || sameIgnoringCase(window.instanceName, *wmClass));
        // The desktop file the shell itself matched the window to (GNOME), or its GTK id.
        const bool shellMatches = !window.applicationId.empty() && window.applicationId == byMarks.applicationId;
        const bool launchedHere = launched.contains(*window.pid);
        const bool runsExecutable =
            executable && canonicalPath("/proc/" + std::to_string(*window.pid) + "/exe") == executable;
        if (classMatches || shellMatches || launchedHere || runsExecutable)
            add(*window.pid);
    }
    // A process launched here that has no window yet still runs.
    for (const auto pid : launched)
        add(pid);
    // Where no window can be listed, the processes themselves say whether it runs; where windows
    // are listed, a process of the app that shows none is opened again, which brings one up.
    if (owners.empty() && windows.empty() && !windows_.listsWindows())
        for (const auto pid : processesOfEntry(*path, executable))
            add(pid);
    return owners;
}

ApplicationLaunch GioWorkspace::openApplication(const std::string &entryPath)
{
    const auto info = appInfoAt(entryPath);
    const auto app = application(entryPath);
    if (!info || !app)
        return {{}, LaunchFailure{LaunchFailureKind::notAnApplication, {}}};
    ApplicationLaunch launch;
    WindowOwner &owner = launch.owner;
    owner = ownerByMarks(app->id, app->startupWMClass);
    for (const auto &window : windows_.identities())
        owner.earlierWindows.emplace(window.window, window.instance);
    // Toolkits put DESKTOP_STARTUP_ID on their first window as _NET_STARTUP_ID; the id is unique
    // to this launch.
    owner.startupId = "quorvel-" + std::to_string(::getpid()) + "-" + std::to_string(++launches_) + "-" +
                      owner.applicationId;
    const std::unique_ptr<GAppLaunchContext, LaunchContextDeleter> context(g_app_launch_context_new());
    g_app_launch_context_setenv(context.get(), "DESKTOP_STARTUP_ID", owner.startupId.c_str());

    GError *error = nullptr;
    const gboolean ok = g_desktop_app_info_launch_uris_as_manager(
        info.get(), nullptr, context.get(), G_SPAWN_SEARCH_PATH, nullptr, nullptr,
        [](GDesktopAppInfo *, GPid pid, gpointer data) { static_cast<WindowOwner *>(data)->pid = pid; }, &owner,
        &error);
    if (!ok) {
        // GIO's message, in the user's locale, is the only account of what failed: it goes as the detail.
        std::string detail = error && error->message ? error->message : "";
        g_clear_error(&error);
        return {{}, LaunchFailure{LaunchFailureKind::launcherFailed, std::move(detail)}};
    }
    launchedEntries_[app->id] = entryPath;
    launchedStartupIds_[app->id].insert(owner.startupId);
    if (owner.pid)
        launchedPids_[app->id].insert(*owner.pid);
    return launch;
}

bool GioWorkspace::activate(const WindowOwner &owner)
{
    auto window = windows_.focusedWindowOf(owner);
    if (!window) {
        const auto all = windows_.windowsOf(owner);
        if (all.empty())
            return false;
        window = all.front();
    }
    windows_.activate(*window);
    return true;
}

} // namespace quorvel::platform
