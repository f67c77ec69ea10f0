/*
 * Backs the capture contract with a dummy X server: one X client paints the screen that the
 * capture system watches on the same display, and a helper process, started on first demand, adds
 * and removes the extension displays.
 */
#include "capture_contract.h"
#include "helper_display.h"

#include "platform/linux/x11/x11_screen_capture.h"
#include "platform/x_test_client.h"
#include "support/x_server.h"

#include <optional>

namespace {

class X11CaptureSubject final : public quorvel::testing::CaptureSubject {
public:
    X11CaptureSubject() { client_.warpPointer(1910, 1070); } // out of the way of the sampled pixels

    quorvel::platform::ScreenCaptureSystem &system() override { return system_; }
    std::uint32_t mainDisplay() override { return client_.output("DUMMY0"); }

    void paintMain(std::uint32_t rgb) override
    {
        // The first colour opens a window over the whole screen; later ones recolour that window,
        // so repeated paints don't pile up windows.
        if (!cover_)
            cover_ = client_.paint({0, 0, 1920, 1080}, rgb);
        else
            client_.recolour(*cover_, rgb);
        client_.sync();
    }

    std::uint32_t addExtensionDisplay(const std::string &slot) override
    {
        if (!helper_)
            helper_.emplace(server_.display());
        return quorvel::testing::createExtensionDisplay(*helper_, slot);
    }
    // Dereferences the helper without starting it, so an addExtensionDisplay must have come first.
    void removeExtensionDisplay(const std::string &slot) override
    {
        quorvel::testing::removeExtensionDisplay(*helper_, slot);
    }

private:
    // Declared first: the members below connect to its display, and are destroyed before it.
    quorvel::testing::XorgDummyServer server_;
    quorvel::testing::XTestClient client_{server_.display()};
    quorvel::platform::X11ScreenCaptureSystem system_{server_.display()};
    std::optional<std::uint32_t> cover_;
    std::optional<quorvel::testing::GantryProcess> helper_;
};

} // namespace

std::unique_ptr<quorvel::testing::CaptureSubject> quorvel::testing::makeCaptureSubject()
{
    return std::make_unique<X11CaptureSubject>();
}
