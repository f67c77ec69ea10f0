/*
 * Runs GioWorkspace on desktop entries written into a temporary data folder, with a real X server
 * and window manager to show the windows. A typical test writes an entry, launches it or starts a
 * client by other means, waits for the window, and then asks which instances run or raises one. An
 * instance is tied to its windows by process id where they name one, otherwise by startup id,
 * window class or application id. The wait matters before a check for an empty result too, which
 * could otherwise pass just because no window is up yet.
 */
#include "platform/linux/gio_workspace.h"
#include "platform/linux/x11/ewmh_window_system.h"
#include "platform/test_window_process.h"
#include "support/event_loop.h"
#include "support/x_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <unistd.h>
#include <fstream>

namespace quorvel::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using platform::WindowOwner;

// The processes among the running instances.
std::vector<std::int64_t> pidsOf(const std::vector<platform::WindowOwner> &owners)
{
    std::vector<std::int64_t> pids;
    // Owners known only by their windows have no process id and are passed over, so the result can
    // be shorter than the input.
    for (const auto &owner : owners)
        if (owner.pid)
            pids.push_back(*owner.pid);
    return pids;
}

class GioWorkspaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        // Entries under applications/ here are found by their desktop-file id.
        ASSERT_TRUE(QDir(folder.path()).mkpath("applications"));
        // Set before the workspace is built, so that its lookups by id find the entries the tests
        // write.
        qputenv("XDG_DATA_HOME", folder.path().toUtf8());
        // GIO reads the desktop's name once per process; every test gives the same.
        qputenv("XDG_CURRENT_DESKTOP", "QuorvelTest");
        server.exportDisplay();
        windows = std::make_unique<platform::EwmhWindowSystem>(server.display());
        // The workspace is given the window system by reference, so that one is made first; the
        // members' order also destroys it last.
        workspace = std::make_unique<platform::GioWorkspace>(*windows);
    }
    void TearDown() override
    {
        // Ends the launched clients, which are processes of their own and would outlive the test.
        for (const auto pid : launched)
            ::kill(pid_t(pid), SIGTERM);
        // A negative number makes kill signal the whole process group.
        for (const auto group : processGroups)
            ::kill(-group, SIGTERM);
    }

    // Writes the entry's opening lines and then the given keys, and returns the full path. A
    // second call with the same name replaces the file. The stream is a temporary, closed at the
    // end of its statement, so the entry is complete on disk before the path is used.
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
    // Whole groups to end, where a process's children would outlive it.
    std::vector<pid_t> processGroups;
};

TEST_F(GioWorkspaceTest, ReadsTheEntry)
{
    // The program true stands in wherever an entry only has to be readable: GIO must find it on
    // the path, but it is not run here.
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
    // Only the first name is fixed here; the list may go on after it.
    EXPECT_EQ(themed.front(), "org.example.Themed");

    // No such file is created: the absolute path in the entry comes back as it is written.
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
    ASSERT_FALSE(launch.error) << launch.error->detail;
    ASSERT_TRUE(launch.owner.pid);
    // Noted at once, so that TearDown ends the client even if a later assertion stops the test.
    launched.push_back(*launch.owner.pid);

    // The process id is known before the client has opened its window, and finding or raising the
    // instance needs that window.
    ASSERT_TRUE(runUntil([&] { return !windows->windowsOf({.pid = *launch.owner.pid}).empty(); }));
    EXPECT_THAT(pidsOf(workspace->runningApplications("launch.desktop")), Contains(*launch.owner.pid));
    EXPECT_TRUE(workspace->activate(launch.owner));
    EXPECT_FALSE(std::ifstream(marker).good());
}

TEST_F(GioWorkspaceTest, FindsAnInstanceStartedElsewhereByItsWindowClass)
{
    TestWindowProcess other(server.display());
    // The entry would run true, not the client that is running, so only the window class can
    // connect the two.
    writeEntry("classy.desktop", "Name=Classy\nExec=true\nStartupWMClass=QuorvelTest\n");
    // The shell compares the class in any case.
    writeEntry("lowercase.desktop", "Name=Lower\nExec=true\nStartupWMClass=quorveltest\n");
    writeEntry("plain.desktop", "Name=Plain\nExec=false\n");
    ASSERT_TRUE(runUntil([&] { return !windows->windowsOf({.pid = other.pid()}).empty(); }));
    EXPECT_THAT(pidsOf(workspace->runningApplications("classy.desktop")), Contains(std::int64_t(other.pid())));
    EXPECT_THAT(pidsOf(workspace->runningApplications("lowercase.desktop")), Contains(std::int64_t(other.pid())));
    // An entry that matches no window and an id without any entry give the same answer, an empty
    // list.
    EXPECT_THAT(workspace->runningApplications("plain.desktop"), IsEmpty());
    EXPECT_THAT(workspace->runningApplications("unknown.desktop"), IsEmpty());
}

TEST_F(GioWorkspaceTest, WindowsWithoutAProcessAreFoundByStartupIdAndWindowClass)
{
    const std::string client = QUORVEL_TEST_WINDOW_CLIENT;
    struct Case {
        const char *label;
        std::string file, arguments;
    };
    // The arguments are pasted into the Exec line, so a line break in them ends that line and
    // starts another key. The third case adds its StartupWMClass this way.
    const std::vector<Case> cases{
        {"a toolkit client that takes part in startup notification", "org.example.Notified.desktop",
         " --no-pid --class Other --startup-notification"},
        {"a classic client named like its entry", "xclassic.desktop", " --no-pid --class XClassic"},
        {"a client named by the entry's StartupWMClass", "classy.desktop",
         " --no-pid --class Fancy\nStartupWMClass=Fancy"},
        {"a client with an application id", "org.example.App.desktop",
         " --no-pid --class Other --application-id org.example.App"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // A window of the same class from before the launch is not the new one.
        TestWindowProcess before(server.display(), {"--no-pid", "--class", "XClassic"});
        // Asked once: a second reply might no longer hold that one window.
        std::vector<platform::WindowId> earlier;
        ASSERT_TRUE(runUntil([&] { return (earlier = windows->windows()).size() == 1; }));

        const auto launch = workspace->openApplication(writeEntry(c.file, "Name=No Pid\nExec=" + client + c.arguments + "\n"));
        ASSERT_FALSE(launch.error) << launch.error->detail;
        // The process id is optional in the owner and serves only the clean-up here; the windows
        // name no process, so they have to be found by the other marks.
        if (launch.owner.pid)
            launched.push_back(*launch.owner.pid);
        std::vector<platform::WindowId> found;
        ASSERT_TRUE(runUntil([&] { return !(found = windows->windowsOf(launch.owner)).empty(); }));
        ASSERT_EQ(found.size(), 1u);
        // This bites in the xclassic case, where the earlier window and the new one both have the
        // class XClassic.
        EXPECT_NE(found.front(), earlier.front());
        EXPECT_TRUE(workspace->activate(launch.owner));
        for (const auto pid : launched)
            ::kill(pid_t(pid), SIGTERM);
        // Forgotten once signalled, so that TearDown doesn't signal a number the system may have
        // given to another process.
        launched.clear();
        before.stop();
        // The next round expects to find exactly one earlier window, so this round's windows must
        // be gone first.
        ASSERT_TRUE(runUntil([&] { return windows->windows().empty(); }));
    }
}

// An instance started elsewhere whose windows name no process is running all the same: found
// by the entry's window class or application id, and its owner finds and raises its window.
// Windows of another application are not it.
TEST_F(GioWorkspaceTest, FindsARunningInstanceWhoseWindowsNameNoProcess)
{
    const std::string client = QUORVEL_TEST_WINDOW_CLIENT;
    // Where the entry adds no key, its file name is all there is to match: xclassic.desktop
    // against the class XClassic, in any case, or org.example.App.desktop against the application
    // id.
    const struct {
        const char *label;
        std::string file, entry;
        std::vector<std::string> window;
    } cases[] = {
        {"by StartupWMClass", "classy.desktop", "StartupWMClass=Fancy\n", {"--no-pid", "--class", "Fancy"}},
        {"by its id as the window class", "xclassic.desktop", "", {"--no-pid", "--class", "XClassic"}},
        {"by application id", "org.example.App.desktop", "",
         {"--no-pid", "--class", "Other", "--application-id", "org.example.App"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        writeEntry(c.file, "Name=No Pid\nExec=" + client + "\n" + c.entry);
        TestWindowProcess stranger(server.display(), {"--no-pid", "--class", "Stranger"});
        TestWindowProcess running(server.display(), c.window);
        // Both windows must be up first, or the stranger could be missing when the checks below
        // rule it out.
        ASSERT_TRUE(runUntil([&] { return windows->windows().size() == 2; }));
        std::vector<platform::WindowOwner> owners;
        ASSERT_TRUE(runUntil([&] { return !(owners = workspace->runningApplications(c.file)).empty(); }));
        ASSERT_EQ(owners.size(), 1u);
        EXPECT_FALSE(owners.front().pid);
        const auto found = windows->windowsOf(owners.front());
        ASSERT_EQ(found.size(), 1u);
        EXPECT_TRUE(workspace->activate(owners.front()));
        // Raising goes through the window manager, so the active window changes only some time
        // after activate has returned true.
        EXPECT_TRUE(runUntil([&] { return windows->activeWindow() == found.front(); }));
        stranger.stop();
        running.stop();
        ASSERT_TRUE(runUntil([&] { return windows->windows().empty(); }));
        // The entry is still there, but an instance known only by its window ends with that
        // window.
        EXPECT_THAT(workspace->runningApplications(c.file), IsEmpty());
    }

}

TEST_F(GioWorkspaceTest, AnInterpreterProgramClaimsNoOtherWindowsOfThatInterpreter)
{
    // A window whose process is a shell, as any shell script's window would be.
    const pid_t shell = fork();
    ASSERT_GE(shell, 0);
    if (shell == 0) {
        ::setpgid(0, 0); // the sleep would outlive the shell, and hold the test's output open
        // The second command keeps the shell in place: with the sleep alone, many shells would
        // replace themselves with it, and the process would no longer be a shell.
        execl("/bin/sh", "sh", "-c", "sleep 60; true", static_cast<char *>(nullptr));
        // Reached only if the shell can't be started. _exit leaves without running the exit
        // handlers and flushing the buffers copied from the test process.
        _exit(127);
    }
    ::setpgid(shell, shell); // also here, so the group exists whichever runs first
    // The group has the shell's own process id as its number, so TearDown reaches the sleep as
    // well.
    processGroups.push_back(shell);
    // The client opens the window but names the shell as its process, which makes it look like a
    // script's window.
    TestWindowProcess window(server.display(), {"--pid", std::to_string(shell)});
    // The entry's program is the same interpreter as the window's process, so a match by program
    // alone would claim that window.
    writeEntry("script.desktop", "Name=Script\nExec=sh -c \"exec true\"\n");
    ASSERT_TRUE(runUntil([&] { return !windows->windowsOf({.pid = shell}).empty(); }));
    EXPECT_THAT(workspace->runningApplications("script.desktop"), IsEmpty());
}

TEST_F(GioWorkspaceTest, EntriesThatMenusLeaveOutAreNotShown)
{
    struct Case {
        const char *body;
        bool shown;
    };
    // QuorvelTest is the desktop name given in SetUp. OnlyShowIn therefore hides an entry that
    // lists only another desktop, and shows one that lists both.
    const std::vector<Case> cases{
        {"", true},
        {"NoDisplay=true\n", false},
        {"Hidden=true\n", false},
        {"OnlyShowIn=SomeOtherDesktop;\n", false},
        {"OnlyShowIn=SomeOtherDesktop;QuorvelTest;\n", true},
        {"NotShowIn=QuorvelTest;\n", false},
    };
    for (const auto &c : cases) {
        const auto app = workspace->application(writeEntry("shown.desktop", std::string("Name=Shown\nExec=true\n") + c.body));
        // An entry left out of menus is still an application and can be read; only its shown flag
        // is false.
        ASSERT_TRUE(app) << c.body;
        EXPECT_EQ(app->shown, c.shown) << c.body;
    }
}

TEST(Interpreters, AreKnownByNameWhateverTheirVersionOrFolder)
{
    struct Case {
        const char *program;
        bool interpreter;
    };
    // A version is passed over, as in python3.11, tclsh8.6 or perl5.36.0, and so is a folder. The
    // rest has to be the whole name: python-editor starts like an interpreter but is none.
    const std::vector<Case> cases{
        {"python3", true},         {"/usr/bin/python3.11", true}, {"sh", true},       {"/usr/bin/dash", true},
        {"env", true},             {"perl5.36.0", true},          {"tclsh8.6", true}, {"/usr/bin/gedit", false},
        {"xlogo", false},          {"python-editor", false},      {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(platform::isInterpreter(c.program), c.interpreter) << c.program;
}

TEST_F(GioWorkspaceTest, LaunchFailureCarriesADescription)
{
    const auto launch = workspace->openApplication(writeEntry("broken.desktop", "Name=Broken\nExec=/nonexistent/broken\n"));
    ASSERT_TRUE(launch.error);
    // GIO takes an entry whose program is nowhere for no application at all.
    EXPECT_EQ(launch.error->kind, platform::LaunchFailureKind::notAnApplication);
    EXPECT_FALSE(launch.owner.pid);
    const auto none = workspace->openApplication(folder.filePath("none.desktop").toStdString());
    ASSERT_TRUE(none.error);
    EXPECT_EQ(none.error->kind, platform::LaunchFailureKind::notAnApplication);
    // No client was started on this display, so no window belongs to this process id and there is
    // nothing to raise.
    EXPECT_FALSE(workspace->activate({.pid = 999999}));
}

TEST_F(GioWorkspaceTest, OpensALinkOnlyWithAnApplicationForItsScheme)
{
    const QString marker = folder.filePath("opened");
    // NoDisplay keeps the handler out of menus but must not keep it from opening links. Its
    // command creates the marker file, which is how the test sees that it ran.
    writeEntry("handler.desktop", "Name=Handler\nExec=touch " + marker.toStdString() +
                                      "\nMimeType=x-scheme-handler/quorvel-test;\nNoDisplay=true\n");
    // Names the handler as the default for the scheme, in the same folder as the entry, where GIO
    // looks it up by its id.
    std::ofstream(folder.filePath("applications/mimeapps.list").toStdString())
        << "[Default Applications]\nx-scheme-handler/quorvel-test=handler.desktop\n";

    EXPECT_FALSE(workspace->openURL("quorvel-nothing://here")) << "no application for the scheme";
    EXPECT_FALSE(workspace->openURL("no scheme at all"));
    EXPECT_TRUE(workspace->openURL("quorvel-test://here"));
    // The handler is a separate process, so openURL can return true before the marker exists.
    EXPECT_TRUE(eventually([&] { return QFile::exists(marker); }));
}

} // namespace
} // namespace quorvel::testing
