#include "capture_contract.h"
#include "helper_display.h"

#include "platform/linux/gnome/mutter_bus.h"
#include "platform/linux/gnome/mutter_display_directory.h"
#include "platform/linux/gnome/mutter_screen_capture.h"
#include "support/event_loop.h"
#include "support/gnome_session.h"
#include "support/wayland/wayland_client_process.h"

#include <atomic>
#include <cstdio>
#include <optional>
#include <stdexcept>

namespace {

using quorvel::testing::HeadlessGnomeSession;

struct ExportedSession : HeadlessGnomeSession {
    ExportedSession() { exportEnvironment(); }
};

// The main monitor shows the test surface, fullscreen, and nothing else.
class GnomeCaptureSubject final : public quorvel::testing::CaptureSubject {
public:
    GnomeCaptureSubject()
    {
        if (surface_.waitForLineStartingWith("ready") != "ready 1920 1080")
            throw std::runtime_error("the test surface did not start: " + surface_.errors());
        waitUntilTheSurfaceFillsTheScreen();
    }

    quorvel::platform::ScreenCaptureSystem &system() override { return system_; }
    std::uint32_t mainDisplay() override
    {
        return displays_.mainDisplay().value_or(quorvel::platform::DisplayInfo{}).id;
    }

    void paintMain(std::uint32_t rgb) override
    {
        // "painted" answers each command, in order: the count tells this one's answer from an
        // earlier one of the same colour.
        char command[32];
        std::snprintf(command, sizeof command, "colour %06x", rgb & 0xffffffu);
        surface_.send(command);
        const std::size_t wanted = ++paints_;
        surface_.waitForLine([&, seen = std::size_t(0)](const std::string &line) mutable {
            return line.starts_with("painted ") && ++seen == wanted;
        });
    }

    std::uint32_t addExtensionDisplay(const std::string &slot) override
    {
        if (!helper_)
            helper_.emplace("");
        return quorvel::testing::createExtensionDisplay(*helper_, slot);
    }
    void removeExtensionDisplay(const std::string &slot) override
    {
        quorvel::testing::removeExtensionDisplay(*helper_, slot);
    }

private:
    // mutter shows a new fullscreen window over a few frames, fading it in over the background, after
    // the window's first frame is done: until its own stream shows the surface's colour at the
    // centre and both corners, a test's first frame would catch that.
    void waitUntilTheSurfaceFillsTheScreen()
    {
        constexpr std::uint32_t surfaceColour = 0x202020; // the test surface's before any command
        std::atomic<bool> filled = false;
        const auto colourAt = [](const quorvel::platform::CapturedFrame &frame, int x, int y) {
            const std::uint8_t *p = frame.pixels + std::size_t(y) * frame.stride + std::size_t(x) * 4;
            return std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
        };
        auto probe = system_.makeStream(
            {.displayId = mainDisplay(), .showsCursor = false},
            [&](const quorvel::platform::CapturedFrame &frame) {
                filled = colourAt(frame, 40, 40) == surfaceColour
                         && colourAt(frame, frame.width / 2, frame.height / 2) == surfaceColour
                         && colourAt(frame, frame.width - 20, frame.height - 10) == surfaceColour;
            },
            [](const quorvel::platform::CaptureError &) {});
        if (!quorvel::testing::runTask(probe->startCapture()))
            throw std::runtime_error("the probe's capture did not start");
        const bool settled = quorvel::testing::runUntil([&] { return filled.load(); });
        quorvel::testing::runTask(probe->stopCapture());
        if (!settled)
            throw std::runtime_error("the test surface never filled the screen");
    }

    ExportedSession gnome_;
    quorvel::platform::gnome::MutterBus bus_;
    quorvel::platform::gnome::MutterDisplayDirectory displays_{bus_};
    quorvel::platform::gnome::MutterScreenCaptureSystem system_{bus_, displays_};
    quorvel::testing::WaylandClientProcess surface_{QUORVEL_TEST_WAYLAND_SURFACE, gnome_.environment()};
    std::size_t paints_ = 0;
    std::optional<quorvel::testing::GantryProcess> helper_;
};

} // namespace

std::unique_ptr<quorvel::testing::CaptureSubject> quorvel::testing::makeCaptureSubject()
{
    return std::make_unique<GnomeCaptureSubject>();
}
