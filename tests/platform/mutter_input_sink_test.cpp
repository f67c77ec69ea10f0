// The input sink and the clipboard of mutter's remote desktop session, in a headless mutter, with
// the test surface as the application that has the pointer and keyboard and, when told to, owns
// the clipboard.
#include "desktop/input_controller.h"
#include "platform/linux/gnome/mutter_bus.h"
#include "platform/linux/gnome/mutter_display_directory.h"
#include "platform/linux/gnome/mutter_input_sink.h"
#include "platform/linux/gnome/mutter_remote_desktop.h"
#include "support/gnome_session.h"
#include "support/mutter_sessions.h"
#include "support/wait.h"
#include "support/wayland/wayland_client_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace quorvel::platform::gnome {
namespace {

using quorvel::testing::HeadlessGnomeSession;
using quorvel::testing::WaylandClientProcess;

constexpr KeySymbol shiftSymbol = 0xffe1;
// No key types it, so it is pasted; nothing in the session takes the paste, which then holds the
// sink's thread for seconds.
constexpr const char *pastedText = "中文";
// Where the bursts of pointer moves go: x = burstX + i for the i-th, on a row of their own.
constexpr double burstX = 100, burstY = 300;

struct ExportedSession : HeadlessGnomeSession {
    ExportedSession() { exportEnvironment(); }
};

class MutterInputSinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(surface.waitForLineStartingWith("ready"), "ready 1920 1080") << surface.errors();
        // The session's devices appear as it starts, and the surface takes them a moment later
        // (a keyboard's focus comes with its modifiers); from then on every key reaches it.
        sink->movePointer({960, 540});
        ASSERT_FALSE(surface.waitForLineStartingWith("modifiers").empty()) << everyLine();
        // Mutter 48 and later start the pointer in the monitor's middle and tell a surface that
        // took it late of it only once it moves.
        sink->movePointer({900, 500});
        ASSERT_FALSE(surface.waitForLineStartingWith("enter").empty()) << everyLine();
        sink->key(shiftSymbol, true);
        sink->key(shiftSymbol, false);
        ASSERT_FALSE(waitFor("key 42 released Shift_L").empty()) << everyLine();
        watchOwners(); // after the session's own subscription, which its first input made
    }

    std::string waitFor(const std::string &line)
    {
        return surface.waitForLine([&](const std::string &seen) { return seen == line; });
    }

    std::string everyLine()
    {
        std::string all;
        for (const auto &line : surface.lines())
            all += line + "\n";
        return all;
    }

    // With the left button and A held, a paste that holds the sink: once its keystroke has come,
    // it waits seconds for an application to take the text. Meanwhile a burst of moves well past
    // the sink's bound, then the releases.
    void holdAPasteAndBurst()
    {
        sink->button(MouseButton::left, true);
        sink->key('a', true);
        sink->typeText(pastedText);
        ASSERT_FALSE(waitFor("key 29 released Control_L").empty()) << everyLine();
        for (std::size_t i = 0; i < 4 * InputSink::maximumQueuedInput; ++i)
            sink->movePointer({burstX + double(i), burstY});
        sink->button(MouseButton::left, false);
        sink->key('a', false);
    }

    // The positions of the burst's moves that reached the surface, in order.
    std::vector<double> burstMotions()
    {
        std::vector<double> xs;
        for (const auto &line : surface.lines()) {
            double x = 0, y = 0;
            if ((std::sscanf(line.c_str(), "motion %lf %lf", &x, &y) == 2
                 || std::sscanf(line.c_str(), "enter %lf %lf", &x, &y) == 2)
                && y == burstY)
                xs.push_back(x);
        }
        return xs;
    }

    // Pastes while the surface owns the clipboard with `count` types (see the surface's offer),
    // and returns the reads the save of the clipboard asked of it. The session learns of a new
    // owner on its signal thread, which may come after the owner's own word: a paste before then
    // saves nothing, and the surface offers again.
    std::vector<std::string> readsOfAPaste(int count, int delayMs, std::size_t firstBytes)
    {
        for (int generation = 1; generation <= 5; ++generation) {
            const std::string g = std::to_string(generation);
            surface.send("offer " + g + " " + std::to_string(count) + " " + std::to_string(delayMs) + " "
                         + std::to_string(firstBytes));
            const auto word = surface.waitForLine(
                [&](const std::string &line) { return line == "offered " + g || line == "refused " + g; });
            if (word != "offered " + g) {
                ADD_FAILURE() << "the compositor did not take the clipboard: " << word << "\n" << everyLine();
                return {};
            }
            // The session hears of the new owner on the bus's signal thread, after the owner has
            // said so; a handler subscribed after the session's runs after its handler.
            ownerSeen(g);
            sink->typeText(pastedText);
            sink->drain();
            surface.send("sync " + g);
            if (waitFor("synced " + g).empty()) {
                ADD_FAILURE() << surface.errors();
                return {};
            }
            std::vector<std::string> reads;
            for (const auto &line : surface.lines())
                if (line.rfind("requested test/type-" + g + "-", 0) == 0)
                    reads.push_back(line);
            if (!reads.empty())
                return reads;
        }
        ADD_FAILURE() << "no paste read the clipboard\n" << everyLine();
        return {};
    }

    // Waits (boundedly) until the bus has delivered the owner change of that offer generation.
    void ownerSeen(const std::string &generation)
    {
        std::unique_lock lock(ownersMutex_);
        ownerChanged_.wait_for(lock, std::chrono::seconds(10), [&] { return owners_.count(generation) > 0; });
    }

    void watchOwners()
    {
        ownerSubscription_ = bus.subscribe(
            remoteDesktopName, "org.gnome.Mutter.RemoteDesktop.Session", "SelectionOwnerChanged", "",
            [this](const char *, GVariant *parameters) {
                GVariant *options = g_variant_get_child_value(parameters, 0);
                const char **types = nullptr;
                if ((g_variant_lookup(options, "mime-types", "(^a&s)", &types)
                     || g_variant_lookup(options, "mime-types", "^a&s", &types))
                    && types) {
                    const std::string first = types[0] ? types[0] : "";
                    const std::string prefix = "test/type-";
                    if (first.rfind(prefix, 0) == 0) {
                        std::lock_guard lock(ownersMutex_);
                        owners_.insert(first.substr(prefix.size(), first.find('-', prefix.size()) - prefix.size()));
                        ownerChanged_.notify_all();
                    }
                    g_free(types);
                }
                g_variant_unref(options);
            });
    }

    ExportedSession gnome;
    WaylandClientProcess surface{QUORVEL_TEST_WAYLAND_SURFACE, gnome.environment()};
    MutterBus bus;
    MutterDisplayDirectory displays{bus};
    MutterRemoteDesktop session{bus, displays};
    std::unique_ptr<MutterInputSink> sink = std::make_unique<MutterInputSink>(session);
    std::mutex ownersMutex_;
    std::condition_variable ownerChanged_;
    std::set<std::string> owners_;
    unsigned ownerSubscription_ = 0;

    void TearDown() override
    {
        if (ownerSubscription_)
            bus.unsubscribe(ownerSubscription_);
    }
};

TEST_F(MutterInputSinkTest, InputPastTheBoundWhileAPasteHoldsTheSinkIsDroppedButItsReleasesArrive)
{
    ASSERT_NO_FATAL_FAILURE(holdAPasteAndBurst());
    sink->drain();
    ASSERT_FALSE(waitFor("key 30 released a").empty()) << everyLine();
    EXPECT_FALSE(waitFor("button 272 released").empty());
    // The moves that fit in the queue arrive, up to the last of them; the rest were dropped. (The
    // compositor may merge moves, so not every one need show.)
    const auto xs = burstMotions();
    ASSERT_FALSE(xs.empty()) << everyLine();
    EXPECT_LE(xs.size(), InputSink::maximumQueuedInput);
    EXPECT_EQ(xs.back(), burstX + double(InputSink::maximumQueuedInput - 1)) << everyLine();
}

TEST_F(MutterInputSinkTest, GoingWithABacklogDropsItButStillReleases)
{
    ASSERT_NO_FATAL_FAILURE(holdAPasteAndBurst());
    sink.reset(); // while the paste holds it
    EXPECT_FALSE(waitFor("key 30 released a").empty()) << everyLine();
    EXPECT_FALSE(waitFor("button 272 released").empty()) << everyLine();
    EXPECT_TRUE(burstMotions().empty()) << everyLine();
}

// A paste into an empty clipboard leaves it empty again; the session still hears of the next
// owner, so the paste after it saves and restores that owner's clipboard.
TEST_F(MutterInputSinkTest, AfterAPasteIntoAnEmptyClipboardTheNextOwnersClipboardIsStillSaved)
{
    sink->typeText(pastedText);
    sink->drain();
    EXPECT_FALSE(readsOfAPaste(3, 0, 1).empty());
}

TEST_F(MutterInputSinkTest, AClipboardOfManyTypesIsReadNoFurtherThanTheTypesKept)
{
    // The first read fills the saved clipboard's byte budget, so every later one fails at once
    // and the save would go on through every type offered.
    const auto reads = readsOfAPaste(1000, 0, 16u << 20);
    EXPECT_LE(reads.size(), 64u);
}

TEST_F(MutterInputSinkTest, AClipboardOwnerSlowInEveryTypeHoldsThePasteForOneBoundNotOnePerType)
{
    // Each type takes a second to come, and every read would succeed: bounded per type, the save
    // would read all ten, for ten seconds.
    const auto reads = readsOfAPaste(10, 1000, 1);
    EXPECT_LT(reads.size(), 10u);
}

std::string everyLineOf(WaylandClientProcess &client)
{
    std::string all;
    for (const auto &line : client.lines())
        all += line + "\n";
    return all;
}

// The last place the surface saw the pointer, in its own (logical) coordinates.
std::optional<Point> lastPointerSeen(WaylandClientProcess &surface)
{
    std::optional<Point> seen;
    for (const auto &line : surface.lines()) {
        double x = 0, y = 0;
        if (std::sscanf(line.c_str(), "motion %lf %lf", &x, &y) == 2
            || std::sscanf(line.c_str(), "enter %lf %lf", &x, &y) == 2)
            seen = Point{x, y};
    }
    return seen;
}

// Waits until the surface has seen the pointer near `at`.
bool pointerSeenNear(WaylandClientProcess &surface, Point at)
{
    return !surface
                .waitForLine([&](const std::string &line) {
                    double x = 0, y = 0;
                    return (std::sscanf(line.c_str(), "motion %lf %lf", &x, &y) == 2
                            || std::sscanf(line.c_str(), "enter %lf %lf", &x, &y) == 2)
                           && std::abs(x - at.x) < 0.6 && std::abs(y - at.y) < 0.6;
                })
                .empty();
}

// Puts the pointer at `at` (desktop coordinates) until the surface sees it exactly where it should
// (`seen`, in its points): a surface that the compositor still zooms as it maps or resizes gets the
// coordinates of its scaled picture, and keeps them until the pointer next moves.
bool settlePointer(WaylandClientProcess &surface, const std::function<void(Point)> &move, Point at, Point seen)
{
    return quorvel::testing::eventually([&] {
        move({at.x + 1, at.y});
        move(at);
        return !surface
                    .waitForLine(
                        [&, skip = surface.lines().size(), index = std::size_t(0)](const std::string &line) mutable {
                            double x = 0, y = 0;
                            return index++ >= skip
                                   && (std::sscanf(line.c_str(), "motion %lf %lf", &x, &y) == 2
                                       || std::sscanf(line.c_str(), "enter %lf %lf", &x, &y) == 2)
                                   && std::abs(x - seen.x) < 0.05 && std::abs(y - seen.y) < 0.05;
                        },
                        std::chrono::milliseconds(500))
                    .empty();
    });
}

// Another client of mutter (a second remote desktop session) puts the pointer elsewhere; the
// headset's next delta starts from there, not from where the headset left it.
TEST_F(MutterInputSinkTest, APointerDeltaStartsWherePointerIsAfterAnotherClientMovedIt)
{
    MutterBus otherBus;
    MutterDisplayDirectory otherDisplays{otherBus};
    MutterRemoteDesktop other{otherBus, otherDisplays};
    desktop::MacInputController controller{*sink, displays, runtime::Clock::system(), [] { return true; }};
    controller.selectInputTarget(transport::RemoteInputTarget::mainDisplay);
    sink->drain();
    ASSERT_TRUE(pointerSeenNear(surface, {960, 540})) << everyLine();
    ASSERT_TRUE(settlePointer(surface, [&](Point p) { other.movePointer(p); }, {300, 200}, {300, 200})) << everyLine();
    controller.apply(transport::remote_input_event::PointerGesture{1, true});
    controller.apply(transport::remote_input_event::PointerDelta{1, 10, 5, 1});
    sink->drain();
    // (10, 5) at the gain of its length, 0.9 + 11.18 / 32.
    EXPECT_TRUE(pointerSeenNear(surface, {312.5, 206.2})) << everyLine();
}

// A session that starts sends no key to the focused window: a lone Shift flips the common Chinese
// input methods between Chinese and English. Its keyboard still wakes, so the first real key
// arrives.
TEST(MutterSessionStart, SendsNoKeyToTheFocusedWindowAndTheFirstRealKeyArrives)
{
    ExportedSession gnome;
    WaylandClientProcess surface{QUORVEL_TEST_WAYLAND_SURFACE, gnome.environment()};
    ASSERT_EQ(surface.waitForLineStartingWith("ready"), "ready 1920 1080") << surface.errors();
    // Another client's session gives the seat its keyboard first, as a real keyboard would: a key
    // sent before the window has the focus would reach nobody, and prove nothing.
    MutterBus otherBus;
    MutterDisplayDirectory otherDisplays{otherBus};
    MutterRemoteDesktop other{otherBus, otherDisplays};
    ASSERT_TRUE(other.ensureStarted());
    // The keyboard's focus comes with its modifiers.
    ASSERT_FALSE(surface.waitForLineStartingWith("modifiers").empty()) << surface.errors();

    MutterBus bus;
    MutterDisplayDirectory displays{bus};
    MutterRemoteDesktop session{bus, displays};
    const std::size_t seenBefore = surface.lines().size();
    ASSERT_TRUE(session.ensureStarted());
    // The first key the surface saw since the session started, waiting for one up to `bound`.
    const auto firstKeySince = [&](std::chrono::milliseconds bound) {
        std::size_t index = 0;
        return surface.waitForLine(
            [&](const std::string &line) { return index++ >= seenBefore && line.rfind("key ", 0) == 0; }, bound);
    };
    // A bound for what the start might send: it goes out with the start.
    EXPECT_EQ(firstKeySince(std::chrono::seconds(3)), "") << everyLineOf(surface);
    MutterInputSink sink{session};
    sink.key('a', true);
    sink.key('a', false);
    EXPECT_EQ(firstKeySince(std::chrono::seconds(30)), "key 30 pressed a") << everyLineOf(surface);
}

// The monitor at scale 2, in mutter's default (physical) layout mode or with the experimental
// logical one: ten deltas of (10, 5) move the pointer ten times (12.49, 6.25) points, which is
// what the surface counts in, whatever the layout counts.
class MutterScaledPointerTest : public ::testing::TestWithParam<bool> {
protected:
    static HeadlessGnomeSession::Options options(bool logical)
    {
        HeadlessGnomeSession::Options options;
        if (logical)
            options.compositorSettings += "[org/gnome/mutter]\nexperimental-features=['scale-monitor-framebuffer']\n";
        return options;
    }

    // ApplyMonitorsConfig of the one monitor at its current mode and `scale`.
    void scaleTheMonitor(double scale)
    {
        const auto state = bus.call(displayConfigName, "/org/gnome/Mutter/DisplayConfig", displayConfigName,
                                    "GetCurrentState", nullptr, nullptr);
        guint32 serial = 0;
        g_variant_get_child(state.get(), 0, "u", &serial);
        Variant monitors(g_variant_get_child_value(state.get(), 1));
        Variant monitor(g_variant_get_child_value(monitors.get(), 0));
        const char *connector = nullptr;
        g_variant_get_child(monitor.get(), 0, "(&s&s&s&s)", &connector, nullptr, nullptr, nullptr);
        Variant modes(g_variant_get_child_value(monitor.get(), 1));
        std::string modeId;
        for (gsize m = 0; m < g_variant_n_children(modes.get()); ++m) {
            Variant mode(g_variant_get_child_value(modes.get(), m));
            const char *id = nullptr;
            g_variant_get_child(mode.get(), 0, "&s", &id);
            Variant properties(g_variant_get_child_value(mode.get(), 6));
            gboolean current = FALSE;
            if (g_variant_lookup(properties.get(), "is-current", "b", &current) && current)
                modeId = id;
        }
        ASSERT_FALSE(modeId.empty());
        GVariantBuilder specs;
        g_variant_builder_init(&specs, G_VARIANT_TYPE("a(ssa{sv})"));
        g_variant_builder_add(&specs, "(ss@a{sv})", connector, modeId.c_str(),
                              g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
        GVariantBuilder logical;
        g_variant_builder_init(&logical, G_VARIANT_TYPE("a(iiduba(ssa{sv}))"));
        g_variant_builder_add(&logical, "(iiduba(ssa{sv}))", 0, 0, scale, 0u, TRUE, &specs);
        // Mutter 51 lays out logically by default: where the mode can be chosen, choose it.
        Variant properties(g_variant_get_child_value(state.get(), 3));
        gboolean changeable = FALSE;
        g_variant_lookup(properties.get(), "supports-changing-layout-mode", "b", &changeable);
        GVariantBuilder asked;
        g_variant_builder_init(&asked, G_VARIANT_TYPE("a{sv}"));
        if (changeable)
            g_variant_builder_add(&asked, "{sv}", "layout-mode", g_variant_new_uint32(GetParam() ? 1u : 2u));
        bus.call(displayConfigName, "/org/gnome/Mutter/DisplayConfig", displayConfigName, "ApplyMonitorsConfig",
                 g_variant_new("(uua(iiduba(ssa{sv}))a{sv})", serial, 1u, &logical, &asked), nullptr);
    }

    // The end of the compositor's log, for a failure's message.
    std::string compositorLog()
    {
        std::ifstream in(gnome.logPath("mutter"));
        std::string log{std::istreambuf_iterator<char>(in), {}};
        return log.size() > 3000 ? log.substr(log.size() - 3000) : log;
    }

    struct Exported : HeadlessGnomeSession {
        explicit Exported(bool logical) : HeadlessGnomeSession(options(logical)) { exportEnvironment(); }
    };
    Exported gnome{GetParam()};
    WaylandClientProcess surface{QUORVEL_TEST_WAYLAND_SURFACE, gnome.environment()};
    MutterBus bus;
    MutterDisplayDirectory displays{bus};
};

TEST_P(MutterScaledPointerTest, DeltasMoveThePointerAsFarInPointsAtEveryScale)
{
    ASSERT_FALSE(surface.waitForLineStartingWith("ready").empty()) << surface.errors();
    ASSERT_NO_FATAL_FAILURE(scaleTheMonitor(2));
    // The directory hears of the new layout on the bus's signal thread.
    const auto scaled = [&] {
        const auto main = displays.mainDisplay();
        return main && (GetParam() ? main->bounds.width == 960 : main->unitsPerPoint == 2);
    };
    const auto described = [&] {
        const auto main = displays.mainDisplay();
        return main ? std::to_string(main->bounds.width) + "x" + std::to_string(main->bounds.height) + " at "
                          + std::to_string(main->unitsPerPoint) + " units per point"
                    : std::string("no display");
    };
    ASSERT_TRUE(quorvel::testing::eventually(scaled)) << described() << "\n" << compositorLog();
    MutterRemoteDesktop session{bus, displays};
    MutterInputSink sink{session};
    desktop::MacInputController controller{sink, displays, runtime::Clock::system(), [] { return true; }};
    // Settled away from the middle, where a zoom around it would show: (200, 100) points, which
    // are (400, 200) of a layout that counts pixels. Then the monitor's middle, (480, 270) points.
    const Point away = GetParam() ? Point{200, 100} : Point{400, 200};
    const auto move = [&](Point p) {
        sink.movePointer(p);
        sink.drain();
    };
    ASSERT_TRUE(settlePointer(surface, move, away, {200, 100})) << everyLineOf(surface) << described() << "\n"
                                                                << compositorLog();
    controller.selectInputTarget(transport::RemoteInputTarget::mainDisplay);
    sink.drain();
    ASSERT_TRUE(pointerSeenNear(surface, {480, 270})) << everyLineOf(surface);
    controller.apply(transport::remote_input_event::PointerGesture{1, true});
    for (std::uint64_t i = 1; i <= 10; ++i)
        controller.apply(transport::remote_input_event::PointerDelta{1, 10, 5, i});
    sink.drain();
    EXPECT_TRUE(pointerSeenNear(surface, {480 + 124.9, 270 + 62.5}))
        << (GetParam() ? "logical" : "physical") << " mode; last seen "
        << lastPointerSeen(surface).value_or(Point{-1, -1}).x << ","
        << lastPointerSeen(surface).value_or(Point{-1, -1}).y << "\n"
        << everyLineOf(surface);
}

INSTANTIATE_TEST_SUITE_P(LayoutModes, MutterScaledPointerTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Logical" : "Physical"; });

// In gnome-shell with our extension, which tells the sink what has the focus: a text that no key
// types is pasted with the keys that application pastes with, Ctrl+V in a GTK entry and
// Ctrl+Shift+V in foot (Ctrl+V there inserts the next key literally), and the user's clipboard,
// a text and a picture in every type GTK offered them as, is the same before and after.
class MutterPasteTest : public ::testing::Test {
protected:
    static HeadlessGnomeSession::Options shellOptions()
    {
        HeadlessGnomeSession::Options options;
        options.compositor = "gnome-shell";
        options.shellExtensions = {QUORVEL_SHELL_EXTENSION_DIR};
        return options;
    }
    struct Exported : HeadlessGnomeSession {
        Exported() : HeadlessGnomeSession(shellOptions()) { exportEnvironment(); }
    };

    std::optional<FocusedApplication> focused()
    {
        GDBusConnection *connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        auto application = focusedApplication(connection);
        g_object_unref(connection);
        return application;
    }

    // The user's clipboard as the text field reads it, while it has the focus.
    void expectTheUsersClipboard(WaylandClientProcess &field, const std::string &when)
    {
        field.send("read-clipboard");
        EXPECT_FALSE(field.waitForLine([](const std::string &l) { return l == "clipboard 用户的剪贴板"; }).empty())
            << when << "\n"
            << field.errors();
        field.send("read-image");
        EXPECT_FALSE(field.waitForLine([](const std::string &l) { return l == "image 32x16 255"; }).empty())
            << when << "\n"
            << field.errors();
    }

    Exported gnome;
    MutterBus bus;
    MutterDisplayDirectory displays{bus};
    MutterRemoteDesktop session{bus, displays};
    MutterInputSink sink{session};
};

TEST_F(MutterPasteTest, ChineseAndEmojiReachAGtkEntryAndFootWholeAndTheClipboardStaysTheUsers)
{
    gnome.closeOverview();
    // A headless seat has a keyboard, and a window its focus, once the session has started.
    ASSERT_TRUE(session.ensureStarted());
    WaylandClientProcess field{QUORVEL_TEST_TEXT_FIELD, gnome.environment()};
    ASSERT_FALSE(field.waitForLineStartingWith("ready").empty()) << field.errors();
    field.send("copy-with-image 用户的剪贴板");
    ASSERT_FALSE(field.waitForLineStartingWith("copied").empty()) << field.errors();
    ASSERT_NO_FATAL_FAILURE(expectTheUsersClipboard(field, "before"));

    sink.typeText("中文😀");
    sink.drain();
    EXPECT_FALSE(field.waitForLine([](const std::string &l) { return l == "text 中文😀"; }).empty()) << field.errors();
    ASSERT_NO_FATAL_FAILURE(expectTheUsersClipboard(field, "after the GTK paste"));

    // foot runs a shell that writes the line it reads, and ends with it.
    const auto written = std::filesystem::path(gnome.runtimeDir()) / "foot-line";
    WaylandClientProcess foot{
        "foot",
        gnome.environment(),
        {"sh", "-c", QString::fromStdString("IFS= read -r line; printf %s \"$line\" > " + written.string())}};
    ASSERT_TRUE(quorvel::testing::eventually([&] {
        const auto application = focused();
        return application && application->wmClass == "foot";
    })) << foot.errors();
    ASSERT_TRUE(isTerminal(*focused()));
    sink.typeText("你好😀");
    sink.key(0xff0d, true);
    sink.key(0xff0d, false);
    sink.drain();
    std::string line;
    EXPECT_TRUE(quorvel::testing::eventually([&] {
        std::ifstream in(written);
        line.assign(std::istreambuf_iterator<char>(in), {});
        return !line.empty();
    }));
    EXPECT_EQ(line, "你好😀");
    // foot has ended with its shell, and the field has the focus again.
    EXPECT_TRUE(quorvel::testing::eventually([&] {
        const auto application = focused();
        return application && application->wmClass != "foot";
    }));
    expectTheUsersClipboard(field, "after the foot paste");
}

// The headset goes just after a paste: the user's clipboard, which the session serves since the
// paste gave it back, outlives the headset, and the session ends once the user copies anew.
TEST_F(MutterPasteTest, TheUsersClipboardOutlivesTheHeadsetsSessionUntilTheUserCopiesAgain)
{
    gnome.closeOverview();
    // The desk's own keyboard, which keeps the field's focus when the headset's session goes.
    MutterBus deskBus;
    MutterDisplayDirectory deskDisplays{deskBus};
    MutterRemoteDesktop desk{deskBus, deskDisplays};
    ASSERT_TRUE(desk.ensureStarted());
    ASSERT_TRUE(session.ensureStarted());
    WaylandClientProcess field{QUORVEL_TEST_TEXT_FIELD, gnome.environment()};
    ASSERT_FALSE(field.waitForLineStartingWith("ready").empty()) << field.errors();
    field.send("copy-with-image 用户的剪贴板");
    ASSERT_FALSE(field.waitForLineStartingWith("copied").empty()) << field.errors();

    sink.typeText("中文");
    EXPECT_FALSE(field.waitForLine([](const std::string &l) { return l == "text 中文"; }).empty()) << field.errors();
    // At once, while the paste may still wait for the field's reads to settle.
    session.end();
    ASSERT_NO_FATAL_FAILURE(expectTheUsersClipboard(field, "after the headset's session ended"));
    EXPECT_EQ(quorvel::testing::mutterSessions(bus, "RemoteDesktop"), 2u);

    field.send("copy 新的");
    ASSERT_FALSE(field.waitForLineStartingWith("copied").empty()) << field.errors();
    EXPECT_TRUE(quorvel::testing::eventually([&] {
        return quorvel::testing::mutterSessions(bus, "RemoteDesktop") == 1;
    })) << "the headset's session outlived the user's next copy";
}

} // namespace
} // namespace quorvel::platform::gnome
