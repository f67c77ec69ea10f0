/*
 * Sends launch requests for configured shortcuts through the pairing service and checks the answer
 * that comes back. Each test first arranges shared doubles for the workspace, windows, displays,
 * permissions and extension displays. It then delivers a message, moves the test clock on, and
 * compares the result text and success flag with the open and activate calls that the workspace
 * recorded. Success means the window reached the requested screen, so an application that was
 * opened but not placed counts as a failure.
 */
#include "pairing_fixture.h"

#include <gmock/gmock.h>

#include <QTemporaryDir>

#include <fstream>

namespace quorvel::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using transport::ExtensionDisplayAvailability;
using transport::ExtensionDisplaySlot;
using transport::RemoteInputTarget;

class ShortcutLaunchTest : public PairingServiceTest {
protected:
    void SetUp() override
    {
        PairingServiceTest::SetUp();
        ASSERT_TRUE(folder.isValid());
        // Written to disk so that the "editor" shortcut resolves to a real entry. The file behind
        // "gone" is never created, which is what makes that shortcut fail.
        entry = folder.filePath("org.example.Editor.desktop").toStdString();
        std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Editor\nExec=editor\n";
        // The provider reads the member at each call, so a test can edit or clear the list after
        // set-up and the service sees the change.
        service->setConfiguredShortcutsProvider([this] { return shortcuts; });
        shortcuts = {{{"editor", "编辑器", "org.example.Editor.desktop", std::nullopt}, QUrl::fromLocalFile(QString::fromStdString(entry))},
                     {{"gone", "已删除", std::nullopt, std::nullopt}, QUrl::fromLocalFile(folder.filePath("gone.desktop"))}};
        pair();
    }

    // Runs one launch from request to answer. The five seconds outlast the 3-second wait for a
    // window, so even the slowest failure has been answered by then. Sent messages are cleared
    // afterwards so that a test can launch repeatedly and still find exactly one result each time.
    // With no answer the expectation fails and an empty result is returned, rather than reading
    // the front of an empty list.
    transport::ShortcutLaunchResult launch(const std::string &id, RemoteInputTarget target)
    {
        deliver(msg::LaunchShortcut{id, target});
        advance(std::chrono::seconds(5));
        const auto results = sentOf<msg::ShortcutLaunchResult>();
        EXPECT_EQ(results.size(), 1u);
        clearSent();
        return results.empty() ? transport::ShortcutLaunchResult{} : results.front().result;
    }

    QTemporaryDir folder;
    std::string entry;
    std::vector<desktop::ConfiguredMacShortcut> shortcuts;
};

// Publishing takes the presentations alone, without the entry paths, and does not check the disk:
// "gone" is listed although its file is absent.
TEST_F(ShortcutLaunchTest, PublishSendsEveryPresentationInOrder)
{
    service->publishShortcutApplications();
    drainEvents();
    EXPECT_EQ(sentOf<msg::ShortcutApplications>().at(0).applications,
              (std::vector{shortcuts[0].presentation, shortcuts[1].presentation}));
    // An emptied configuration must still produce a message, with an empty list; at(0) would throw
    // if nothing were sent.
    shortcuts.clear();
    clearSent();
    service->publishShortcutApplications();
    drainEvents();
    EXPECT_THAT(sentOf<msg::ShortcutApplications>().at(0).applications, IsEmpty());
}

TEST_F(ShortcutLaunchTest, RequestsThatCannotLaunchAreAnsweredWithoutLaunching)
{
    struct Case {
        std::string id;
        RemoteInputTarget target;
        std::string message;
    };
    const std::vector<Case> cases{
        {"unknown", RemoteInputTarget::mainDisplay, "该应用已不在这台电脑的快捷栏配置中。"},
        {"editor", RemoteInputTarget::leftExtension, "左扩展屏尚未就绪；请先打开对应扩展屏，或选择电脑主屏。"},
        {"editor", RemoteInputTarget::rightExtension, "右扩展屏尚未就绪；请先打开对应扩展屏，或选择电脑主屏。"},
        {"gone", RemoteInputTarget::mainDisplay, "未在这台电脑上找到“已删除”。请在桌面应用中重新配置。"},
    };
    // A display that is still being created is not ready even though it already has identifier 12.
    // The left slot has no status stored here, so the two extension rows reach the same kind of
    // answer from different states.
    extensionDisplays.storeStatus({ExtensionDisplaySlot::right, ExtensionDisplayAvailability::creating, 12, std::nullopt});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(launch(c.id, c.target), (transport::ShortcutLaunchResult{c.id, false, c.message}));
    }
    // Checked once after all four rows: a single open or activate call from any of them would show
    // here.
    EXPECT_THAT(workspace.calls, IsEmpty());
}

// The order matters: the entry is opened first, and the activation then names the process that
// came from that launch.
TEST_F(ShortcutLaunchTest, ApplicationThatIsNotRunningIsOpenedAndPlaced)
{
    const auto result = launch("editor", RemoteInputTarget::mainDisplay);
    EXPECT_THAT(workspace.calls, ElementsAre("open " + entry, "activate 4242"));
    EXPECT_EQ(result.message, "已打开“编辑器”到电脑主屏。" + std::string(desktop::ShortcutApplicationWindowPlacementService::movedMessage));
    EXPECT_TRUE(result.isSuccess);
}

TEST_F(ShortcutLaunchTest, ALaunchWithoutAProcessIsPlacedByItsWindowClass)
{
    extensionDisplays.storeStatus({ExtensionDisplaySlot::left, ExtensionDisplayAvailability::active, 11, std::nullopt});
    // Identifier 11 ties this display to the left slot's stored status; placement needs both, the
    // status for readiness and the display for its frame.
    displays.displays.push_back({11, {0, 0, 1920, 1080}, 0x5156, 1, false, "QUORVEL-LEFT"});
    // No process identifier is given, so the window can be matched by class alone. The launch
    // names "org.example.Editor" while the window carries "Org.example.editor", so the comparison
    // has to ignore case.
    workspace.launchOutcome = {{.wmClasses = {"org.example.Editor"}}, std::nullopt};
    workspace.launchedWindowClass = "Org.example.editor";

    const auto result = launch("editor", RemoteInputTarget::leftExtension);
    EXPECT_EQ(result, (transport::ShortcutLaunchResult{"editor", true, "已打开“编辑器”到左扩展屏。" +
                                                                           std::string(desktop::ShortcutApplicationWindowPlacementService::movedMessage)}));
}

TEST_F(ShortcutLaunchTest, RunningApplicationIsActivatedOnTheExtensionDisplay)
{
    extensionDisplays.storeStatus({ExtensionDisplaySlot::left, ExtensionDisplayAvailability::active, 11, std::nullopt});
    displays.displays.push_back({11, {1920, 0, 1920, 1080}, 0x5156, 1, false, "DUMMY1"});
    // The window starts with its centre at (420, 340), left of the extension display, which begins
    // at x = 1920. The final centre check can therefore pass only if the window was moved.
    windows.managed[5] = {77, {100, 100, 640, 480}};
    // Two processes run under the same entry, but the window belongs to 77, so 77 is the one to
    // activate and nothing is opened.
    workspace.running["org.example.Editor.desktop"] = {{.pid = 77}, {.pid = 78}};

    const auto result = launch("editor", RemoteInputTarget::leftExtension);
    EXPECT_THAT(workspace.calls, ElementsAre("activate 77"));
    EXPECT_THAT(result.message, StartsWith("已置顶“编辑器”到左扩展屏。"));
    EXPECT_TRUE(result.isSuccess);
    const platform::Rect extension{1920, 0, 1920, 1080};
    EXPECT_TRUE(extension.contains({windows.managed[5].frame.midX(), windows.managed[5].frame.midY()}));
}

// Every row opens the application and then fails at placement, so the answer keeps the "opened"
// sentence, adds the reason and reports no success.
TEST_F(ShortcutLaunchTest, LaunchedButNotPlacedIsAFailureWithItsDetail)
{
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string detail;
    };
    const std::vector<Case> cases{
        {"no accessibility", [&] { permissions.setAccessibilityGranted(false); },
         "已启动，但未授予辅助功能权限，无法将窗口移到目标屏幕。"},
        {"no main display", [&] { displays.displays.clear(); }, "目标显示器不可用。"},
        {"no window", [&] { workspace.launchOpensWindow = false; }, "应用已启动，但 3 秒内未出现可移动窗口。"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Saved because one row empties the display list. Everything a row changes is put back
        // after its launch, and the managed windows are cleared so that a window opened in one row
        // cannot be found by the next.
        const auto saved = displays.displays;
        c.arrange();
        const auto result = launch("editor", RemoteInputTarget::mainDisplay);
        EXPECT_EQ(result, (transport::ShortcutLaunchResult{"editor", false, "已打开“编辑器”到电脑主屏。" + c.detail}));
        permissions.setAccessibilityGranted(true);
        displays.displays = saved;
        workspace.launchOpensWindow = true;
        windows.managed.clear();
    }
}

// A desktop whose windows cannot be moved (GNOME without our shell extension): the answer says
// what happened, that the app was opened or already ran but was not moved, and why; it claims no
// display, and the launch writes no status line and no diagnostic entry.
TEST_F(ShortcutLaunchTest, WindowsThatCannotBeMovedAreExplainedInTheAnswerAlone)
{
    const std::string remedy = "Oribel 窗口扩展已关闭，无法将窗口移到目标屏幕；请在“扩展”应用中打开“Oribel 窗口”。";
    extensionDisplays.storeStatus({ExtensionDisplaySlot::left, ExtensionDisplayAvailability::active, 11, std::nullopt});
    displays.displays.push_back({11, {1920, 0, 1920, 1080}, 0x5156, 1, false, "Meta-0"});
    windows.unavailable = platform::WindowSystemUnavailability::extensionSwitchedOff;
    // Snapshots taken before the first launch; comparing after the last one covers all three rows
    // together.
    const auto statusBefore = service->status();
    const auto entriesBefore = service->diagnosticEvents().size();

    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string message;
    };
    // The rows build on each other and their order matters. Process 77, added by the second row,
    // is still running in the third, which adds just the window that belongs to it.
    const std::vector<Case> cases{
        {"opened", [] {}, "已打开“编辑器”，但" + remedy},
        // Found running by its process, with no window to be seen: not opened a second time.
        {"running, no window seen", [&] { workspace.running["org.example.Editor.desktop"] = {{.pid = 77}}; },
         "“编辑器”已在运行，但" + remedy},
        {"running, raised",
         [&] {
             windows.managed[5] = {77, {100, 100, 640, 480}};
         },
         "已置顶“编辑器”，但" + remedy},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        workspace.calls.clear();
        EXPECT_EQ(launch("editor", RemoteInputTarget::leftExtension),
                  (transport::ShortcutLaunchResult{"editor", false, c.message}));
        // The first workspace call tells the paths apart: an open for the first row, something
        // else for the two where the application already runs.
        EXPECT_EQ(workspace.calls.front().starts_with("open "), c.name == "opened") << workspace.calls.front();
    }
    EXPECT_EQ(service->status(), statusBefore);
    EXPECT_EQ(service->diagnosticEvents().size(), entriesBefore);
}

// The failure text from the workspace follows "cannot open" and the shortcut's name, with no claim
// that the application was opened and no target screen.
TEST_F(ShortcutLaunchTest, WorkspaceErrorIsReportedWithoutAPrefix)
{
    workspace.launchOutcome = {
        {}, platform::LaunchFailure{platform::LaunchFailureKind::launcherFailed, "找不到可执行文件“editor”"}};
    EXPECT_EQ(launch("editor", RemoteInputTarget::mainDisplay),
              (transport::ShortcutLaunchResult{"editor", false, "无法打开“编辑器”：找不到可执行文件“editor”"}));
}

TEST_F(ShortcutLaunchTest, WithoutABundleIdentifierTheApplicationIsAlwaysOpened)
{
    // The identifier is the key for finding running processes. Without it process 77 goes
    // unnoticed and the application is opened again.
    shortcuts[0].presentation.bundleIdentifier.reset();
    workspace.running["org.example.Editor.desktop"] = {{.pid = 77}};
    EXPECT_THAT(launch("editor", RemoteInputTarget::mainDisplay).message, StartsWith("已打开“"));
    EXPECT_THAT(workspace.calls.front(), HasSubstr("open "));
}

} // namespace
} // namespace quorvel::testing
