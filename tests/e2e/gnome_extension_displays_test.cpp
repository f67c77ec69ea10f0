// Extension displays and window placement end to end on GNOME on Wayland: the assembled desktop
// and the real helper in a headless gnome-shell that loaded our extension, avahi and QUIC on
// loopback, tools/peer as the headset, and Wayland clients of our own on the virtual monitors.
#include "consented_assembly.h"
#include "decoded_colour.h"
#include "peer_process.h"
#include "support/mutter_sessions.h"

#include "desktop/pairing_assembly.h"
#include "platform/linux/gnome/mutter_bus.h"
#include "platform/linux/gnome/mutter_display_directory.h"
#include "platform/linux/gnome/shell_window_system.h"
#include "platform/virtual_display_tag.h"
#include "support/child_process.h"
#include "support/event_loop.h"
#include "support/gnome_session.h"
#include "support/wayland/wayland_client_process.h"

#include <QImage>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <memory>

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;
namespace tag = virtual_display_tag;

// The directories in more are loaded after our own extension; StopFromTheShellTest adds its
// stopper this way.
HeadlessGnomeSession::Options shellWithOurExtension(std::vector<std::string> more = {})
{
    HeadlessGnomeSession::Options options;
    options.compositor = "gnome-shell";
    options.keyring = true;
    options.shellExtensions = {QUORVEL_SHELL_EXTENSION_DIR};
    options.shellExtensions.insert(options.shellExtensions.end(), more.begin(), more.end());
    return options;
}

// The slot's status in a statuses message the peer printed, if it has one.
std::optional<nlohmann::json> statusIn(const nlohmann::json &line, const std::string &slot)
{
    // No value means either another kind of message or a statuses message without this slot;
    // callers treat the two alike.
    if (!line.contains("extensionDisplayStatus"))
        return std::nullopt;
    // in_place builds the contained json straight from status, which keeps json's many implicit
    // conversions out of the choice of constructor.
    for (const auto &status : line["extensionDisplayStatus"]["_0"])
        if (status["slot"] == slot)
            return std::optional<nlohmann::json>(std::in_place, status);
    return std::nullopt;
}

// How many frames the peer decoded of each display, for a run that did not get them all.
// "2 (u1 u3)": how many sessions a service holds, and which.
std::string sessionList(platform::gnome::MutterBus &bus, const std::string &service)
{
    const auto names = mutterSessionNames(bus, service);
    std::string text = std::to_string(names.size()) + " (";
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i ? " " : "") + names[i];
    return text + ")";
}

// Counts the peer's frame lines by source number, in ascending order. A source that sent nothing
// is left out, not shown as 0: frames from 0, 0 and 2 give "0: 2 2: 1".
std::string framesPerSource(const PeerRun &run)
{
    std::map<int, int> decoded;
    for (const auto &frame : run.frames())
        ++decoded[frame["source"].get<int>()];
    std::string text = "frames decoded per source:";
    for (const auto &[source, frames] : decoded)
        text += " " + std::to_string(source) + ": " + std::to_string(frames);
    return text + "\n";
}

// Which monitors the compositor showed each display's surface on, for a run that did not get
// every display's frames.
std::string monitorsOfSurfaces(const std::map<std::uint32_t, std::unique_ptr<WaylandClientProcess>> &surfaces)
{
    std::string text;
    for (const auto &[display, surface] : surfaces) {
        text += "surface of display " + std::to_string(display) + ":";
        // The client's whole output is read, so a surface that changed monitors lists them in
        // turn. The prefix is seven characters long, and substr(7) leaves what follows it.
        for (const auto &line : surface->lines())
            if (line.rfind("output ", 0) == 0)
                text += " " + line.substr(7) + ";";
        text += "\n";
    }
    return text;
}

// Holds the shell, the test's own view of its displays and windows, and the desktop under test.
// Members are set up in the order they are declared, so the session is running and its environment
// exported before the bus is reached for. The assembly is built last, in the constructor's body,
// and the service is published in SetUp().
struct GnomeExtensionDisplaysTest : ::testing::Test {
    explicit GnomeExtensionDisplaysTest(HeadlessGnomeSession::Options session = shellWithOurExtension())
        : gnome(std::move(session))
    {
        auto options = consentedAssemblyOptions(scratch.filePath("identity.ini"));
        options.locateHelper = [] { return std::optional<QString>(QStringLiteral(QUORVEL_GANTRY_PATH)); };
        assembly = std::make_unique<desktop::PairingAssembly>(std::move(options));
    }
    ~GnomeExtensionDisplaysTest() override
    {
        // Members are destroyed only after this body, so the assembly shuts down while the shell
        // and its bus still run, and the events it leaves are served before they go.
        assembly.reset();
        drainEvents();
    }

    void SetUp() override
    {
        // The extension may come up later than the shell itself, and window placement has no way
        // to work until it answers.
        ASSERT_TRUE(runUntil([&] { return windows.unavailableReason() == std::nullopt; }))
            << "the shell did not load the extension";
        // Recorded before the service is published, when no headset can have added a display yet.
        // The tests compare with this layout once the extension displays are gone.
        before = displays.onlineDisplays();
        ASSERT_EQ(before.size(), 1u);
        assembly->service().refreshCodeAndRestart();
        ASSERT_TRUE(runUntil([&] { return assembly->service().status() == publishedStatus; }, 30s))
            << assembly->service().status();
    }

    QString code() { return QString::fromStdString(assembly->service().pairingCode()); }

    // Looks the display up by the vendor and model it was tagged with, as left and right differ in
    // the model alone. The directory is asked again on each call, so the answer follows the
    // layout, and there is no value while the display is not up.
    std::optional<platform::DisplayInfo> extensionDisplay(std::uint16_t model)
    {
        for (const auto &display : displays.onlineDisplays())
            if (display.vendor == tag::vendor && display.model == model)
                return display;
        return std::nullopt;
    }

    // Holds when there are as many displays as in SetUp(), in the same order, each equal to the
    // one recorded then.
    bool layoutIsAsBefore() { return displays.onlineDisplays() == before; }

    // Declared first and so destroyed last: the members below talk to this session.
    HeadlessGnomeSession gnome;
    // Before anything reaches for the session bus, which GIO keeps once it is found.
    const bool sessionExported = (gnome.exportEnvironment(), true);
    QTemporaryDir scratch;
    platform::gnome::MutterBus bus;
    platform::gnome::MutterDisplayDirectory displays{bus};
    platform::gnome::ShellWindowSystem windows{QUORVEL_SHELL_EXTENSION_UUID};
    std::vector<platform::DisplayInfo> before;
    std::unique_ptr<desktop::PairingAssembly> assembly;
};

TEST_F(GnomeExtensionDisplaysTest, BothDisplaysStreamWhatIsOnThemAndTheLayoutIsAsBeforeOnceTheyGo)
{
    constexpr std::uint32_t grey = 0x808080, red = 0xe02020, blue = 0x2040e0;
    // A surface of its colour on each monitor, repainted so that every display keeps sending.
    // Each is placed on its monitor by the monitor's connector: a position would name another
    // monitor once the layout shifts, as it does while the helper places an extension display.
    std::map<std::uint32_t, std::unique_ptr<WaylandClientProcess>> surfaces;
    // Starts a client for a display the first time it is asked to show there and reuses it
    // afterwards, by display id. If the display goes before its monitor is looked up, the
    // connector passed is empty.
    const auto show = [&](const platform::DisplayInfo &display, std::uint32_t colour) {
        auto &surface = surfaces[display.id];
        if (!surface)
            surface = std::make_unique<WaylandClientProcess>(
                QUORVEL_TEST_WAYLAND_SURFACE, gnome.environment(),
                QStringList{QString::fromStdString(
                    displays.monitor(display.id).value_or(platform::gnome::MutterMonitor{}).connector)});
        char command[32];
        std::snprintf(command, sizeof command, "colour %06x", colour);
        surface->send(command);
        return surface.get();
    };
    const auto main = displays.mainDisplay();
    ASSERT_TRUE(main);
    // The main monitor's client is waited for before the peer starts. Those of the extension
    // displays are started from the timer below, since their monitors do not exist yet.
    WaylandClientProcess *mainSurface = show(*main, grey);
    ASSERT_FALSE(mainSurface->waitForLineStartingWith("ready ").empty()) << mainSurface->errors();
    // Declared after the surfaces and the lambda it uses, so it is destroyed before them, also
    // when an assertion leaves the test early.
    QTimer repaint;
    QObject::connect(&repaint, &QTimer::timeout, [&] {
        show(*main, grey);
        // An extension display appears only after the headset asks for it, so each tick looks
        // again and skips the one that is not up.
        for (const auto &[model, colour] : {std::pair{tag::leftModel, red}, std::pair{tag::rightModel, blue}})
            if (const auto display = extensionDisplay(model))
                show(*display, colour);
    });
    repaint.start(100);

    QTemporaryDir pictures;
    PeerProcess peer({"--code", code(), "--stream", "--extension", "left", "--extension", "right", "--frames", "8",
                      "--save-png", pictures.path()});
    const PeerRun run = peer.finish(120s);
    // From here on no tick adds a client to surfaces or repaints one while the results are read.
    repaint.stop();
    ASSERT_TRUE(run.finished) << framesPerSource(run) << monitorsOfSurfaces(surfaces) << run.errors;
    EXPECT_EQ(run.exitCode, 0) << run.errors;

    // Later frames replace earlier ones, so the last of each source is judged: a new display can
    // send its first frames before its client has painted.
    std::map<int, nlohmann::json> lastFrame;
    for (const auto &frame : run.frames())
        lastFrame[frame["source"].get<int>()] = frame;
    // Source 0 is the main monitor, 1 the left display and 2 the right one, each with the colour
    // its client was given above.
    for (const auto &[source, colour] : {std::pair{0, grey}, std::pair{1, red}, std::pair{2, blue}}) {
        ASSERT_TRUE(lastFrame.count(source)) << "no frame from source " << source << "\n" << run.errors;
        const QImage last(QString::fromStdString(lastFrame[source]["png"].get<std::string>()));
        ASSERT_EQ(last.size(), QSize(1920, 1080)) << source;
        // The middle pixel may be off by 24 in each channel: for the red surface, whose red
        // channel is 224, values from 200 to 248 pass.
        EXPECT_TRUE(near(last.pixel(960, 540), colour)) << source << ": " << std::hex << last.pixel(960, 540);
    }
    for (const std::string slot : {"left", "right"}) {
        // An availability is kept only when it differs from the one before: inactive, inactive,
        // creating, active becomes three entries. A display that failed and was created again
        // would leave more, and the comparison would fail.
        std::vector<std::string> seen;
        // Every statuses message holds both slots: the other slot's changes repeat this one's.
        for (const auto &line : run.lines)
            if (const auto status = statusIn(line, slot);
                status && (seen.empty() || seen.back() != (*status)["availability"].get<std::string>()))
                seen.push_back((*status)["availability"].get<std::string>());
        EXPECT_EQ(seen, (std::vector<std::string>{"inactive", "creating", "active"})) << slot;
    }

    // The peer's goodbye closes both, and the user's monitor is back where it was.
    EXPECT_TRUE(runUntil([&] { return layoutIsAsBefore(); })) << displays.onlineDisplays().size() << " displays";
}

TEST_F(GnomeExtensionDisplaysTest, AWindowLaunchedOntoTheLeftDisplayLandsThereAndComesHomeWhenItCloses)
{
    const std::string entry = scratch.filePath("org.quorvel.TestWindow.desktop").toStdString();
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before the desktop can read the entry.
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Test Window\nExec=" QUORVEL_TEST_WINDOW
                            " org.quorvel.TestWindow\n";
    // The first field is the id that the peer's --launch names; the desktop entry's file name and
    // its path lead to the program.
    assembly->service().setConfiguredShortcutsProvider([&] {
        return std::vector<desktop::ConfiguredMacShortcut>{
            {{"test-window", "Test Window", std::string("org.quorvel.TestWindow.desktop"), std::nullopt},
             QUrl::fromLocalFile(QString::fromStdString(entry))}};
    });
    {
        // GTK's first start in a new session builds its caches, which can take longer than the
        // launch waits for a window.
        WaylandClientProcess warmUp(QUORVEL_TEST_WINDOW, gnome.environment());
        ASSERT_FALSE(warmUp.waitForLineStartingWith("ready ").empty()) << warmUp.errors();
    }
    // Returns the frame of the first window of the class, read anew on each call because the
    // window moves during the test. There is no value while the shell lists no such window.
    const auto testWindowFrame = [&]() -> std::optional<platform::Rect> {
        for (const auto window : windows.windowsOf({.wmClasses = {"org.quorvel.TestWindow"}}))
            return windows.frame(window);
        return std::nullopt;
    };

    // With --hold the peer stays connected until its input is closed, so the display is still up
    // while the window's place is checked.
    PeerProcess peer(
        {"--code", code(), "--extension", "left", "--launch", "test-window", "--target", "leftExtension", "--hold"});
    ASSERT_TRUE(peer.waitForLine([](const auto &line) { return line.contains("shortcutLaunchResult"); }, 60s));
    // Takes every launch result printed so far, not just the one waited for, so a launch answered
    // twice fails the count below.
    const auto results = [&] {
        std::vector<nlohmann::json> found;
        for (const auto &line : peer.lines())
            if (line.contains("shortcutLaunchResult"))
                found.push_back(line["shortcutLaunchResult"]["_0"]);
        return found;
    }();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0]["isSuccess"].get<bool>()) << results[0].dump();
    // The headset gets this text word for word: opened on the left extension display, raised and
    // moved to the target screen. A change of wording in the service has to be made here too.
    EXPECT_EQ(results[0]["message"], "已打开“Test Window”到左扩展屏。已置顶并移到目标屏幕。");
    const auto left = extensionDisplay(tag::leftModel);
    ASSERT_TRUE(left);
    const auto frame = testWindowFrame();
    ASSERT_TRUE(frame);
    // The intersection equals the window's own frame only if the window lies wholly on the
    // display; one hanging over an edge would give a smaller rectangle.
    EXPECT_EQ(left->bounds.intersected(*frame), *frame) << "window at " << frame->x << "," << frame->y;

    // The goodbye closes the display, and the window comes home first.
    peer.closeInput();
    ASSERT_TRUE(peer.finish().finished);
    // The status counts one window moved back, which shows that the desktop brought it home itself
    // and did not leave it to the compositor once the monitor was gone.
    ASSERT_TRUE(runUntil([&] { return assembly->service().status() == "已关闭左扩展屏，并移回 1 个窗口"; }))
        << assembly->service().status();
    // Comes before the check of the window's place: the bounds in before describe the main monitor
    // again only once the left display no longer shifts it.
    ASSERT_TRUE(runUntil([&] { return layoutIsAsBefore(); }));
    EXPECT_TRUE(runUntil([&] {
        const auto home = testWindowFrame();
        return home && before.front().bounds.intersected(*home) == *home;
    })) << "window at "
        << testWindowFrame().value_or(platform::Rect{}).x;
    // The desktop launched this program, so no client object here ends it. Its process is found
    // through the window's identity, where the shell gives a pid.
    for (const auto &identity : windows.identities())
        if (identity.className == "org.quorvel.TestWindow" && identity.pid)
            ::kill(pid_t(*identity.pid), SIGTERM);
}

TEST_F(GnomeExtensionDisplaysTest, AKilledHelpersMonitorGoesAndTheHeadsetIsToldUnasked)
{
    PeerProcess peer({"--code", code(), "--extension", "left", "--hold"});
    // The helper is killed only after the headset has heard that the display is active, so the
    // failure below is a change it has to be told of.
    ASSERT_TRUE(peer.waitForLine(
        [](const auto &line) {
            const auto left = statusIn(line, "left");
            return left && (*left)["availability"] == "active";
        },
        60s));
    ASSERT_TRUE(extensionDisplay(tag::leftModel));
    const pid_t helper = childNamed("Gantry");
    // Guards the kill: a pid of 0 would signal the test's own process group, and -1 every process
    // it may signal.
    ASSERT_GT(helper, 0);

    // SIGKILL cannot be caught, so the helper has no chance to close its display or report
    // anything itself.
    ASSERT_EQ(::kill(helper, SIGKILL), 0);
    // Judges the first failed status the peer printed. The 9 in the expected message is the number
    // of SIGKILL.
    const auto told = [&] {
        for (const auto &line : peer.lines())
            if (const auto left = statusIn(line, "left"); left && (*left)["availability"] == "failed")
                return (*left)["message"] == "虚拟扩展屏辅助组件已退出（状态 9）。";
        return false;
    };
    // The monitor's end and the message can come in either order, so both are waited for together.
    EXPECT_TRUE(runUntil([&] { return told() && layoutIsAsBefore(); }))
        << displays.onlineDisplays().size() << " displays";
    peer.closeInput();
    EXPECT_TRUE(peer.finish().finished);
}

// The shell's "stop screen sharing" stops every remote access handle; mutter then closes the
// app's and the helper's remote desktop sessions and says so with their Closed alone.
struct StopFromTheShellTest : GnomeExtensionDisplaysTest {
    // Static because the path is needed for the base class's argument, before this fixture has
    // members. The folder is made and the extension written on the first call, and both stay for
    // later tests in the process.
    static QString stopper()
    {
        static QTemporaryDir folder;
        static const QString written = writeRemoteAccessStopper(folder.path());
        return written;
    }
    StopFromTheShellTest() : GnomeExtensionDisplaysTest(shellWithOurExtension({stopper().toStdString()})) {}
};

TEST_F(StopFromTheShellTest, TheHeadsetIsToldNothingStartsAgainAndAResumeStreamsAgain)
{
    // The stopper's name on the bus shows that the shell has loaded it; without it the stop below
    // would reach nobody.
    ASSERT_TRUE(runUntil([&] { return bus.hasOwner(stopperName); })) << "see " << gnome.logPath("gnome-shell");
    const auto main = displays.mainDisplay();
    ASSERT_TRUE(main);
    WaylandClientProcess surface(QUORVEL_TEST_WAYLAND_SURFACE, gnome.environment(),
                                 QStringList{QString::fromStdString(displays.monitor(main->id)->connector)});
    ASSERT_FALSE(surface.waitForLineStartingWith("ready ").empty()) << surface.errors();
    QTimer repaint;
    bool red = false;
    // The colour flips on every tick, red first, so the picture differs each time and the capture
    // has something new to send.
    QObject::connect(&repaint, &QTimer::timeout,
                     [&] { surface.send((red = !red) ? "colour e02020" : "colour 2040e0"); });
    repaint.start(100);

    // The headset streams, has an extension display and has sent input: every kind of session.
    const QString scroll = scratch.filePath("scroll.jsonl");
    std::ofstream(scroll.toStdString()) << R"({"scroll":{"dx":0,"dy":-1}})"
                                        << "\n";
    PeerProcess peer({"--code", code(), "--stream", "--extension", "left", "--input", scroll, "--hold"});
    const auto framesSeen = [&] {
        std::size_t frames = 0;
        for (const auto &line : peer.lines())
            frames += line.contains("frame");
        return frames;
    };
    // Goes by the last status the peer printed, not by whether the value ever appeared. Before the
    // first status there is no value, which equals no availability.
    const auto leftIs = [&](const std::string &availability) {
        std::optional<std::string> last;
        for (const auto &line : peer.lines())
            if (const auto left = statusIn(line, "left"))
                last = (*left)["availability"].get<std::string>();
        return last == availability;
    };
    // Empty until the peer prints its first state, so it matches neither of the states waited for
    // below.
    const auto lastStreamingState = [&] {
        std::string last;
        for (const auto &line : peer.lines())
            if (line.contains("streamingState"))
                last = line["streamingState"]["_0"].get<std::string>();
        return last;
    };
    ASSERT_TRUE(
        runUntil([&] { return lastStreamingState() == "streaming" && leftIs("active") && framesSeen() > 0; }, 90s))
        << lastStreamingState();
    // The helper's session of the left display, and the app's own.
    ASSERT_TRUE(runUntil([&] { return mutterSessions(bus, "RemoteDesktop") == 2; }))
        << mutterSessions(bus, "RemoteDesktop");

    // The count must not be zero: if no handle was stopped, the checks that follow would say
    // nothing about a stop.
    ASSERT_GT(stopEveryRemoteAccessHandle(bus), 0u);
    // The left display has to end as inactive, as after an ordinary close, and not as failed,
    // which is what a killed helper leads to.
    EXPECT_TRUE(runUntil([&] { return lastStreamingState() == "idle" && leftIs("inactive"); })) << lastStreamingState();
    EXPECT_TRUE(runUntil([&] { return assembly->service().sharingStoppedFromDesktop(); }));
    EXPECT_TRUE(runUntil([&] {
        return assembly->service().status() == "已在电脑上停止屏幕共享；如需继续投屏和控制，请点击“恢复共享”";
    })) << assembly->service().status();
    // Nothing comes back on its own: the layout is the user's again, and while the screen keeps
    // changing and the headset keeps asking, no session is opened anew.
    EXPECT_TRUE(runUntil([&] { return layoutIsAsBefore() && remoteAccessSessions(bus) == 0; }))
        << sessionList(bus, "RemoteDesktop") << " remote desktop and " << sessionList(bus, "ScreenCast")
        << " screen cast sessions, " << displays.onlineDisplays().size() << " displays";
    // The first headset leaves before the next one asks, so the states read below belong to a
    // request made while sharing was already stopped.
    peer.closeInput();
    ASSERT_TRUE(peer.finish().finished);
    {
        PeerProcess asking({"--code", code(), "--stream", "--duration", "3"});
        const PeerRun run = asking.finish();
        ASSERT_TRUE(run.finished) << run.errors;
        // The only state must be unavailable: a "preparing" before it would mean that the desktop
        // had begun to open a stream.
        EXPECT_EQ(run.streamingStates(), std::vector<std::string>{"unavailable"}) << run.errors;
    }
    // Read at once, with no wait: the count was 0 before this headset asked and must still be 0.
    EXPECT_EQ(remoteAccessSessions(bus), 0u);

    PeerProcess again({"--code", code(), "--stream", "--hold"});
    // Waits for the pairing so that the resume finds a headset already connected, which had asked
    // for the stream while sharing was stopped.
    ASSERT_TRUE(runUntil([&] {
        for (const auto &line : again.lines())
            if (line.contains("pairingAccepted"))
                return true;
        return false;
    }));
    assembly->service().resumeSharing();
    // Has a longer limit than the default because the capture is opened anew before a frame can
    // arrive. The repaint timer is still running, so the screen keeps changing meanwhile.
    EXPECT_TRUE(runUntil(
        [&] {
            for (const auto &line : again.lines())
                if (line.contains("frame"))
                    return true;
            return false;
        },
        90s))
        << "no frame after the resume";
    // The resume has to clear the flag that the stop had set, not merely let one stream through.
    EXPECT_FALSE(assembly->service().sharingStoppedFromDesktop());
    repaint.stop();
    again.closeInput();
    EXPECT_TRUE(again.finish().finished);
}

} // namespace
} // namespace quorvel::testing
