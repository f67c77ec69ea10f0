// The launch hooks' rules: which activations run the permission check, and one instance per user.
#include "app/quorvel_app.h"
#include "app/single_instance.h"
#include "support/event_loop.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;

// Checks two launch rules against the real classes. The first test feeds lists of application
// states to a tracker and compares its answer to each one. The others run servers and sockets
// inside the test process: a launch asks whether an instance answers on a name, and one that gets
// no answer listens there itself. Server and client share one thread, so a request is handled only
// while the test runs the event loop.
TEST(ActivationTrackerTest, OnlyReturnsToActiveAfterTheFirstActivationCount)
{
    struct Case {
        const char *name;
        std::vector<Qt::ApplicationState> states;
        std::vector<bool> runs;
    };
    const std::vector<Case> cases{
        {"launch active", {Qt::ApplicationActive}, {false}},
        {"launch inactive, then active", {Qt::ApplicationInactive, Qt::ApplicationActive}, {false, false}},
        {"switch away and back twice",
         {Qt::ApplicationActive, Qt::ApplicationInactive, Qt::ApplicationActive, Qt::ApplicationHidden,
          Qt::ApplicationActive},
         {false, false, true, false, true}},
        {"active reported twice", {Qt::ApplicationActive, Qt::ApplicationInactive, Qt::ApplicationActive,
                                   Qt::ApplicationActive},
         {false, false, true, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new tracker for each case, because it remembers whether a first activation has
        // happened.
        app::ActivationTracker tracker;
        std::vector<bool> runs;
        for (const auto state : c.states)
            runs.push_back(tracker.returnsToActive(state));
        EXPECT_EQ(runs, c.runs);
    }
}

class SingleInstanceTest : public ::testing::Test {
protected:
    // Random for each test, since the fixture is rebuilt every time, so parallel runs do not meet
    // on one socket.
    const QString name = QStringLiteral("quorvel-test-") + QUuid::createUuid().toString(QUuid::Id128);
};

TEST_F(SingleInstanceTest, ALaterLaunchAsksTheRunningOneToShowItsWindow)
{
    EXPECT_FALSE(app::SingleInstance::askRunningInstanceToShow(name, 200ms)) << "nobody listens yet";

    app::SingleInstance first;
    ASSERT_TRUE(first.listen(name));
    // The spy must be attached before the client connects, or the signal could pass uncounted.
    QSignalSpy shown(&first, &app::SingleInstance::showRequested);
    // The running instance answers from its event loop, so the request is sent from a socket
    // of the test's own here.
    QLocalSocket later;
    later.connectToServer(name);
    ASSERT_TRUE(later.waitForConnected(1000));
    later.write("show\n");
    ASSERT_TRUE(runUntil([&] { return shown.count() == 1; }));
    // The client never closes its end, so reaching this state shows that the server hung up after
    // the request.
    EXPECT_TRUE(runUntil([&] { return later.state() == QLocalSocket::UnconnectedState; }));
}

TEST_F(SingleInstanceTest, AnythingButTheRequestShowsNothing)
{
    app::SingleInstance first;
    ASSERT_TRUE(first.listen(name));
    QSignalSpy shown(&first, &app::SingleInstance::showRequested);
    // A wrong word, the right word without its newline, and a line that merely contains the word.
    for (const QByteArray &junk : {QByteArray("quit\n"), QByteArray("show"), QByteArray("showshow\n")}) {
        SCOPED_TRACE(junk.toStdString());
        QLocalSocket later;
        later.connectToServer(name);
        ASSERT_TRUE(later.waitForConnected(1000));
        later.write(junk);
        later.flush();
        // Delivers the bytes while the client is still connected; the second drain then delivers
        // the hang-up, which must not complete the unfinished "show".
        drainEvents();
        later.disconnectFromServer();
        drainEvents();
    }
    EXPECT_EQ(shown.count(), 0);
}

TEST_F(SingleInstanceTest, ASocketLeftByACrashedInstanceIsReplaced)
{
    {
        // A server whose socket file outlives it, as after a crash.
        QLocalServer crashed;
        ASSERT_TRUE(crashed.listen(name));
        // Read before close(), which clears the server's name.
        const QString path = crashed.fullServerName();
        crashed.close();
        ASSERT_FALSE(QFile::exists(path)) << "close removes the socket; recreate it as a stale file";
        // Destroying a QFile closes it but leaves the file on disk, so the path stays occupied
        // after this block.
        QFile stale(path);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }
    EXPECT_FALSE(app::SingleInstance::askRunningInstanceToShow(name, 200ms));
    app::SingleInstance next;
    EXPECT_TRUE(next.listen(name));
}

TEST_F(SingleInstanceTest, TheNameLivesInTheUsersRuntimeFolderOncePerDisplay)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray savedDisplay = qgetenv("DISPLAY");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    qputenv("DISPLAY", ":7");
    // Hides the fixture's random name: this one is derived while both variables hold the test's
    // values.
    const QString name = app::SingleInstance::defaultName();
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
    qputenv("DISPLAY", savedDisplay);

    EXPECT_EQ(QFileInfo(name).absolutePath(), runtime.path());
    EXPECT_NE(name, app::SingleInstance::nameIn(runtime.path(), QStringLiteral(":8")));
    // Joined unchanged, the "../../" would climb two levels above the runtime folder.
    EXPECT_EQ(QFileInfo(app::SingleInstance::nameIn(runtime.path(), QStringLiteral("../../tmp/x:0"))).absolutePath(),
              runtime.path())
        << "a display name cannot lead out of the folder";
    // Declared after the temporary folder, so the server closes before the folder is deleted.
    app::SingleInstance first;
    ASSERT_TRUE(first.listen(name));
    EXPECT_TRUE(QFileInfo::exists(name)) << "the socket is the path itself, not a name in the temporary folder";
}

} // namespace
} // namespace quorvel::testing
