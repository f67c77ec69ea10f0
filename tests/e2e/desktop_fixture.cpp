/*
 * Runs the assembled desktop on a private X server and keeps that server's screen changing. The
 * display is exported before the assembly is built, and publishing restarts the service and then
 * serves events until the status says so. The tiles are painted from a timer on the same thread,
 * so they change only while a test runs the event loop.
 */
#include "desktop_fixture.h"

#include "consented_assembly.h"
#include "platform/linux/x11/randr_display_directory.h"
#include "platform/x_test_client.h"
#include "support/event_loop.h"


namespace quorvel::testing {

DesktopUnderTest::DesktopUnderTest(Helper helper)
{
    x_.exportDisplay();
    auto options = consentedAssemblyOptions(directory_.filePath("identity.ini"));
    options.displayName = x_.display();
    if (helper == Helper::built)
        options.locateHelper = [] { return std::optional<QString>(QStringLiteral(QUORVEL_GANTRY_PATH)); };
    assembly_ = std::make_unique<desktop::PairingAssembly>(std::move(options));
}

DesktopUnderTest::~DesktopUnderTest()
{
    // Ahead of the drain, so that what the teardown leaves queued is still served while the X
    // server and the directory exist. After quit() the reset does nothing.
    assembly_.reset();
    drainEvents();
}

bool DesktopUnderTest::publish()
{
    service().refreshCodeAndRestart();
    return runUntil([&] { return service().status() == publishedStatus; }, std::chrono::seconds(20));
}

struct ChangingScreen::State {
    explicit State(const std::string &display) : painter(display), displays(display) {}
    XTestClient painter;
    platform::RandrDisplayDirectory displays;
    std::map<std::uint32_t, std::uint32_t> tiles; // display id to its tile window
    std::uint32_t colour = 0x204060;
};

ChangingScreen::ChangingScreen(const std::string &display) : state_(std::make_unique<State>(display))
{
    timer_.setInterval(33);
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    timer_.start();
}

ChangingScreen::~ChangingScreen() = default;

void ChangingScreen::tick()
{
    constexpr int size = 16;
    // Displays move when others come and go (a left display shifts the rest right, and the
    // helper moves every window with them): each tick puts each tile back in its display's corner.
    for (const auto &display : state_->displays.onlineDisplays()) {
        const auto &b = display.bounds;
        // On a 1920x1080 display at (1920, 0) the tile goes to (3824, 1064).
        const int x = int(b.x + b.width) - size, y = int(b.y + b.height) - size;
        // A display seen for the first time gets 0 here, which stands for no tile yet.
        auto &tile = state_->tiles[display.id];
        if (!tile)
            tile = state_->painter.paint({x, y, size, size}, 0);
        else
            state_->painter.move(tile, x, y);
    }
    for (const auto &[id, tile] : state_->tiles) {
        // The product wraps at 32 bits by design; the low 24 bits, which are painted, differ from
        // one step to the next.
        state_->colour = state_->colour * 1103515245u + 12345u;
        state_->painter.raise(tile);
        state_->painter.recolour(tile, state_->colour & 0xffffff);
    }
    state_->painter.sync();
}

} // namespace quorvel::testing
