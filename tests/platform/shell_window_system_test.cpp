// The window calls of our GNOME Shell extension, in a headless gnome-shell that loaded it.
#include "platform/linux/gio_workspace.h"
#include "platform/linux/gnome/shell_window_system.h"
#include "support/child_process.h"
#include "support/event_loop.h"
#include "support/gnome_session.h"
#include "support/wayland/wayland_client_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

using quorvel::platform::Point;
using quorvel::platform::Rect;
using quorvel::platform::Size;
using quorvel::platform::WindowId;
using quorvel::platform::WindowIdentity;
using quorvel::platform::WindowOwner;
using Unavailability = quorvel::platform::WindowSystemUnavailability;
using quorvel::platform::gnome::ShellWindowSystem;
using quorvel::testing::ChildProcess;
using quorvel::testing::HeadlessGnomeSession;
using quorvel::testing::runUntil;
using quorvel::testing::WaylandClientProcess;

bool nameHasOwner(GDBusConnection *bus, const char *name)
{
    GVariant *reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    return owned;
}

constexpr const char *outOfDateUuid = "out-of-date@quorvel.org";

// A folder of this test process's own for the extensions it makes: the session links them, so
// tests that run at once (also in the release roots, which share /tmp) must not rewrite each
// other's while a shell reads them. Removed when the process ends.
std::filesystem::path ownFolder(const char *uuid)
{
    static const struct Folder {
        std::filesystem::path path =
            std::filesystem::temp_directory_path() / ("quorvel-shell-extensions-" + std::to_string(::getpid()));
        ~Folder()
        {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } folder;
    const auto path = folder.path / uuid;
    std::filesystem::create_directories(path);
    return path;
}

// A copy of our extension, under another uuid, that names only a shell version no shell has.
std::string outOfDateCopy()
{
    const auto folder = ownFolder(outOfDateUuid);
    std::filesystem::copy_file(std::filesystem::path(QUORVEL_SHELL_EXTENSION_DIR) / "extension.js",
                               folder / "extension.js", std::filesystem::copy_options::overwrite_existing);
    std::ofstream(folder / "metadata.json")
        << R"({"uuid": ")" << outOfDateUuid << R"(", "name": "Old", "description": "Old", "shell-version": ["1"]})";
    return folder.string();
}

void callShell(GDBusConnection *bus, const char *method, const char *uuid)
{
    GVariant *reply = g_dbus_connection_call_sync(bus, "org.gnome.Shell", "/org/gnome/Shell",
                                                  "org.gnome.Shell.Extensions", method, g_variant_new("(s)", uuid),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    ASSERT_TRUE(reply) << method;
    g_variant_unref(reply);
}

// Whether the shell has got to the extension (it reports a state for it).
bool extensionKnown(GDBusConnection *bus, const char *uuid)
{
    GVariant *reply = g_dbus_connection_call_sync(
        bus, "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Extensions", "GetExtensionInfo",
        g_variant_new("(s)", uuid), G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply)
        return false;
    GVariant *info = g_variant_get_child_value(reply, 0);
    double state = 0;
    const bool known = g_variant_lookup(info, "state", "d", &state);
    g_variant_unref(info);
    g_variant_unref(reply);
    return known;
}

std::string environmentOf(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The foot processes of this session (other sessions on the machine may run their own).
std::vector<pid_t> footsOf(const HeadlessGnomeSession &session)
{
    std::vector<pid_t> found;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code unreadable;
        if (std::filesystem::read_symlink(it->path() / "exe", unreadable).filename() != "foot")
            continue;
        const std::string wanted = "XDG_RUNTIME_DIR=" + session.runtimeDir();
        const std::string environment = environmentOf(pid_t(std::stoi(name)));
        if (environment.find(std::string(1, '\0') + wanted + '\0') != std::string::npos
            || environment.starts_with(wanted + '\0'))
            found.push_back(pid_t(std::stoi(name)));
    }
    return found;
}

bool hasPid(const std::vector<WindowOwner> &owners, pid_t pid)
{
    return std::any_of(owners.begin(), owners.end(), [pid](const WindowOwner &o) { return o.pid == pid; });
}

// Whatever the shell's state of the extension, the advice is true: nothing to do while it runs or
// is on its way, a switch only where switching on can help, and no "switch it on" for a shell that
// refused the extension or a screen that is locked.
TEST(ShellExtensionAdviceTest, EveryKnownStateOfShell43To51GetsTrueAdvice)
{
    using Advice = ShellWindowSystem::Advice;
    struct Case {
        std::optional<int> state;
        bool locked;
        Advice advice;
    };
    const Advice usable{.usable = true};
    const Advice switchOn{.switchOn = true, .reason = Unavailability::extensionSwitchedOff};
    const std::vector<Case> cases{
        {1, false, usable},
        {8, false, usable}, // activating (48 and later)
        {5, false, usable}, // downloading
        {2, false, switchOn},
        {6, false, switchOn}, // initialized: found, never enabled
        {7, false, switchOn}, // deactivating (48 and later)
        {2, true, {.reason = Unavailability::screenLocked}},
        {7, true, {.reason = Unavailability::screenLocked}},
        {1, true, usable},
        {3, false, {.reason = Unavailability::extensionFailed}},
        {4, false, {.reason = Unavailability::extensionUnsupported}},
        {4, true, {.reason = Unavailability::extensionUnsupported}},
        {99, false, {.reason = Unavailability::extensionNotLoaded}},
        {std::nullopt, false, {.reason = Unavailability::extensionNotLoaded}},
        {42, false, {.reason = Unavailability::extensionNotLoaded}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("state " + (c.state ? std::to_string(*c.state) : std::string("none"))
                     + (c.locked ? ", locked" : ""));
        EXPECT_EQ(ShellWindowSystem::adviceFor(c.state, c.locked), c.advice);
    }
}

constexpr const char *lockModeUuid = "lock-mode@tests.quorvel.org";

// An extension of the test's own that puts the shell into its lock screen's session mode and back,
// as locking the screen does; a headless shell has no lock screen to lock. Made in the form our
// extension was built in, for the shell that loads it; on at the lock screen itself.
std::string lockModeExtension()
{
    std::ifstream built(std::filesystem::path(QUORVEL_SHELL_EXTENSION_DIR) / "extension.js");
    std::stringstream text;
    text << built.rdbuf();
    const bool module = text.str().find("export default") != std::string::npos;
    std::ifstream builtMetadata(std::filesystem::path(QUORVEL_SHELL_EXTENSION_DIR) / "metadata.json");
    std::stringstream metadataText;
    metadataText << builtMetadata.rdbuf();
    const std::string metadata = metadataText.str();
    const auto versions = metadata.substr(metadata.find("\"shell-version\""));
    const auto folder = ownFolder(lockModeUuid);
    std::ofstream(folder / "metadata.json")
        << R"({"uuid": ")" << lockModeUuid << R"(", "name": "Lock mode", "description": "Test", )"
        << versions.substr(0, versions.find(']') + 1) << R"(, "session-modes": ["user", "unlock-dialog"]})";
    const char *body = R"js(
const INTERFACE = `<node><interface name="org.quorvel.TestLockMode">
  <method name="Lock"/><method name="Unlock"/>
</interface></node>`;
class LockMode {
    enable() {
        this._exported = Gio.DBusExportedObject.wrapJSObject(INTERFACE, this);
        this._exported.export(Gio.DBus.session, '/org/quorvel/TestLockMode');
        this._name = Gio.bus_own_name_on_connection(Gio.DBus.session, 'org.quorvel.TestLockMode',
            Gio.BusNameOwnerFlags.NONE, null, null);
    }
    disable() {
        Gio.bus_unown_name(this._name);
        this._exported.unexport();
    }
    Lock() { Main.sessionMode.pushMode('unlock-dialog'); }
    Unlock() { Main.sessionMode.popMode('unlock-dialog'); }
}
)js";
    std::ofstream script(folder / "extension.js");
    if (module) {
        script << "import Gio from 'gi://Gio';\n"
                  "import * as Main from 'resource:///org/gnome/shell/ui/main.js';\n"
                  "import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';\n"
               << body
               << "export default class LockModeExtension extends Extension {\n"
                  "    enable() { this._mode = new LockMode(); this._mode.enable(); }\n"
                  "    disable() { this._mode.disable(); this._mode = null; }\n}\n";
    } else {
        script << "const { Gio } = imports.gi;\nconst Main = imports.ui.main;\n"
               << body << "function init() { return new LockMode(); }\n";
    }
    return folder.string();
}

class ShellWindowSystemTest : public ::testing::Test {
protected:
    static HeadlessGnomeSession::Options shellWithOurExtension()
    {
        HeadlessGnomeSession::Options options;
        options.compositor = "gnome-shell";
        options.shellExtensions = {QUORVEL_SHELL_EXTENSION_DIR, outOfDateCopy(), lockModeExtension()};
        return options;
    }

    void SetUp() override
    {
        session_.exportEnvironment();
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        ASSERT_TRUE(runUntil([&] { return nameHasOwner(bus_, ShellWindowSystem::busName); }))
            << "the shell did not load the extension; see " << session_.logPath("gnome-shell");
        windows_.emplace(QUORVEL_SHELL_EXTENSION_UUID);
    }
    void TearDown() override
    {
        windows_.reset();
        if (bus_)
            g_object_unref(bus_);
    }

    // The window of a test window process, once the extension lists it.
    std::optional<WindowIdentity> windowOf(WaylandClientProcess &client)
    {
        const auto ready = client.waitForLineStartingWith("ready ");
        if (ready.empty())
            return std::nullopt;
        const std::int64_t pid = std::stoll(ready.substr(6));
        std::optional<WindowIdentity> found;
        runUntil([&] {
            for (const auto &identity : windows_->identities())
                if (identity.pid == pid)
                    found = identity;
            return found.has_value();
        });
        return found;
    }

    HeadlessGnomeSession session_{shellWithOurExtension()};
    GDBusConnection *bus_ = nullptr;
    std::optional<ShellWindowSystem> windows_;
};

TEST_F(ShellWindowSystemTest, ListsANewWindowWithWhoMadeItAndMovesResizesAndActivatesIt)
{
    std::vector<std::string> created;
    const guint subscription = g_dbus_connection_signal_subscribe(
        bus_, nullptr, "org.quorvel.Windows", "WindowCreated", ShellWindowSystem::objectPath,
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection *, const char *, const char *, const char *, const char *, GVariant *parameters,
           gpointer data) {
            gint32 pid = 0;
            g_variant_get_child(parameters, 1, "i", &pid);
            static_cast<std::vector<std::string> *>(data)->push_back(std::to_string(pid));
        },
        &created, nullptr);

    WaylandClientProcess client(QUORVEL_TEST_WINDOW, session_.environment());
    const auto window = windowOf(client);
    ASSERT_TRUE(window) << client.errors();
    EXPECT_EQ(window->className, "quorvel-test-window");
    EXPECT_EQ(window->applicationId, "");
    EXPECT_TRUE(std::find(windows_->windows().begin(), windows_->windows().end(), window->window)
                != windows_->windows().end());
    EXPECT_TRUE(runUntil([&] { return !created.empty() && created.back() == std::to_string(*window->pid); }));
    g_dbus_connection_signal_unsubscribe(bus_, subscription);

    const auto before = windows_->frame(window->window);
    ASSERT_TRUE(before);
    ASSERT_TRUE(windows_->setSize(window->window, {800, 500}));
    ASSERT_TRUE(windows_->setPosition(window->window, {300, 200}));
    EXPECT_TRUE(runUntil([&] { return windows_->frame(window->window) == Rect{300, 200, 800, 500}; }))
        << "frame is " << windows_->frame(window->window).value_or(Rect{}).x;

    windows_->activate(window->window);
    EXPECT_TRUE(runUntil([&] { return windows_->activeWindow() == window->window; }));
}

TEST_F(ShellWindowSystemTest, LeavesMaximizedStateToMoveAndBringsAMinimizedWindowBack)
{
    WaylandClientProcess client(QUORVEL_TEST_WINDOW, session_.environment());
    const auto window = windowOf(client);
    ASSERT_TRUE(window) << client.errors();

    client.send("maximize");
    ASSERT_TRUE(runUntil([&] { return windows_->frame(window->window).value_or(Rect{}).width >= 1900; }));
    ASSERT_TRUE(windows_->setPosition(window->window, {100, 120}));
    EXPECT_TRUE(runUntil([&] {
        const auto frame = windows_->frame(window->window);
        return frame && frame->x == 100 && frame->y == 120 && frame->width < 1900;
    }));

    client.send("minimize");
    ASSERT_TRUE(runUntil([&] { return windows_->isMinimized(window->window); }));
    windows_->unminimize(window->window);
    EXPECT_TRUE(runUntil([&] { return !windows_->isMinimized(window->window); }));
}

TEST_F(ShellWindowSystemTest, AGoneWindowRefusesEveryCall)
{
    const WindowId gone = 7;
    ASSERT_FALSE(windows_->frame(gone));
    EXPECT_FALSE(windows_->setPosition(gone, {1, 1}));
    EXPECT_FALSE(windows_->setSize(gone, {600, 400}));
    EXPECT_FALSE(windows_->isMinimized(gone));
}

TEST_F(ShellWindowSystemTest, EnablesTheExtensionOnFirstUseAndSaysWhatToDoWhenItCannot)
{
    EXPECT_EQ(windows_->unavailableReason(), std::nullopt);

    GVariant *reply = g_dbus_connection_call_sync(bus_, "org.gnome.Shell", "/org/gnome/Shell",
                                                  "org.gnome.Shell.Extensions", "DisableExtension",
                                                  g_variant_new("(s)", QUORVEL_SHELL_EXTENSION_UUID), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    ASSERT_TRUE(reply);
    g_variant_unref(reply);
    ASSERT_TRUE(runUntil([&] { return !nameHasOwner(bus_, ShellWindowSystem::busName); }));

    // One the shell did not find at its start waits for the next login.
    ShellWindowSystem notInstalled("not-installed@quorvel.org");
    EXPECT_EQ(notInstalled.unavailableReason(), Unavailability::extensionNotLoaded);
    // One made for other shells stays refused, however often it is used. (Shells from 45 on load
    // extensions one after another after their start, and know this one only once they got to it.)
    ASSERT_TRUE(runUntil([&] { return extensionKnown(bus_, outOfDateUuid); }));
    ShellWindowSystem outOfDate(outOfDateUuid);
    for (int use = 0; use < 2; ++use)
        EXPECT_EQ(outOfDate.unavailableReason(), Unavailability::extensionUnsupported) << "use " << use;

    // Switched off by the user: the first use switches it on again.
    EXPECT_EQ(windows_->unavailableReason(), std::nullopt);
    EXPECT_TRUE(runUntil([&] { return nameHasOwner(bus_, ShellWindowSystem::busName); }));
}

// A terminal rounds a size to its character cells (foot, from 1.15 on: 800x500 asked, 798x494
// got) and answers the resize before the move comes, or at once: the move lands all the same, and
// so does the next attempt's resize to the same size and move, which the client answers with
// nothing. foot's window, and the test window rounding to cells of 7x13 where foot is older.
TEST_F(ShellWindowSystemTest, AResizeThenAMoveOfAWindowThatRoundsItsSizeLandsWhereAsked)
{
    ChildProcess foot({.argv = {"foot", "cat"}, .logPath = session_.logPath("foot")});
    WaylandClientProcess client(QUORVEL_TEST_WINDOW, session_.environment());
    const auto rounding = windowOf(client);
    ASSERT_TRUE(rounding) << client.errors();
    client.send("cells");
    ASSERT_FALSE(client.waitForLineStartingWith("cells").empty());
    std::optional<WindowIdentity> terminal;
    ASSERT_TRUE(runUntil([&] {
        for (const auto &identity : windows_->identities())
            if (identity.pid == foot.pid())
                terminal = identity;
        return terminal && windows_->frame(terminal->window);
    })) << "no foot window; see "
        << session_.logPath("foot");

    struct Step {
        Size size;
        Point to;
    };
    const Step steps[] = {{{800, 500}, {300, 200}}, {{800, 500}, {640, 360}}, {{640, 410}, {100, 90}}};
    for (const WindowId window : {terminal->window, rounding->window}) {
        for (const Step &step : steps) {
            SCOPED_TRACE("window " + std::to_string(window) + " to " + std::to_string(step.to.x) + ","
                         + std::to_string(step.to.y));
            ASSERT_TRUE(windows_->setSize(window, step.size));
            ASSERT_TRUE(windows_->setPosition(window, step.to));
            EXPECT_TRUE(runUntil([&] {
                const auto frame = windows_->frame(window);
                return frame && frame->x == step.to.x && frame->y == step.to.y
                       && std::abs(frame->width - step.size.width) < 40
                       && std::abs(frame->height - step.size.height) < 40;
            })) <<
                [&] {
                    const auto frame = windows_->frame(window).value_or(Rect{});
                    return "frame " + std::to_string(frame.x) + "," + std::to_string(frame.y) + " "
                           + std::to_string(frame.width) + "x" + std::to_string(frame.height);
                }();
        }
    }
}

// An app the user started before (GIO launched it from its desktop file, as the shell does) is
// found while the extension is off, so it is not started again, and its window is moved once the
// extension is back; with the extension, its window says which desktop file it belongs to.
TEST_F(ShellWindowSystemTest, AnAppThatAlreadyRunsIsFoundWithoutTheExtensionAndMovedOnceItIsBack)
{
    const std::string entry = "/usr/share/applications/foot.desktop";
    ASSERT_TRUE(std::filesystem::exists(entry));
    callShell(bus_, "DisableExtension", QUORVEL_SHELL_EXTENSION_UUID);
    ASSERT_TRUE(runUntil([&] { return !nameHasOwner(bus_, ShellWindowSystem::busName); }));

    ChildProcess launcher({.argv = {"gio", "launch", entry}, .logPath = session_.logPath("gio-launch")});
    std::vector<pid_t> foots;
    ASSERT_TRUE(runUntil([&] { return !(foots = footsOf(session_)).empty(); }));
    const pid_t foot = foots.front();

    quorvel::platform::GioWorkspace workspace(*windows_);
    ASSERT_TRUE(windows_->identities().empty());
    EXPECT_TRUE(hasPid(workspace.runningApplications("foot.desktop"), foot));
    EXPECT_FALSE(hasPid(workspace.runningApplications("org.gnome.TextEditor.desktop"), foot));

    // The first use switches the extension on again; the window comes with it.
    EXPECT_EQ(windows_->unavailableReason(), std::nullopt);
    ASSERT_TRUE(runUntil([&] { return !windows_->windowsOf({.pid = foot}).empty(); })) << [&] {
        std::string seen = "foot " + std::to_string(foot) + "; windows:";
        for (const auto &w : windows_->identities())
            seen += " " + std::to_string(w.pid.value_or(-1)) + "/" + w.className;
        return seen;
    }();
    const auto identities = windows_->identities();
    const auto identity =
        std::find_if(identities.begin(), identities.end(), [&](const WindowIdentity &w) { return w.pid == foot; });
    ASSERT_NE(identity, identities.end());
    EXPECT_EQ(identity->applicationId, "foot"); // the desktop file the shell matched
    ASSERT_TRUE(hasPid(workspace.runningApplications("foot.desktop"), foot));
    const WindowId window = windows_->windowsOf({.pid = foot}).front();
    ASSERT_TRUE(windows_->setSize(window, {700, 450}));
    ASSERT_TRUE(windows_->setPosition(window, {1000, 500}));
    EXPECT_TRUE(runUntil([&] {
        const auto frame = windows_->frame(window);
        return frame && frame->x == 1000 && frame->y == 500;
    }));
    ::kill(foot, SIGTERM);
}

// The extension stays on at the lock screen, so a launch made meanwhile is still placed.
TEST_F(ShellWindowSystemTest, KeepsPlacingWindowsWhileTheScreenIsLocked)
{
    WaylandClientProcess client(QUORVEL_TEST_WINDOW, session_.environment());
    const auto window = windowOf(client);
    ASSERT_TRUE(window) << client.errors();
    ASSERT_TRUE(runUntil([&] { return nameHasOwner(bus_, "org.quorvel.TestLockMode"); }));
    const auto lockMode = [&](const char *method) {
        GError *error = nullptr;
        GVariant *reply = g_dbus_connection_call_sync(bus_, "org.quorvel.TestLockMode", "/org/quorvel/TestLockMode",
                                                      "org.quorvel.TestLockMode", method, nullptr, nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        EXPECT_TRUE(reply) << method << ": " << (error ? error->message : "");
        g_clear_error(&error);
        if (reply)
            g_variant_unref(reply);
    };

    lockMode("Lock");
    // The shell switches extensions off at once as the mode changes; a call that answers now
    // answers from an extension that stayed on.
    EXPECT_TRUE(nameHasOwner(bus_, ShellWindowSystem::busName));
    ASSERT_TRUE(windows_->setPosition(window->window, {250, 150}));
    EXPECT_TRUE(runUntil([&] {
        const auto frame = windows_->frame(window->window);
        return frame && frame->x == 250 && frame->y == 150;
    }));
    EXPECT_EQ(windows_->unavailableReason(), std::nullopt);
    lockMode("Unlock");
}

} // namespace
