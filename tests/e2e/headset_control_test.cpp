// The headset controlling the desktop end to end: shortcut launch onto an extension display,
// the pointer crossing displays, stopping and disconnecting, the helper dying under a display,
// and peers that skip the handshake.
// The assembled desktop runs on Xorg with openbox, avahi and QUIC on loopback, and tools/peer
// is the headset.
#include "desktop_fixture.h"
#include "peer_process.h"

#include "platform/linux/gio_workspace.h"
#include "platform/linux/pinned_executable.h"
#include "platform/linux/x11/ewmh_window_system.h"
#include "platform/linux/x11/randr_display_directory.h"
#include "platform/linux/x11/xtest_input_sink.h"
#include "platform/test_window_process.h"
#include "platform/virtual_display_tag.h"
#include "support/child_process.h"
#include "support/event_loop.h"
#include "support/noise_image.h"
#include "support/wait.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// An XDG data tree of the test's own, in place before anything asks GIO where entries live.
struct ApplicationTree {
    ApplicationTree()
    {
        QDir(folder.path()).mkpath("applications");
        qputenv("XDG_DATA_HOME", folder.path().toUtf8());
    }
    QTemporaryDir folder;
};

struct HeadsetControlTest : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(desktop.publish()) << desktop.service().status(); }
    QString code() { return QString::fromStdString(desktop.service().pairingCode()); }

    std::optional<platform::DisplayInfo> extensionDisplay(std::uint16_t model)
    {
        for (const auto &display : displays.onlineDisplays())
            if (display.vendor == virtual_display_tag::vendor && display.model == model)
                return display;
        return std::nullopt;
    }

    // One remote input event per line, for --input.
    QString inputFile(const std::vector<std::string> &events)
    {
        const QString path = scratch.filePath("input.jsonl");
        std::ofstream file(path.toStdString());
        for (const auto &event : events)
            file << event << '\n';
        return path;
    }

    ApplicationTree tree;
    DesktopUnderTest desktop;
    platform::RandrDisplayDirectory displays{desktop.display()};
    QTemporaryDir scratch;
};

// ---- Shortcut launch

struct ShortcutLaunchTest : HeadsetControlTest {
    void SetUp() override
    {
        HeadsetControlTest::SetUp();
        entry = tree.folder.filePath("applications/org.quorvel.TestWindow.desktop").toStdString();
        std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Test Window\nExec=" QUORVEL_TEST_WINDOW_CLIENT
                                " --geometry 400x300+200+200\nStartupWMClass=QuorvelTest\n";
        desktop.service().setConfiguredShortcutsProvider([this] {
            return std::vector<desktop::ConfiguredMacShortcut>{
                {{"test-window", "Test Window", std::string("org.quorvel.TestWindow.desktop"), std::nullopt},
                 QUrl::fromLocalFile(QString::fromStdString(entry))}};
        });
    }
    void TearDown() override
    {
        for (const auto &owner : workspace.runningApplications("org.quorvel.TestWindow.desktop"))
            if (owner.pid)
                ::kill(pid_t(*owner.pid), SIGTERM);
    }

    std::optional<platform::Rect> testWindowFrame()
    {
        for (const auto &owner : workspace.runningApplications("org.quorvel.TestWindow.desktop"))
            for (const auto window : windows.windowsOf(owner))
                if (const auto frame = windows.frame(window))
                    return frame;
        return std::nullopt;
    }

    // Ends the peer's run; the one launch result it received, if it received exactly one.
    static std::optional<nlohmann::json> onlyLaunchResult(PeerProcess &peer)
    {
        peer.closeInput();
        const PeerRun run = peer.finish();
        EXPECT_TRUE(run.finished) << run.errors;
        const auto results = run.messagesNamed("shortcutLaunchResult");
        EXPECT_EQ(results.size(), 1u);
        return results.size() == 1 ? std::optional(results[0]["_0"]) : std::nullopt;
    }

    // Launches the test window onto a new left display; once the result has come, the one window
    // of the test window's class is on that display. The result, if it was the only one.
    std::optional<nlohmann::json> launchOntoTheLeftDisplay()
    {
        PeerProcess peer({"--code", code(), "--extension", "left", "--launch", "test-window", "--target",
                          "leftExtension", "--hold"});
        EXPECT_TRUE(peer.waitForLine([](const auto &line) { return line.contains("shortcutLaunchResult"); }));
        const auto left = extensionDisplay(virtual_display_tag::leftModel);
        const auto placed = windows.windowsOf({.wmClasses = {"QuorvelTest"}});
        EXPECT_TRUE(left);
        EXPECT_EQ(placed.size(), 1u);
        const auto frame = placed.empty() ? std::nullopt : windows.frame(placed.front());
        EXPECT_TRUE(frame);
        if (left && frame) {
            EXPECT_EQ(left->bounds.intersected(*frame), *frame) << "window at " << frame->x << "," << frame->y;
        }
        return onlyLaunchResult(peer);
    }

    std::string entry;
    platform::EwmhWindowSystem windows{desktop.display()};
    platform::GioWorkspace workspace{windows};
};

TEST_F(ShortcutLaunchTest, LaunchOntoTheLeftExtensionPutsTheWindowThereUntilTheDisplayCloses)
{
    PeerProcess peer({"--code", code(), "--extension", "left", "--launch", "test-window", "--target", "leftExtension",
                      "--hold"});
    ASSERT_TRUE(peer.waitForLine([](const auto &line) { return line.contains("shortcutLaunchResult"); }));

    const auto left = extensionDisplay(virtual_display_tag::leftModel);
    ASSERT_TRUE(left);
    const auto frame = testWindowFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(left->bounds.intersected(*frame), *frame) << "window at " << frame->x << "," << frame->y;

    const auto result = onlyLaunchResult(peer);
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["shortcutID"], "test-window");
    EXPECT_TRUE((*result)["isSuccess"].get<bool>()) << result->dump();
    EXPECT_THAT((*result)["message"].get<std::string>(), StartsWith("已打开“Test Window”到左扩展屏。"));

    // Closing the display on disconnect brings the window home first.
    ASSERT_TRUE(runUntil([&] { return !extensionDisplay(virtual_display_tag::leftModel); }, 10s));
    const auto main = displays.mainDisplay();
    ASSERT_TRUE(main);
    ASSERT_TRUE(runUntil([&] { return desktop.service().status() == "已关闭左扩展屏，并移回 1 个窗口"; }, 10s))
        << desktop.service().status();
    const auto home = testWindowFrame();
    ASSERT_TRUE(home);
    EXPECT_EQ(main->bounds.intersected(*home), *home) << "window at " << home->x << "," << home->y;
}

TEST_F(ShortcutLaunchTest, AClientThatNamesNoProcessIsPlacedByItsWindowClass)
{
    // As classic X clients do: no _NET_WM_PID, only WM_CLASS.
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Test Window\nExec=" QUORVEL_TEST_WINDOW_CLIENT
                            " --no-pid --geometry 400x300+200+200\nStartupWMClass=QuorvelTest\n";
    const auto result = launchOntoTheLeftDisplay();
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["message"], "已打开“Test Window”到左扩展屏。已置顶并移到目标屏幕。");
    EXPECT_TRUE((*result)["isSuccess"].get<bool>());
}

// Already running, as classic X clients are, without _NET_WM_PID: the app is seen running by
// its window class, activated rather than started again, and its window moved onto the target.
TEST_F(ShortcutLaunchTest, ARunningClientThatNamesNoProcessIsActivatedAndMovedNotStartedAgain)
{
    const TestWindowProcess running(desktop.display(), {"--no-pid", "--class", "QuorvelTest", "--geometry", "400x300+200+200"});
    ASSERT_TRUE(runUntil([&] { return windows.windowsOf({.wmClasses = {"QuorvelTest"}}).size() == 1; }));
    const auto result = launchOntoTheLeftDisplay(); // one window of the class there: not started a second time
    ASSERT_TRUE(result);
    EXPECT_TRUE((*result)["isSuccess"].get<bool>()) << result->dump();
    EXPECT_THAT((*result)["message"].get<std::string>(), StartsWith("已置顶“Test Window”到左扩展屏。"));
}

TEST_F(ShortcutLaunchTest, LaunchOntoAnExtensionThatIsNotOpenLaunchesNothing)
{
    const PeerRun run = runPeer({"--code", code(), "--launch", "test-window", "--target", "rightExtension"});
    ASSERT_TRUE(run.finished) << run.errors;
    const auto results = run.messagesNamed("shortcutLaunchResult");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0]["_0"]["isSuccess"].get<bool>());
    EXPECT_EQ(results[0]["_0"]["message"], "右扩展屏尚未就绪；请先打开对应扩展屏，或选择电脑主屏。");
    EXPECT_THAT(workspace.runningApplications("org.quorvel.TestWindow.desktop"), IsEmpty());
}

// ---- Input

TEST_F(HeadsetControlTest, PointerCrossingIntoTheLeftDisplayChangesTheInputTarget)
{
    // From the main display's centre, leftwards in steps: well past the main display's left edge.
    std::vector<std::string> events{R"({"pointerGesture":{"id":1,"isActive":true}})"};
    for (int i = 1; i <= 40; ++i)
        events.push_back(R"({"pointerDelta":{"gestureID":1,"dx":-60,"dy":0,"sequence":)" + std::to_string(i) + "}}");
    events.push_back(R"({"pointerGesture":{"id":1,"isActive":false}})");

    const PeerRun run = runPeer({"--code", code(), "--extension", "left", "--input", inputFile(events), "--duration", "8"});
    ASSERT_TRUE(run.finished) << run.errors;
    const auto changes = run.messagesNamed("inputTargetChanged");
    ASSERT_FALSE(changes.empty()) << run.errors;
    EXPECT_EQ(changes.front()["_0"], "leftExtension");
    EXPECT_EQ(changes.size(), 1u); // once there, it stays: the far edge holds the pointer
}

// ---- Stopping and disconnecting

TEST_F(HeadsetControlTest, StopStreamingSendsTheStatusesThenIdleAndStopsCapture)
{
    const ChangingScreen changing(desktop.display()); // frames come only for changes
    const PeerRun run = runPeer({"--code", code(), "--stream", "--frames", "3", "--stop"});
    ASSERT_TRUE(run.finished) << run.errors;
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_THAT(run.streamingStates(), ElementsAre("preparing", "streaming", "idle"));
    // The stop's own statuses come right before idle.
    const auto names = run.messageNames();
    ASSERT_GE(names.size(), 2u);
    EXPECT_THAT(std::vector(names.end() - 2, names.end()), ElementsAre("extensionDisplayStatus", "streamingState"));
    EXPECT_EQ(desktop.capture().status(), "投屏已停止");
}

TEST_F(HeadsetControlTest, DisconnectRemovesBothExtensionDisplaysAndStopsCapture)
{
    const ChangingScreen changing(desktop.display()); // frames come only for changes
    const PeerRun run = runPeer({"--code", code(), "--stream", "--extension", "left", "--extension", "right", "--frames", "3"});
    ASSERT_TRUE(run.finished) << run.errors;
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    std::set<int> sources;
    for (const auto &frame : run.frames())
        sources.insert(frame["source"].get<int>());
    EXPECT_EQ(sources, (std::set<int>{0, 1, 2}));

    EXPECT_TRUE(runUntil([&] {
        return !extensionDisplay(virtual_display_tag::leftModel) &&
               !extensionDisplay(virtual_display_tag::rightModel);
    }, 15s));
    EXPECT_EQ(displays.onlineDisplays().size(), 1u);
    EXPECT_TRUE(runUntil([&] { return desktop.capture().status() == "投屏已停止"; })) << desktop.capture().status().toStdString();
    // The main display is back at the origin once the left display has gone.
    const auto main = displays.mainDisplay();
    ASSERT_TRUE(main);
    EXPECT_EQ(main->bounds.x, 0);
}

// ---- The helper dying

// A slot's status in a statuses message the peer printed, if it has one.
std::optional<nlohmann::json> slotStatusIn(const nlohmann::json &line, const char *slot)
{
    if (!line.contains("extensionDisplayStatus"))
        return std::nullopt;
    for (const auto &status : line["extensionDisplayStatus"]["_0"])
        if (status["slot"] == slot)
            return std::make_optional(status);
    return std::nullopt;
}

std::optional<nlohmann::json> leftStatusIn(const nlohmann::json &line)
{
    return slotStatusIn(line, "left");
}

// ---- An upgrade while the app runs

constexpr const char *upgradedChildVariable = "QUORVEL_UPGRADED_CHILD";

// Renames a new file over `path`, as a package upgrade or a rebuild does.
void renameNewFileOver(const std::filesystem::path &path)
{
    const auto fresh = path.string() + ".new";
    std::ofstream(fresh) << "upgraded\n";
    std::filesystem::rename(fresh, path);
}

// This program, run again as an installed app: hard links of it and of Gantry in a folder of
// their own. The copy replaces its own file and its helper's while it runs, then makes an
// extension display (the test below, which runs only in that copy).
TEST(AnUpgradeWhileRunning, LeavesTheAppItsHelper)
{
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    QTemporaryDir root(QString::fromStdString((self.parent_path() / "upgrade-XXXXXX").string()));
    ASSERT_TRUE(root.isValid());
    const std::filesystem::path bin = root.filePath("bin").toStdString();
    std::filesystem::create_directory(bin);
    std::filesystem::create_hard_link(self, bin / self.filename());
    std::filesystem::create_hard_link(QUORVEL_GANTRY_PATH, bin / "Gantry");

    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(upgradedChildVariable, "1");
    child.setProcessEnvironment(environment);
    child.start(QString::fromStdString((bin / self.filename()).string()),
                {QStringLiteral("--gtest_filter=UpgradedWhileRunning.*")});
    ASSERT_TRUE(child.waitForFinished(int(std::chrono::milliseconds(4 * generousWait).count())));
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

TEST(UpgradedWhileRunning, MakesAnExtensionDisplayWithTheHelperItFoundAtStart)
{
    if (!qEnvironmentVariableIsSet(upgradedChildVariable))
        GTEST_SKIP() << "runs inside AnUpgradeWhileRunning";
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    DesktopUnderTest desktop(DesktopUnderTest::Helper::installed);
    ASSERT_TRUE(desktop.publish()) << desktop.service().status();

    renameNewFileOver(self);
    renameNewFileOver(self.parent_path() / "Gantry");
    ASSERT_EQ(platform::runningProgramDirectory(), std::nullopt) << "the program file is still under its name";

    PeerProcess peer({"--code", QString::fromStdString(desktop.service().pairingCode()), "--extension", "left", "--hold"});
    std::optional<nlohmann::json> left;
    ASSERT_TRUE(peer.waitForLine([&](const auto &line) {
        left = leftStatusIn(line);
        return left && ((*left)["availability"] == "active" || (*left)["availability"] == "failed");
    }));
    EXPECT_EQ((*left)["availability"], "active") << left->dump();
    peer.closeInput();
    EXPECT_TRUE(peer.finish().finished);
}

TEST_F(HeadsetControlTest, AKilledHelpersDisplayGoesAtOnceAndTheHeadsetIsToldUnasked)
{
    platform::EwmhWindowSystem windows{desktop.display()};
    const TestWindowProcess window(desktop.display(), {"--geometry", "400x300+200+200"});
    const auto frameOf = [&](const TestWindowProcess &process) -> std::optional<platform::Rect> {
        for (const auto id : windows.windowsOf({.pid = process.pid()}))
            return windows.frame(id);
        return std::nullopt;
    };
    const auto frame = [&] { return frameOf(window); };
    std::optional<platform::Rect> before;
    ASSERT_TRUE(runUntil([&] { return (before = frame()).has_value(); }, 10s));
    const auto mainX = [&] { return displays.mainDisplay().value_or(platform::DisplayInfo{}).bounds.x; };

    PeerProcess peer({"--code", code(), "--extension", "left", "--hold"});
    ASSERT_TRUE(peer.waitForLine([](const auto &line) {
        const auto left = leftStatusIn(line);
        return left && (*left)["availability"] == "active";
    }));
    ASSERT_TRUE(extensionDisplay(virtual_display_tag::leftModel));
    ASSERT_EQ(mainX(), 1920);
    ASSERT_TRUE(runUntil([&] { return frame() && frame()->x == before->x + 1920; }, 10s));
    // And one window on the left display itself, which must not go off screen with it.
    const TestWindowProcess onLeft(desktop.display(), {"--geometry", "400x300+300+300"});
    ASSERT_TRUE(runUntil([&] { return frameOf(onLeft) && frameOf(onLeft)->x < 1920; }, 10s));
    const pid_t helper = childNamed("Gantry");
    ASSERT_GT(helper, 0);

    const auto killedAt = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(helper, SIGKILL), 0);
    const auto told = [&] {
        for (const auto &line : peer.lines())
            if (const auto left = leftStatusIn(line); left && (*left)["availability"] == "failed")
                return true;
        return false;
    };
    ASSERT_TRUE(runUntil([&] {
        return told() && !extensionDisplay(virtual_display_tag::leftModel) && mainX() == 0 && frame() == before;
    }, generousWait)) << "main display at x " << mainX() << ", window at " << frame().value_or(platform::Rect{}).x;
    // The time is a figure to watch (tens of milliseconds when idle), not a bound of the test.
    const auto recovery = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killedAt);
    RecordProperty("recovery_ms", int(recovery.count()));
    std::printf("recovered %lld ms after the helper was killed\n", (long long)recovery.count());
    EXPECT_EQ(displays.onlineDisplays().size(), 1u);
    const auto main = displays.mainDisplay();
    ASSERT_TRUE(main);
    EXPECT_TRUE(runUntil([&] {
        const auto home = frameOf(onLeft);
        return home && main->bounds.intersected(*home) == *home;
    }, 10s)) << "window at " << frameOf(onLeft).value_or(platform::Rect{}).x;
    for (const auto &line : peer.lines()) {
        if (const auto left = leftStatusIn(line); left && (*left)["availability"] == "failed") {
            EXPECT_EQ((*left)["message"], "虚拟扩展屏辅助组件已退出（状态 9）。");
            // The right slot never had a display: the helper's death leaves it as it was.
            const auto right = slotStatusIn(line, "right");
            ASSERT_TRUE(right) << line.dump();
            EXPECT_EQ((*right)["availability"], "inactive") << line.dump();
        }
    }

    peer.closeInput();
    ASSERT_TRUE(peer.finish().finished);
    // A new create works, and the goodbye takes it down again.
    const PeerRun next = runPeer({"--code", code(), "--extension", "left", "--duration", "3"});
    ASSERT_TRUE(next.finished) << next.errors;
    EXPECT_TRUE(std::any_of(next.lines.begin(), next.lines.end(), [](const auto &line) {
        const auto left = leftStatusIn(line);
        return left && (*left)["availability"] == "active";
    })) << next.errors;
    EXPECT_TRUE(runUntil([&] { return !extensionDisplay(virtual_display_tag::leftModel) && mainX() == 0; }, 10s));
    EXPECT_TRUE(runUntil([&] { return frame() == before; }, 10s));
}

// ---- Peers that skip the handshake

TEST_F(HeadsetControlTest, SecondPeerIsIgnoredWhileTheFirstStreams)
{
    const ChangingScreen changing(desktop.display()); // frames come only for changes
    PeerProcess first({"--code", code(), "--name", "First", "--stream", "--latency", "--hold"});
    ASSERT_TRUE(first.waitForLine([](const auto &line) { return line.contains("frame"); }));

    // The newcomer asks for streaming and says goodbye without a hello; neither reaches the desktop.
    const PeerRun second = runPeer({"--code", code(), "--no-hello", "--stream", "--duration", "3"});
    ASSERT_TRUE(second.finished) << second.errors;
    EXPECT_EQ(second.exitCode, 0) << second.errors;
    EXPECT_THAT(second.messageNames(), IsEmpty());
    EXPECT_EQ(second.mediaPackets(), 0u);

    // The first peer's stream carries on, with fresh frames.
    const std::size_t before = first.lines().size();
    EXPECT_TRUE(first.waitForLine([&, seen = std::size_t(0)](const auto &line) mutable {
        return ++seen > before && line.contains("frame");
    }));
    EXPECT_THAT(desktop.service().connectedDevices(), ElementsAre("First"));
    first.closeInput();
    const PeerRun run = first.finish();
    ASSERT_TRUE(run.finished) << run.errors;
    EXPECT_THAT(run.streamingStates(), ElementsAre("preparing", "streaming"));
    EXPECT_TRUE(runUntil([&] { return desktop.service().connectedDevices().empty(); })) << "the first has gone";
}

TEST_F(HeadsetControlTest, PeerWithoutAHelloGetsNoMediaAndTheCaptureEndsWithThePeerBefore)
{
    // A headset that closes its connection without a disconnect ends its capture all the same.
    const ChangingScreen changing(desktop.display()); // frames come only for changes
    const PeerRun lost = runPeer({"--code", code(), "--stream", "--frames", "3", "--no-goodbye"});
    ASSERT_TRUE(lost.finished) << lost.errors;
    ASSERT_GE(lost.frames().size(), 3u) << lost.errors;
    EXPECT_TRUE(runUntil([&] { return desktop.capture().status() == "投屏已停止"; }, 15s))
        << desktop.capture().status().toStdString();

    // The next peer is served, but sends only input, which is not applied either, and leaves
    // the same way.
    const QString input = inputFile({R"({"pointerGesture":{"id":7,"isActive":true}})",
                                     R"({"pointerDelta":{"gestureID":7,"dx":50,"dy":50,"sequence":1}})"});
    const PeerRun skipper = runPeer({"--code", code(), "--no-hello", "--input", input, "--duration", "3", "--no-goodbye"});
    ASSERT_TRUE(skipper.finished) << skipper.errors;
    EXPECT_EQ(skipper.mediaPackets(), 0u);
    EXPECT_THAT(skipper.messageNames(), IsEmpty());

    // A peer that says hello gets video once it asks, from its parameter sets on.
    const PeerRun greeted = runPeer({"--code", code(), "--stream", "--frames", "3", "--duration", "15"});
    ASSERT_TRUE(greeted.finished) << greeted.errors;
    EXPECT_GE(greeted.frames().size(), 3u) << greeted.errors;
    ASSERT_FALSE(greeted.summaries().empty());
    EXPECT_EQ(greeted.summaries().front()["firstPacket"], "configuration");
}

// ---- A headset that vanishes

TEST_F(HeadsetControlTest, AKilledPeerIsLetGoAndTheNextStreamsOnlyAfterItsOwnStart)
{
    const ChangingScreen changing(desktop.display()); // frames come only for changes
    PeerProcess killed({"--code", code(), "--stream", "--extension", "left", "--extension", "right", "--hold"});
    std::set<int> sources;
    ASSERT_TRUE(killed.waitForLine([&](const auto &line) {
        if (line.contains("frame"))
            sources.insert(line["frame"]["source"].template get<int>());
        return sources.size() == 3;
    }, 60s)) << "frames from the main display and both extensions";
    killed.kill();

    // Nothing came back for the silence timeout: capture stopped, then both displays gone.
    EXPECT_TRUE(runUntil([&] {
        return desktop.capture().status() == "投屏已停止" && !extensionDisplay(virtual_display_tag::leftModel) &&
               !extensionDisplay(virtual_display_tag::rightModel);
    }, 15s)) << desktop.capture().status().toStdString();
    EXPECT_EQ(displays.onlineDisplays().size(), 1u);

    // The next headset pairs at once, gets no media until it asks, and then a stream that
    // begins with its parameter sets.
    const PeerRun waiting = runPeer({"--code", code(), "--duration", "3"});
    ASSERT_TRUE(waiting.finished) << waiting.errors;
    EXPECT_EQ(waiting.messageNames().front(), "pairingAccepted");
    EXPECT_EQ(waiting.mediaPackets(), 0u);
    const PeerRun next = runPeer({"--code", code(), "--stream", "--frames", "3"});
    ASSERT_TRUE(next.finished) << next.errors;
    EXPECT_EQ(next.exitCode, 0) << next.errors;
    EXPECT_THAT(next.streamingStates(), ElementsAre("preparing", "streaming"));
    EXPECT_GE(next.frames().size(), 3u) << next.errors;
    ASSERT_EQ(next.summaries().size(), 1u);
    EXPECT_EQ(next.summaries().front()["firstPacket"], "configuration");
}

// A headset that leaves mid-stream, with a goodbye or without, leaves nothing behind for the
// next: the connection right after it gets only its own capture, from its first packet on.
TEST_F(HeadsetControlTest, TheConnectionRightAfterOneThatLeftMidStreamGetsOnlyItsOwnCapture)
{
    const ChangingScreen changing(desktop.display()); // frames keep coming while the first leaves
    for (const QStringList &leaving : {QStringList{}, QStringList{"--no-goodbye"}}) {
        SCOPED_TRACE(leaving.isEmpty() ? "with a goodbye" : "without a goodbye");
        const PeerRun first =
            runPeer(QStringList{"--code", code(), "--stream", "--extension", "right", "--frames", "8"} + leaving);
        ASSERT_TRUE(first.finished) << first.errors;
        ASSERT_GE(first.frames().size(), 16u) << first.errors;

        const PeerRun next = runPeer({"--code", code(), "--stream", "--frames", "3"});
        ASSERT_TRUE(next.finished) << next.errors;
        EXPECT_EQ(next.exitCode, 0) << next.errors;
        EXPECT_THAT(next.streamingStates(), ElementsAre("preparing", "streaming"));
        const auto summaries = next.summaries();
        ASSERT_EQ(summaries.size(), 1u) << "only the main display it asked for\n" << next.errors;
        EXPECT_EQ(summaries.front()["source"], 0);
        EXPECT_EQ(summaries.front()["firstPacket"], "configuration");
        EXPECT_EQ(summaries.front()["firstPacketSequence"], 1);
        EXPECT_EQ(summaries.front()["dropped"], 0);
        // The displays of the first are gone before the next case's first asks again.
        EXPECT_TRUE(runUntil([&] { return !extensionDisplay(virtual_display_tag::rightModel); }, 15s));
    }
}

// A headset lost mid-stream leaves its sends waiting for acknowledgements that never come; the
// next headset, waiting meanwhile to be served, is served the moment the lost one is let go. It
// has not asked to stream, so any packet it gets is the lost one's.
TEST_F(HeadsetControlTest, AHeadsetServedOnceALostOneIsLetGoGetsNoneOfItsPackets)
{
    const ChangingScreen changing(desktop.display()); // frames keep coming for the lost one
    PeerProcess lost({"--code", code(), "--stream", "--extension", "right", "--hold"});
    std::set<int> sources;
    ASSERT_TRUE(lost.waitForLine(
        [&](const auto &line) {
            if (line.contains("frame"))
                sources.insert(line["frame"]["source"].template get<int>());
            return sources.size() == 2;
        },
        60s))
        << "frames from the main display and the right extension";
    lost.kill();

    PeerProcess next({"--code", code(), "--hold"});
    ASSERT_TRUE(next.waitForLine([](const auto &line) { return line.contains("pairingAccepted"); }, 60s))
        << desktop.service().status();
    EXPECT_TRUE(runUntil(
        [&] {
            return desktop.capture().status() == "投屏已停止" && !extensionDisplay(virtual_display_tag::rightModel);
        },
        15s))
        << desktop.capture().status().toStdString();
    next.closeInput();
    const PeerRun run = next.finish();
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.mediaPackets(), 0u);
    EXPECT_THAT(run.summaries(), IsEmpty());
}

// ---- An application list larger than a control frame

TEST_F(HeadsetControlTest, FortyAppsWithLargeIconsStillReachTheHeadsetAndTheSessionGoesOn)
{
    std::vector<desktop::ConfiguredMacShortcut> shortcuts;
    for (int i = 0; i < 40; ++i) {
        const QByteArray icon = noisePng(96, quint32(i + 1));
        shortcuts.push_back({{"app-" + std::to_string(i), "应用 " + std::to_string(i), std::nullopt,
                              transport::Bytes(icon.begin(), icon.end())},
                             QUrl::fromLocalFile(scratch.filePath("app.desktop"))});
    }
    desktop.service().setConfiguredShortcutsProvider([shortcuts] { return shortcuts; });

    // Rightwards from the main display's centre, past its right edge onto the right display.
    std::vector<std::string> events{R"({"pointerGesture":{"id":1,"isActive":true}})"};
    for (int i = 1; i <= 40; ++i)
        events.push_back(R"({"pointerDelta":{"gestureID":1,"dx":60,"dy":0,"sequence":)" + std::to_string(i) + "}}");
    events.push_back(R"({"pointerGesture":{"id":1,"isActive":false}})");
    // No frame count: the run lasts its duration, so the input has its time after the display.
    const PeerRun run = runPeer({"--code", code(), "--stream", "--extension", "right", "--input", inputFile(events),
                                 "--duration", "10"});
    ASSERT_TRUE(run.finished) << run.errors;

    const auto lists = run.messagesNamed("shortcutApplications");
    ASSERT_EQ(lists.size(), 1u) << run.errors;
    EXPECT_EQ(lists[0]["_0"].size(), 40u) << lists[0].dump().substr(0, 200);
    EXPECT_GE(run.frames().size(), 3u) << run.errors;
    const auto changes = run.messagesNamed("inputTargetChanged");
    ASSERT_FALSE(changes.empty()) << run.errors;
    EXPECT_EQ(changes.front()["_0"], "rightExtension");
}

// Every command of a peer that never said hello is dropped; the same commands with a hello work.
TEST_F(ShortcutLaunchTest, EveryCommandWaitsForTheHello)
{
    platform::XTestInputSink pointer{desktop.display()};
    const platform::Point parked{100, 100};
    const auto pointerParked = [&] { return pointer.pointerLocation() == parked; };
    const QString move = inputFile({R"({"pointerGesture":{"id":7,"isActive":true}})",
                                    R"({"pointerDelta":{"gestureID":7,"dx":50,"dy":50,"sequence":1}})"});
    // The timeline keeps only its latest entries, so what happened in a step is read after a
    // mark: the last entry before it (none: from the start).
    const auto mark = [&]() -> std::optional<QUuid> {
        const auto &entries = desktop.service().diagnosticEvents();
        return entries.empty() ? std::nullopt : std::optional(entries.back().id);
    };
    const auto notedSince = [&](const std::optional<QUuid> &since, const std::string &prefix) {
        const auto &entries = desktop.service().diagnosticEvents();
        auto from = std::find_if(entries.begin(), entries.end(), [&](const auto &entry) { return entry.id == since; });
        from = from == entries.end() ? entries.begin() : std::next(from);
        return std::any_of(from, entries.end(), [&](const auto &entry) { return entry.message.starts_with(prefix); });
    };
    const std::string goodbye = "Vision Pro 请求断开连接";
    std::optional<QUuid> greetedMark;
    const auto has = [](const PeerRun &run, const std::string &name) {
        const auto names = run.messageNames();
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    const struct {
        const char *command;
        QStringList arguments;
        std::function<bool(const PeerRun &)> worked;    // with a hello
    } cases[] = {
        {"disconnect", {"--duration", "1"}, [&](const PeerRun &) { return notedSince(greetedMark, goodbye); }},
        {"extensionDisplayCommand", {"--extension", "left", "--duration", "4"},
         [&](const PeerRun &run) {
             for (const auto &status : run.messagesNamed("extensionDisplayStatus"))
                 if (status.dump().find("\"active\"") != std::string::npos)
                     return true;
             return false;
         }},
        {"launchShortcut", {"--launch", "test-window"}, [&](const PeerRun &) { return testWindowFrame().has_value(); }},
        {"startStreaming", {"--stream", "--frames", "1"}, [&](const PeerRun &run) { return run.frames().size() >= 1; }},
        {"stopStreaming", {"--stop"}, [&](const PeerRun &run) { return has(run, "streamingState"); }},
        {"input", {"--input", move, "--duration", "3"}, [&](const PeerRun &) { return !pointerParked(); }},
        {"inputTargetChanged", {"--select-target", "mainDisplay", "--duration", "3"},
         [&](const PeerRun &) { return pointer.pointerLocation() == platform::Point{960, 540}; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        pointer.movePointer(parked);
        ASSERT_TRUE(runUntil(pointerParked, 5s));
        const auto launched = workspace.runningApplications("org.quorvel.TestWindow.desktop").size();
        const auto captureStatus = desktop.capture().status();
        const auto skipperMark = mark();

        const PeerRun skipper = runPeer(QStringList{"--code", code(), "--no-hello", "--duration", "3"} + c.arguments);
        ASSERT_TRUE(skipper.finished) << skipper.errors;
        EXPECT_THAT(skipper.messageNames(), IsEmpty());
        EXPECT_EQ(skipper.mediaPackets(), 0u);
        EXPECT_FALSE(extensionDisplay(virtual_display_tag::leftModel)) << "no display in RandR";
        EXPECT_EQ(workspace.runningApplications("org.quorvel.TestWindow.desktop").size(), launched) << "nothing launched";
        EXPECT_EQ(desktop.capture().status(), captureStatus) << "capture not started";
        EXPECT_TRUE(pointerParked()) << "pointer not moved";
        // A new headset is served only once the desktop has let the last one go; by then the
        // skipper's last command, which may come after the skipper has gone, is in.
        ASSERT_TRUE(runUntil([&] { return notedSince(skipperMark, "配对连接已断开"); }, 15s))
            << "the desktop lets the skipper go";
        EXPECT_TRUE(runUntil([&] { return notedSince(skipperMark, "已忽略未完成应用层握手的设备发来的命令"); }, 10s));
        EXPECT_FALSE(notedSince(skipperMark, goodbye)) << "the goodbye is dropped too";

        greetedMark = mark();
        const PeerRun greeted = runPeer(QStringList{"--code", code()} + c.arguments);
        ASSERT_TRUE(greeted.finished) << greeted.errors;
        EXPECT_TRUE(runUntil([&] { return c.worked(greeted); }, 10s)) << greeted.errors;
        // What the greeted peer opened closes with its goodbye; the next skipper starts once the
        // desktop has let this peer go, so that neither is credited with the other's ending.
        EXPECT_TRUE(runUntil([&] { return notedSince(greetedMark, goodbye); }, 10s));
        ASSERT_TRUE(runUntil([&] { return notedSince(greetedMark, "配对连接已断开"); }, 15s));
        ASSERT_TRUE(runUntil([&] { return !extensionDisplay(virtual_display_tag::leftModel); }, 10s));
        // The goodbye also stops a capture the peer started, after the goodbye is noted: the next
        // skipper must find the capture's status as it stays.
        if (std::string_view(c.command) == "startStreaming") {
            ASSERT_TRUE(runUntil([&] { return desktop.capture().status() == QStringLiteral("投屏已停止"); }, 10s));
        }
    }
}

} // namespace
} // namespace quorvel::testing
