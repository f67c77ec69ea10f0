// A headset session end to end on GNOME on Wayland: the assembled desktop in a headless mutter
// session (its own bus, PipeWire, keyring), avahi and QUIC on loopback, tools/peer as the
// headset, and Wayland clients of our own that show colours and log the input they receive.
#include "consented_assembly.h"
#include "decoded_colour.h"
#include "peer_process.h"
#include "support/mutter_sessions.h"

#include "desktop/pairing_assembly.h"
#include "platform/linux/consent_permission_probe.h"
#include "platform/linux/gnome/mutter_bus.h"
#include "platform/linux/gnome/mutter_display_directory.h"
#include "platform/linux/gnome/mutter_remote_desktop.h"
#include "platform/linux/gnome/mutter_screen_capture.h"
#include "platform/linux/gnome/session_keymap.h"
#include "support/wait.h"

#include "support/event_loop.h"
#include "support/gnome_session.h"
#include "support/thread_census.h"
#include "support/wayland/wayland_client_process.h"
#include <QCoroTask>

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>

namespace quorvel::testing {
namespace {

struct GnomeSessionTest : ::testing::Test {
    explicit GnomeSessionTest(HeadlessGnomeSession::Options session = {.keyring = true}) : gnome(std::move(session))
    {
        gnome.exportEnvironment();
        auto options = consentedAssemblyOptions(scratch.filePath("identity.ini"));
        assembly = std::make_unique<desktop::PairingAssembly>(std::move(options));
    }
    ~GnomeSessionTest() override
    {
        assembly.reset();
        drainEvents();
    }

    void SetUp() override
    {
        assembly->service().refreshCodeAndRestart();
        ASSERT_TRUE(runUntil([&] { return assembly->service().status() == publishedStatus; }, std::chrono::seconds(30)))
            << assembly->service().status();
    }

    QString code() { return QString::fromStdString(assembly->service().pairingCode()); }

    QString inputFile(const std::vector<std::string> &events)
    {
        const QString path = scratch.filePath("input.jsonl");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (const auto &event : events)
            file.write(QByteArray::fromStdString(event + "\n"));
        return path;
    }

    // The headset types the texts one after another, and the text field ends up showing them all
    // in order (after what it held before).
    void expectTextsArriveInOrder(WaylandClientProcess &field, const std::vector<std::string> &texts,
                                  const std::string &before = "")
    {
        std::vector<std::string> events;
        std::string whole = before;
        for (const auto &text : texts) {
            events.push_back(R"({"text":{"_0":")" + text + R"("}})");
            whole += text;
        }
        const PeerRun run = runPeer({"--code", code(), "--input", inputFile(events), "--duration", "4"});
        ASSERT_TRUE(run.finished) << run.errors;
        EXPECT_FALSE(field.waitForLine([&](const std::string &line) { return line == "text " + whole; }).empty())
            << everyLine(field);
    }

    static std::string everyLine(WaylandClientProcess &client)
    {
        std::string all;
        for (const auto &line : client.lines())
            all += line + "\n";
        return all;
    }

    // The pixel in the middle of the last frame a streaming run saved.
    QRgb middleOfLastFrame(const PeerRun &run)
    {
        const auto frames = run.frames();
        if (frames.empty())
            return 0;
        const QImage last(QString::fromStdString(frames.back()["png"].get<std::string>()));
        EXPECT_EQ(last.size(), QSize(1920, 1080));
        return last.pixel(960, 540);
    }

    // Waits until the main monitor shows the colour in all four corners: mutter zooms a window
    // in as it maps, and until that is over the pointer meets the window's scaled picture.
    bool waitUntilTheScreenShows(std::uint32_t colour)
    {
        platform::gnome::MutterBus bus;
        platform::gnome::MutterDisplayDirectory displays(bus);
        platform::gnome::MutterScreenCaptureSystem capture(bus, displays);
        std::atomic<bool> covered = false;
        const auto main = displays.mainDisplay();
        if (!main)
            return false;
        auto stream = capture.makeStream(
            {.displayId = main->id, .showsCursor = false},
            [&](const platform::CapturedFrame &frame) {
                const auto at = [&](int x, int y) {
                    const auto *p = frame.pixels + std::size_t(y) * frame.stride + std::size_t(x) * 4;
                    return std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
                };
                const int right = frame.width - 1, bottom = frame.height - 1;
                covered = at(0, 0) == colour && at(right, 0) == colour && at(0, bottom) == colour
                          && at(right, bottom) == colour;
            },
            [](const platform::CaptureError &) {});
        QCoro::waitFor(stream->startCapture());
        const bool held = eventually([&] { return covered.load(); });
        QCoro::waitFor(stream->stopCapture());
        return held;
    }

    // A headless seat has no keyboard or pointer of its own until a remote desktop session gives
    // it some, and a window gets the keyboard's focus only then. The app opens its session only
    // for a headset, so a session of the test's own stands for the desk's keyboard and mouse.
    void giveTheSeatItsDevices()
    {
        desk = std::make_unique<DeskDevices>();
        ASSERT_TRUE(desk->session.ensureStarted());
    }

    struct DeskDevices {
        platform::gnome::MutterBus bus;
        platform::gnome::MutterDisplayDirectory displays{bus};
        platform::gnome::MutterRemoteDesktop session{bus, displays};
    };

    HeadlessGnomeSession gnome;
    QTemporaryDir scratch;
    std::unique_ptr<desktop::PairingAssembly> assembly;
    std::unique_ptr<DeskDevices> desk;
};

// GNOME's screen-sharing indicator stays off while no headset is there: the permission checks,
// which the dashboard and the pairing service make every second, open no session; the session a
// headset's input opens ends with the headset.
TEST_F(GnomeSessionTest, NoRemoteAccessSessionExistsWhileNoHeadsetIsConnected)
{
    using namespace std::chrono_literals;
    platform::gnome::MutterBus bus;
    auto &permissions = assembly->permissions();
    std::size_t most = 0;
    bool granted = true;
    // The longest the main thread went without serving its events while the checks ran: a check
    // that waits on mutter (or on PipeWire for a frame) would show here.
    QElapsedTimer sinceBeat;
    qint64 longestGap = 0;
    QTimer beat;
    QObject::connect(&beat, &QTimer::timeout, [&] { longestGap = std::max(longestGap, sinceBeat.restart()); });
    sinceBeat.start();
    beat.start(10);
    auto nextLook = std::chrono::steady_clock::now();
    runUntil(
        [&] {
            if (std::chrono::steady_clock::now() < nextLook)
                return false;
            nextLook = std::chrono::steady_clock::now() + 200ms;
            granted = granted && permissions.screenRecordingGranted() && permissions.accessibilityGranted();
            most = std::max(most, remoteAccessSessions(bus));
            return false;
        },
        10s);
    beat.stop();
    std::printf("longest main-thread gap while the permissions were read: %lld ms\n",
                static_cast<long long>(longestGap));
    // A check that waited on mutter held the thread for seconds (a probe's bound was 5 s); a
    // loaded machine alone can stall it for a good part of a second. The figure printed above is
    // the one to read: 12 to 55 ms here.
    EXPECT_LT(longestGap, 1000) << "the permission checks held the main thread";
    EXPECT_EQ(most, 0u) << "sessions held with no headset";
    EXPECT_TRUE(granted) << "consent given and mutter there: both permissions read granted";

    PeerProcess peer({"--code", code(), "--input", inputFile({R"({"scroll":{"dx":0,"dy":-1}})"}), "--hold"});
    EXPECT_TRUE(runUntil([&] { return mutterSessions(bus, "RemoteDesktop") == 1; })) << "the input opened none";
    peer.closeInput();
    ASSERT_TRUE(peer.finish().finished);
    EXPECT_TRUE(runUntil([&] { return remoteAccessSessions(bus) == 0; })) << "the session outlived the headset";
}

TEST_F(GnomeSessionTest, StreamsTheMainMonitorAsItChanges)
{
    WaylandClientProcess surface(QUORVEL_TEST_WAYLAND_SURFACE, gnome.environment());
    ASSERT_EQ(surface.waitForLineStartingWith("ready"), "ready 1920 1080") << surface.errors();
    for (const std::uint32_t colour : {0xe02020u, 0x20c040u}) {
        char command[32];
        std::snprintf(command, sizeof command, "colour %06x", colour);
        surface.send(command);
        ASSERT_FALSE(surface.waitForLineStartingWith(std::string("painted ") + (command + 7)).empty());
        // A still screen sends one frame: the first, at once.
        QTemporaryDir pictures;
        const PeerRun run = runPeer({"--code", code(), "--stream", "--frames", "1", "--save-png", pictures.path()});
        ASSERT_TRUE(run.finished) << run.errors;
        EXPECT_EQ(run.streamingStates(), (std::vector<std::string>{"preparing", "streaming"})) << run.errors;
        EXPECT_TRUE(near(middleOfLastFrame(run), colour)) << std::hex << middleOfLastFrame(run) << " for " << colour;
    }
}

// An owner that goes while the recording begins closes the stream: the wait for the compositor
// ends, no PipeWire thread of it is left, nothing is handed out afterwards, and the start ends.
TEST_F(GnomeSessionTest, AStreamClosedWhileItsRecordingBeginsLeavesNoThreadAndItsStartEnds)
{
    platform::gnome::MutterBus bus;
    platform::gnome::MutterDisplayDirectory displays(bus);
    platform::gnome::MutterScreenCaptureSystem capture(bus, displays);
    const auto main = displays.mainDisplay();
    ASSERT_TRUE(main);
    std::atomic<int> frames = 0;
    auto stream = capture.makeStream(
        {.displayId = main->id}, [&](const platform::CapturedFrame &) { ++frames; },
        [](const platform::CaptureError &) {});
    bool ended = false;
    const auto starting = [](platform::ScreenCaptureStream &s, bool &ended) -> QCoro::Task<> {
        try {
            co_await s.startCapture();
        } catch (const platform::CaptureError &) {
        }
        ended = true;
    }(*stream, ended);

    stream->close();
    const int framesAtClose = frames;
    EXPECT_EQ(threadsNamed("pipewire capture"), 0u);
    EXPECT_TRUE(runUntil([&] { return ended; }));
    EXPECT_EQ(frames, framesAtClose);
}

TEST_F(GnomeSessionTest, PointerButtonsScrollAndKeysReachTheClientWhereThePointerIs)
{
    giveTheSeatItsDevices();
    WaylandClientProcess surface(QUORVEL_TEST_WAYLAND_SURFACE, gnome.environment());
    ASSERT_EQ(surface.waitForLineStartingWith("ready"), "ready 1920 1080") << surface.errors();
    surface.send("colour 3060a0");
    ASSERT_FALSE(surface.waitForLineStartingWith("painted").empty());
    ASSERT_TRUE(waitUntilTheScreenShows(0x3060a0));
    // Pushed into the top left corner first, wherever the pointer was; then five moves of
    // (100, 60) at the largest gain, clamped to 120 points across: (600, 540).
    std::vector<std::string> events{R"({"pointerGesture":{"id":1,"isActive":true}})"};
    int sequence = 0;
    const auto move = [&](int dx, int dy) {
        events.push_back(R"({"pointerDelta":{"gestureID":1,"dx":)" + std::to_string(dx) + R"(,"dy":)"
                         + std::to_string(dy) + R"(,"sequence":)" + std::to_string(++sequence) + "}}");
    };
    for (int i = 0; i < 20; ++i)
        move(-100, -100);
    for (int i = 0; i < 5; ++i)
        move(100, 60);
    events.insert(events.end(),
                  {R"({"pointerGesture":{"id":1,"isActive":false}})", R"({"button":{"_0":"left","isDown":true}})",
                   R"({"button":{"_0":"left","isDown":false}})", R"({"button":{"_0":"right","isDown":true}})",
                   R"({"button":{"_0":"right","isDown":false}})", R"({"scroll":{"dx":0,"dy":-3}})",
                   R"({"key":{"_0":"a","modifiers":["shift"]}})", R"({"key":{"_0":"return","modifiers":[]}})"});
    const PeerRun run = runPeer({"--code", code(), "--input", inputFile(events), "--duration", "3"});
    ASSERT_TRUE(run.finished) << run.errors;

    const auto lastKey = surface.waitForLine([](const std::string &line) { return line == "key 28 released Return"; });
    const auto &lines = surface.lines();
    ASSERT_FALSE(lastKey.empty()) << everyLine(surface);
    const auto at = [&](const std::string &line) { return std::find(lines.begin(), lines.end(), line); };
    // The pointer ends where the moves took it, and every press happens there, in order.
    const auto lastMotion = std::find_if(lines.rbegin(), lines.rend(), [](const std::string &line) {
        return line.rfind("motion ", 0) == 0 || line.rfind("enter ", 0) == 0;
    });
    ASSERT_NE(lastMotion, lines.rend());
    EXPECT_TRUE(*lastMotion == "motion 600.0 540.0" || *lastMotion == "enter 600.0 540.0") << *lastMotion;
    const std::vector<std::string> expected{"button 272 pressed",  "button 272 released",  "button 273 pressed",
                                            "button 273 released", "axis vertical -3.0",   "key 30 pressed A",
                                            "key 30 released A",   "key 28 pressed Return"};
    auto previous = lines.begin();
    for (const auto &line : expected) {
        const auto found = std::find(previous, lines.end(), line);
        EXPECT_NE(found, lines.end()) << "missing, or out of order: " << line;
        if (found != lines.end())
            previous = found;
    }
    EXPECT_EQ(at("key 30 pressed a"), lines.end()) << "Shift was held for the A";
}

TEST_F(GnomeSessionTest, TextTypedAsKeySymbolsArrivesWholeAndInOrder)
{
    giveTheSeatItsDevices();
    WaylandClientProcess field(QUORVEL_TEST_TEXT_FIELD, gnome.environment());
    ASSERT_FALSE(field.waitForLineStartingWith("ready").empty()) << field.errors();
    expectTextsArriveInOrder(field, {"Hello, World! 42", " ok"});
}

TEST_F(GnomeSessionTest, TextBeyondTheKeysIsPastedWholeAndTheClipboardStaysTheUsers)
{
    giveTheSeatItsDevices();
    WaylandClientProcess field(QUORVEL_TEST_TEXT_FIELD, gnome.environment());
    ASSERT_FALSE(field.waitForLineStartingWith("ready").empty()) << field.errors();
    field.send("copy the user's own clipboard");
    ASSERT_FALSE(field.waitForLineStartingWith("copied").empty());

    // Pasted, then typed: the order holds across the two ways.
    expectTextsArriveInOrder(field, {"Hi 中文😀", " ok"});
    field.send("read-clipboard");
    EXPECT_EQ(field.waitForLineStartingWith("clipboard"), "clipboard the user's own clipboard");
}

// gnome-shell makes the keymap from the user's input sources, with the layout of the locale ("us"
// here) added after them for shortcuts; plain mutter always has "us".
struct InputSourcesTest : GnomeSessionTest {
    explicit InputSourcesTest(const std::string &sources) : GnomeSessionTest(withInputSources(sources))
    {
        gnome.closeOverview();
    }

    static HeadlessGnomeSession::Options withInputSources(const std::string &sources)
    {
        HeadlessGnomeSession::Options options{.compositor = "gnome-shell", .keyring = true};
        options.compositorSettings += "[org/gnome/desktop/input-sources]\nsources=" + sources + "\n";
        return options;
    }
};

struct CyrillicLayoutTest : InputSourcesTest {
    CyrillicLayoutTest() : InputSourcesTest(cyrillic) {}
    static constexpr const char *cyrillic = "[('xkb', 'ru')]";
};

struct LatinLayoutTest : InputSourcesTest {
    LatinLayoutTest() : InputSourcesTest("[('xkb', 'us')]") {}
};

// mutter looks a key symbol up in the layout in use only, and drops one that it lacks.
TEST_F(CyrillicLayoutTest, LatinTextArrivesWholeAndInOrder)
{
    giveTheSeatItsDevices();
    WaylandClientProcess field(QUORVEL_TEST_TEXT_FIELD, gnome.environment());
    ASSERT_FALSE(field.waitForLineStartingWith("ready").empty()) << field.errors();
    expectTextsArriveInOrder(field, {"Hello, World! 42", " ok"});
}

TEST_F(LatinLayoutTest, TextAfterTheUserSwitchesToACyrillicLayoutArrivesWhole)
{
    giveTheSeatItsDevices();
    WaylandClientProcess field(QUORVEL_TEST_TEXT_FIELD, gnome.environment());
    ASSERT_FALSE(field.waitForLineStartingWith("ready").empty()) << field.errors();
    expectTextsArriveInOrder(field, {"Hello"});
    gnome.changeSetting("org/gnome/desktop/input-sources", "sources", CyrillicLayoutTest::cyrillic);
    platform::gnome::SessionKeymap keymap;
    ASSERT_TRUE(eventually([&] {
        const auto *keys = keymap.current();
        return keys && !keys->symbolFor('a');
    })) << "the shell did not switch the layout; see "
        << gnome.logPath("gnome-shell");
    expectTextsArriveInOrder(field, {", World"}, "Hello");
}

} // namespace
} // namespace quorvel::testing
