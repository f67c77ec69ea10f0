/*
 * Backs the display contract with RandR on a dummy X server, where the directory under test and
 * the helper process that changes the displays both use the server's one display.
 */
#include "display_contract.h"
#include "helper_display.h"

#include "platform/linux/x11/randr_display_directory.h"
#include "support/x_server.h"

namespace {

class X11DisplaySubject final : public quorvel::testing::DisplaySubject {
public:
    quorvel::platform::DisplayDirectory &directory() override { return directory_; }
    bool readsFresh() const override { return true; }
    // Builds a separate directory on the same display, so the two threads share no directory
    // object.
    std::unique_ptr<quorvel::platform::DisplayDirectory> directoryForAnotherThread() override
    {
        return std::make_unique<quorvel::platform::RandrDisplayDirectory>(server_.display());
    }
    quorvel::testing::GantryProcess &helper() override { return helper_; }

private:
    // Must stay first, since both members below need its display when they are constructed.
    quorvel::testing::XorgDummyServer server_;
    quorvel::platform::RandrDisplayDirectory directory_{server_.display()};
    quorvel::testing::GantryProcess helper_{server_.display()};
};

} // namespace

std::unique_ptr<quorvel::testing::DisplaySubject> quorvel::testing::makeDisplaySubject()
{
    return std::make_unique<X11DisplaySubject>();
}
