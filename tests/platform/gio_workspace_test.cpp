#include "platform/linux/ewmh_window_system.h"
#include "platform/linux/gio_workspace.h"
#include "platform/test_window_process.h"
#include "support/event_loop.h"
#include "support/x_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <csignal>
#include <fstream>

namespace quorvel::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class GioWorkspaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        // Entries under applications/ here are found by their desktop-file id.
        ASSERT_TRUE(QDir(folder.path()).mkpath("applications"));
        qputenv("XDG_DATA_HOME", folder.path().toUtf8());
        server.exportDisplay();
        windows = std::make_unique<platform::EwmhWindowSystem>(server.display());
        workspace = std::make_unique<platform::GioWorkspace>(*windows, server.display());
    }
    void TearDown() override
    {
        for (const auto pid : launched)
            ::kill(pid_t(pid), SIGTERM);
    }

    std::string writeEntry(const std::string &file, const std::string &body)
    {
        const auto path = folder.filePath("applications/" + QString::fromStdString(file)).toStdString();
        std::ofstream(path) << "[Desktop Entry]\nType=Application\n" << body;
        return path;
    }

    XorgDummyServer server{{.windowManager = true}};
    QTemporaryDir folder;
    std::unique_ptr<platform::EwmhWindowSystem> windows;
    std::unique_ptr<platform::GioWorkspace> workspace;
    std::vector<std::int64_t> launched;
};

TEST_F(GioWorkspaceTest, ReadsTheEntry)
{
    const auto path = writeEntry("org.example.Test.desktop", "Name=Test Window\nExec=true\nStartupWMClass=QuorvelTest\n");
    const auto app = workspace->application(path);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->id, "org.example.Test.desktop");
    EXPECT_EQ(app->name, "Test Window");
    EXPECT_EQ(app->startupWMClass, std::optional<std::string>("QuorvelTest"));

    // GIO refuses an entry whose program is not there.
    EXPECT_FALSE(workspace->application(writeEntry("gone.desktop", "Name=Gone\nExec=/nonexistent/gone\n")));
    EXPECT_FALSE(workspace->application(folder.filePath("missing.desktop").toStdString()));
}

TEST_F(GioWorkspaceTest, IconNamesAreTheThemeNamesOrTheFileOfTheEntryIcon)
{
    const auto themed = workspace->iconNames(writeEntry("themed.desktop", "Name=Themed\nExec=true\nIcon=org.example.Themed\n"));
    ASSERT_FALSE(themed.empty());
    EXPECT_EQ(themed.front(), "org.example.Themed");

    const auto file = folder.filePath("file.png").toStdString();
    EXPECT_THAT(workspace->iconNames(writeEntry("file.desktop", "Name=File\nExec=true\nIcon=" + file + "\n")),
                ElementsAre(file));
    EXPECT_THAT(workspace->iconNames(writeEntry("bare.desktop", "Name=Bare\nExec=true\n")), IsEmpty());
    EXPECT_THAT(workspace->iconNames(folder.filePath("none.desktop").toStdString()), IsEmpty());
}

TEST_F(GioWorkspaceTest, LaunchesWithoutAShellAndFindsTheInstanceByItsProcess)
{
    // A shell would run the second command; GIO passes it as arguments to the program.
    const auto marker = folder.filePath("ran").toStdString();
    const auto path = writeEntry("launch.desktop", std::string("Name=Launch\nExec=") + QUORVEL_TEST_WINDOW_CLIENT +
                                                       " --geometry 300x200+50+50 ; touch " + marker + "\n");
    const auto launch = workspace->openApplication(path);
    ASSERT_FALSE(launch.error) << *launch.error;
    ASSERT_TRUE(launch.pid);
    launched.push_back(*launch.pid);

    ASSERT_TRUE(runUntil([&] { return !windows->windowsOfProcess(*launch.pid).empty(); }));
    EXPECT_THAT(workspace->runningApplications("launch.desktop"), Contains(*launch.pid));
    EXPECT_TRUE(workspace->activate(*launch.pid));
    EXPECT_FALSE(std::ifstream(marker).good());
}

TEST_F(GioWorkspaceTest, FindsAnInstanceStartedElsewhereByItsWindowClass)
{
    TestWindowProcess other(server.display());
    writeEntry("classy.desktop", "Name=Classy\nExec=true\nStartupWMClass=QuorvelTest\n");
    writeEntry("plain.desktop", "Name=Plain\nExec=false\n");
    ASSERT_TRUE(runUntil([&] { return !windows->windowsOfProcess(other.pid()).empty(); }));
    EXPECT_THAT(workspace->runningApplications("classy.desktop"), Contains(std::int64_t(other.pid())));
    EXPECT_THAT(workspace->runningApplications("plain.desktop"), IsEmpty());
    EXPECT_THAT(workspace->runningApplications("unknown.desktop"), IsEmpty());
}

TEST_F(GioWorkspaceTest, LaunchFailureCarriesADescription)
{
    const auto launch = workspace->openApplication(writeEntry("broken.desktop", "Name=Broken\nExec=/nonexistent/broken\n"));
    ASSERT_TRUE(launch.error);
    EXPECT_FALSE(launch.error->empty());
    EXPECT_FALSE(launch.pid);
    EXPECT_TRUE(workspace->openApplication(folder.filePath("none.desktop").toStdString()).error);
    EXPECT_FALSE(workspace->activate(999999));
}

} // namespace
} // namespace quorvel::testing
