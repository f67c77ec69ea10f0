// Bringing the window forward for a permission question, on a real X server with a window
// manager, where activation and stacking are the window manager's to grant.
#include "ui/shell/window_prompts.h"

#include "support/x_server.h"

#include "support/event_loop.h"

#include <QGuiApplication>
#include <QRasterWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace quorvel::ui {
namespace {

// A plain window, standing for the app's window and for another application's.
class PlainWindow final : public QRasterWindow {
public:
    explicit PlainWindow(const QString &title)
    {
        setTitle(title);
        resize(480, 320);
    }
};

class WindowActivation : public ::testing::Test {
protected:
    void SetUp() override
    {
        other.setPosition(100, 100);
        window.setPosition(140, 140);
        prompts.setWindow(&window);
    }

    // Shows the other application's window over ours and lets it take the focus.
    void putOtherWindowInFront()
    {
        other.show();
        other.raise();
        other.requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
        ASSERT_FALSE(window.isActive());
    }

    PlainWindow window{QStringLiteral("Quorvel")};
    PlainWindow other{QStringLiteral("Other")};
    WindowPrompts prompts;
};

TEST_F(WindowActivation, AHiddenWindowIsShownAndGetsTheFocus)
{
    putOtherWindowInFront();
    prompts.presentApplicationForAuthorization();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
}

TEST_F(WindowActivation, AWindowBehindAnotherComesToTheFront)
{
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    putOtherWindowInFront();
    prompts.presentApplicationForAuthorization();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
}

TEST_F(WindowActivation, AMinimizedWindowIsRestoredAndGetsTheFocus)
{
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    putOtherWindowInFront();
    window.showMinimized();
    ASSERT_TRUE(quorvel::testing::runUntil([&] { return window.windowStates() & Qt::WindowMinimized; }));

    prompts.presentApplicationForAuthorization();
    EXPECT_TRUE(quorvel::testing::runUntil([&] { return !(window.windowStates() & Qt::WindowMinimized); }));
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
}

} // namespace
} // namespace quorvel::ui

// Each test case runs in its own process (one ctest entry each), so the X server started here
// serves exactly one test.
int main(int argc, char **argv)
{
    quorvel::testing::XorgDummyServer server({.windowManager = true});
    server.exportDisplay();
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
