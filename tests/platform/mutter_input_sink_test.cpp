// The input sink and the clipboard of mutter's remote desktop session, in a headless mutter, with
// the test surface as the application that has the pointer and keyboard and, when told to, owns
// the clipboard.
#include "platform/linux/gnome/mutter_bus.h"
#include "platform/linux/gnome/mutter_display_directory.h"
#include "platform/linux/gnome/mutter_input_sink.h"
#include "platform/linux/gnome/mutter_remote_desktop.h"
#include "support/gnome_session.h"
#include "support/wayland/wayland_client_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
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

} // namespace
} // namespace quorvel::platform::gnome
