// The window calls of our GNOME Shell extension, in a headless gnome-shell that loaded it.
#include "platform/linux/gnome/shell_window_system.h"
#include "support/event_loop.h"
#include "support/gnome_session.h"
#include "support/wayland/wayland_client_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

using quorvel::platform::Point;
using quorvel::platform::Rect;
using quorvel::platform::Size;
using quorvel::platform::WindowId;
using quorvel::platform::WindowIdentity;
using quorvel::platform::gnome::ShellWindowSystem;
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

// A copy of our extension, under another uuid, that names only a shell version no shell has.
std::string outOfDateCopy()
{
    const auto folder = std::filesystem::temp_directory_path() / outOfDateUuid;
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(std::filesystem::path(QUORVEL_SHELL_EXTENSION_DIR) / "extension.js",
                               folder / "extension.js", std::filesystem::copy_options::overwrite_existing);
    std::ofstream(folder / "metadata.json")
        << R"({"uuid": ")" << outOfDateUuid << R"(", "name": "Old", "description": "Old", "shell-version": ["1"]})";
    return folder.string();
}

class ShellWindowSystemTest : public ::testing::Test {
protected:
    static HeadlessGnomeSession::Options shellWithOurExtension()
    {
        HeadlessGnomeSession::Options options;
        options.compositor = "gnome-shell";
        options.shellExtensions = {QUORVEL_SHELL_EXTENSION_DIR, outOfDateCopy()};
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
    EXPECT_EQ(notInstalled.unavailableReason(), std::string(ShellWindowSystem::notLoadedText));
    // One made for other shells stays refused, however often it is used.
    ShellWindowSystem outOfDate(outOfDateUuid);
    for (int use = 0; use < 2; ++use)
        EXPECT_EQ(outOfDate.unavailableReason(), std::string(ShellWindowSystem::unsupportedText)) << "use " << use;

    // Switched off by the user: the first use switches it on again.
    EXPECT_EQ(windows_->unavailableReason(), std::nullopt);
    EXPECT_TRUE(runUntil([&] { return nameHasOwner(bus_, ShellWindowSystem::busName); }));
}

} // namespace
