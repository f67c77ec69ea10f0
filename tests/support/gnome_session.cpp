/*
 * Brings up a headless GNOME compositor with a bus, PipeWire and, if asked, a keyring of its own,
 * all inside a temporary runtime folder. The constructor runs the steps in order of need: each bus
 * announces its address, which start() then puts into the environment of programs that follow, and
 * later steps wait for a socket, a bus name or a monitor. Started programs are kept in processes_
 * in start order and stopped from the back, so a program goes before those it relies on.
 */
#include "support/gnome_session.h"

#include "support/wait.h"

#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>

namespace quorvel::testing {
namespace {

// How long a loaded machine may take to bring up one program of the session; measured at
// 0.6-2.6 s for mutter while the machine was busy.
constexpr std::chrono::seconds startBound{60};

// A blocking client of the session's bus. A call gives up after 5 seconds, and a failed one reads
// as false or none instead of throwing, so a caller can ask again until the program has come up.
struct BusConnection {
    explicit BusConnection(const std::string &address)
    {
        GError *error = nullptr;
        connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                 | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!connection) {
            const std::string message = error ? error->message : "unknown error";
            g_clear_error(&error);
            throw std::runtime_error("cannot reach the session's bus: " + message);
        }
    }
    ~BusConnection() { g_object_unref(connection); }
    BusConnection(const BusConnection &) = delete;
    BusConnection &operator=(const BusConnection &) = delete;

    bool hasOwner(const char *name) const
    {
        GVariant *reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "NameHasOwner",
                                                      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
                                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (!reply)
            return false;
        // g_variant_get writes a gboolean, which is an int, so a C++ bool would be too small.
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
        return owned;
    }

    // The compositor has laid out at least one logical monitor.
    bool hasLogicalMonitor() const
    {
        GVariant *reply = g_dbus_connection_call_sync(
            connection, "org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
            "org.gnome.Mutter.DisplayConfig", "GetCurrentState", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
            nullptr, nullptr);
        if (!reply)
            return false;
        // The reply holds serial, monitors, logical monitors and properties, so index 2 is the
        // laid-out ones; the child comes with a reference of its own to release.
        GVariant *logical = g_variant_get_child_value(reply, 2);
        const bool any = g_variant_n_children(logical) > 0;
        g_variant_unref(logical);
        g_variant_unref(reply);
        return any;
    }

    // gnome-shell's overview is open; none when the shell does not answer.
    std::optional<bool> overviewActive() const
    {
        GVariant *reply = g_dbus_connection_call_sync(
            connection, "org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.gnome.Shell", "OverviewActive"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
            5000, nullptr, nullptr);
        if (!reply)
            return std::nullopt;
        // Properties.Get wraps the value in a variant, so it is unpacked once more before its type
        // is checked.
        GVariant *value = nullptr;
        g_variant_get(reply, "(v)", &value);
        const bool active = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
        g_variant_unref(value);
        g_variant_unref(reply);
        return active;
    }

    void closeOverview() const
    {
        GVariant *reply = g_dbus_connection_call_sync(
            connection, "org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Set",
            g_variant_new("(ssv)", "org.gnome.Shell", "OverviewActive", g_variant_new_boolean(FALSE)), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply)
            g_variant_unref(reply);
    }

    GDBusConnection *connection = nullptr;
};

// The log goes with the runtime folder, so a failure quotes its end.
std::string lastLines(const std::string &path, std::size_t count)
{
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    std::string text;
    // With 40 lines and a count of 30 this starts at index 10; the comparison comes first because
    // 5 - 30 would wrap around in an unsigned type.
    for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
        text += lines[i] + "\n";
    return text;
}

bool exists(const std::string &path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

} // namespace

HeadlessGnomeSession::HeadlessGnomeSession(Options options) : options_(std::move(options))
{
    // mkdtemp writes the chosen name over the X's, so this must be a writable array; the folder it
    // makes is open to its owner alone.
    char runtimeTemplate[] = "/tmp/quorvel-gnome.XXXXXX";
    if (!mkdtemp(runtimeTemplate))
        throw std::runtime_error("cannot make the session's runtime folder");
    runtimeDir_ = runtimeTemplate;
    try {
        // Must come first: it adds to the environment and the settings that later steps read, and
        // its system bus must have an address before the shell starts.
        if (options_.compositor == "gnome-shell")
            prepareShell();
        startBus();
        if (options_.keyring)
            startKeyring();
        startPipeWire();
        startCompositor();
    } catch (...) {
        // The destructor does not run when the constructor throws, so the same teardown is done
        // here before the failure goes on to the caller.
        while (!processes_.empty())
            processes_.pop_back();
        std::filesystem::remove_all(runtimeDir_);
        throw;
    }
}

HeadlessGnomeSession::~HeadlessGnomeSession()
{
    while (!processes_.empty())
        processes_.pop_back();
    std::error_code ignored;
    // A session's logs are what tells a slow start from a broken one after the test is over.
    if (const char *keep = std::getenv("QUORVEL_KEEP_SESSION_LOGS"); keep && *keep) {
        const auto into = std::filesystem::path(keep) / std::filesystem::path(runtimeDir_).filename();
        std::filesystem::create_directories(into, ignored);
        for (const auto &entry : std::filesystem::directory_iterator(runtimeDir_, ignored))
            if (entry.path().extension() == ".log")
                std::filesystem::copy_file(entry.path(), into / entry.path().filename(),
                                           std::filesystem::copy_options::overwrite_existing, ignored);
    }
    std::filesystem::remove_all(runtimeDir_, ignored);
}

std::vector<std::pair<std::string, std::string>> HeadlessGnomeSession::environment() const
{
    std::vector<std::pair<std::string, std::string>> variables{
        {"XDG_RUNTIME_DIR", runtimeDir_},
        {"DBUS_SESSION_BUS_ADDRESS", busAddress_},
        {"WAYLAND_DISPLAY", waylandDisplay_},
    };
    // Last, because both users set the variables in order and overwrite: an option that names one
    // of the three above wins.
    variables.insert(variables.end(), options_.environment.begin(), options_.environment.end());
    return variables;
}

void HeadlessGnomeSession::exportEnvironment() const
{
    for (const auto &[name, value] : environment())
        setenv(name.c_str(), value.c_str(), 1);
    unsetenv("DISPLAY");
}

// The name picks the log file and, when it equals the compositor's, adds the private system bus.
// The caller keeps the returned process and so decides how long it lives.
std::unique_ptr<ChildProcess> HeadlessGnomeSession::start(const std::string &name, std::vector<std::string> argv,
                                                         int announceFd)
{
    // Without a session bus address yet, as when the two buses start, a program gets the runtime
    // folder but neither a bus address nor the option variables.
    auto variables = busAddress_.empty() ? std::vector<std::pair<std::string, std::string>>{
                                               {"XDG_RUNTIME_DIR", runtimeDir_}}
                                         : environment();
    // Programs of the session must not reach a display server or bus of the test's own.
    variables.emplace_back("DISPLAY", "");
    // Only the shell gets the stand-in system bus: the test's own programs keep the real one,
    // with avahi on it.
    if (name == options_.compositor && !systemBusAddress_.empty())
        variables.emplace_back("DBUS_SYSTEM_BUS_ADDRESS", systemBusAddress_);
    return std::make_unique<ChildProcess>(ChildProcess::Options{
        .argv = std::move(argv),
        .announceFd = announceFd,
        .logPath = logPath(name),
        .environment = std::move(variables),
    });
}

void HeadlessGnomeSession::closeOverview()
{
    const BusConnection bus(busAddress_);
    // The shell opens it once it has started up, which may be after it answers on the bus.
    if (!eventually([&] { return bus.overviewActive() == true; }, startBound))
        throw std::runtime_error("gnome-shell did not open its overview; see " + logPath(options_.compositor));
    bus.closeOverview();
    // An unanswered query is none, which equals neither true nor false, so silence from the shell
    // satisfies neither this wait nor the one above.
    if (!eventually([&] { return bus.overviewActive() == false; }, startBound))
        throw std::runtime_error("gnome-shell did not close its overview; see " + logPath(options_.compositor));
}

// The value is stored as raw GVariant text, so a string needs its own quotes: '999' with the
// single quotes, not 999. The file must exist already, which startCompositor() sees to.
void HeadlessGnomeSession::changeSetting(const std::string &group, const std::string &key, const std::string &value)
{
    const std::string path = settingsPath();
    GKeyFile *settings = g_key_file_new();
    GError *error = nullptr;
    bool changed = g_key_file_load_from_file(settings, path.c_str(), G_KEY_FILE_KEEP_COMMENTS, &error);
    if (changed) {
        g_key_file_set_value(settings, group.c_str(), key.c_str(), value.c_str());
        // Saved through a new file renamed over the old, so the backend never reads half of it.
        changed = g_key_file_save_to_file(settings, path.c_str(), &error);
    }
    g_key_file_free(settings);
    const std::string message = error ? error->message : "";
    g_clear_error(&error);
    if (!changed)
        throw std::runtime_error("cannot change the compositor's settings: " + message);
}

// This is where GLib's keyfile backend looks below XDG_CONFIG_HOME, so the first part must match
// the folder startCompositor() passes.
std::string HeadlessGnomeSession::settingsPath() const { return runtimeDir_ + "/config/glib-2.0/settings/keyfile"; }

void HeadlessGnomeSession::prepareShell()
{
    // Settings and data of the session's own, so the test's extensions are the only ones.
    const std::string config = runtimeDir_ + "/config", data = runtimeDir_ + "/data";
    std::filesystem::create_directories(data + "/gnome-shell/extensions");
    std::string enabled;
    for (const auto &folder : options_.shellExtensions) {
        // GNOME Shell requires an extension's folder to carry its UUID as name, so the name serves
        // for both the link and the list. A path must not end in a slash, as its filename would
        // then be empty.
        const auto uuid = std::filesystem::path(folder).filename().string();
        std::filesystem::create_directory_symlink(folder, data + "/gnome-shell/extensions/" + uuid);
        enabled += (enabled.empty() ? "'" : ", '") + uuid + "'";
    }
    // Appended as a new group, so settings passed in must end with a newline for the header to
    // start a line.
    options_.compositorSettings +=
        "[org/gnome/shell]\nenabled-extensions=[" + enabled + "]\nwelcome-dialog-last-shown-version='999'\n";
    // Stored with the options, so environment() hands them to later programs of the session and to
    // exportEnvironment() too.
    options_.environment.insert(options_.environment.end(), {{"GSETTINGS_BACKEND", "keyfile"},
                                                            {"XDG_CONFIG_HOME", config},
                                                            {"XDG_DATA_HOME", data}});
    startSystemBus();
}

void HeadlessGnomeSession::startSystemBus()
{
    // gnome-shell aborts at start without a system bus; an empty one of the session's own will do.
    const std::string configPath = runtimeDir_ + "/system-bus.conf";
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // daemon reads it.
    std::ofstream(configPath) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <!-- the address option overrides the listen element, which the parser wants all the same -->
  <type>system</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    // The daemon prints its address on descriptor 3, which start() wires to the pipe, apart from
    // the log on stdout and stderr.
    auto bus = start("system-bus",
                     {"dbus-daemon", "--config-file=" + configPath, "--nofork", "--nopidfile", "--print-address=3",
                      "--address=unix:path=" + runtimeDir_ + "/system_bus_socket"},
                     3);
    const auto address = bus->readAnnouncement(startBound);
    if (!address || address->empty())
        throw std::runtime_error("the private system bus did not start; see " + logPath("system-bus"));
    systemBusAddress_ = *address;
    processes_.push_back(std::move(bus));
}

void HeadlessGnomeSession::startBus()
{
    auto bus = start("dbus-daemon",
                     {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3",
                      "--address=unix:path=" + runtimeDir_ + "/bus"},
                     3);
    const auto address = bus->readAnnouncement(startBound);
    if (!address || address->empty())
        throw std::runtime_error("the session bus did not start; see " + logPath("dbus-daemon"));
    // From here on start() passes the full environment, so programs started later find this bus.
    busAddress_ = *address;
    processes_.push_back(std::move(bus));
}

void HeadlessGnomeSession::startKeyring()
{
    // The keyring reads its unlock password from stdin: a shell feeds it.
    processes_.push_back(start("gnome-keyring",
                               {"sh", "-c",
                                "echo -n quorvel-test | exec gnome-keyring-daemon --foreground --unlock "
                                "--components=secrets"}));
    const BusConnection bus(busAddress_);
    if (!eventually([&] { return bus.hasOwner("org.freedesktop.secrets"); }, startBound))
        throw std::runtime_error("gnome-keyring did not start; see " + logPath("gnome-keyring"));
}

void HeadlessGnomeSession::startPipeWire()
{
    processes_.push_back(start("pipewire", {"pipewire"}));
    auto &pipewire = *processes_.back();
    // A daemon that dies ends the wait at once, and the second check tells that from success;
    // hasExited() stays true after the first time.
    if (!eventually([&] { return exists(runtimeDir_ + "/pipewire-0") || pipewire.hasExited(); }, startBound)
        || pipewire.hasExited())
        throw std::runtime_error("PipeWire did not start; see " + logPath("pipewire"));
    // The session manager links the compositor's streams to their consumers when they connect,
    // which is long after it has started: nothing to wait for here.
    processes_.push_back(start("wireplumber", {"wireplumber"}));
}

void HeadlessGnomeSession::startCompositor()
{
    const std::string configuration = runtimeDir_ + "/config";
    std::filesystem::create_directories(configuration + "/glib-2.0/settings");
    std::ofstream(settingsPath()) << options_.compositorSettings;
    // env sets the keyfile backend even for a compositor that did not go through prepareShell(),
    // then replaces itself with it, so the PID and the signals of stop() belong to the compositor.
    processes_.push_back(start(options_.compositor,
                               {"env", "GSETTINGS_BACKEND=keyfile", "XDG_CONFIG_HOME=" + configuration, options_.compositor,
                                "--headless", "--wayland", "--no-x11", "--wayland-display=" + waylandDisplay_,
                                "--virtual-monitor", "1920x1080"}));
    auto &compositor = *processes_.back();
    const BusConnection bus(busAddress_);
    // The socket is tested first: while it is absent the && chain makes no bus call, each of which
    // may block for 5 seconds. An exit also ends the wait, so the caller asks hasExited() again to
    // tell a crash from a start.
    const auto ready = [&] {
        return compositor.hasExited()
               || (exists(runtimeDir_ + "/" + waylandDisplay_) && bus.hasOwner("org.gnome.Mutter.ScreenCast")
                   && bus.hasOwner("org.gnome.Mutter.RemoteDesktop") && bus.hasLogicalMonitor());
    };
    if (!eventually(ready, startBound) || compositor.hasExited())
        throw std::runtime_error(options_.compositor + " did not start; its log ended:\n"
                                 + lastLines(logPath(options_.compositor), 30));
}

} // namespace quorvel::testing
