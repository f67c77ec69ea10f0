/*
 * Runs the display contract against mutter in a headless GNOME session. Building the subject
 * starts the session, then the bus, the directory that reads from it and the helper process that
 * makes and removes displays. The suite changes displays through the helper and looks for the
 * result in the directory.
 */
#include "display_contract.h"
#include "helper_display.h"

#include "platform/linux/gnome/mutter_bus.h"
#include "platform/linux/gnome/mutter_display_directory.h"
#include "support/gnome_session.h"

namespace {

// Exports from the base's constructor stage, since a subject's constructor body would run only
// after its other members were built.
struct ExportedDisplaySession : quorvel::testing::HeadlessGnomeSession {
    ExportedDisplaySession() { exportEnvironment(); }
};

class GnomeDisplaySubject final : public quorvel::testing::DisplaySubject {
public:
    quorvel::platform::DisplayDirectory &directory() override { return directory_; }
    // It keeps the layout of the last MonitorsChanged.
    bool readsFresh() const override { return false; }
    // Thread-safe: the same one, shared.
    std::unique_ptr<quorvel::platform::DisplayDirectory> directoryForAnotherThread() override
    {
        // Forwards to the subject's own directory, so both threads see one layout.
        struct Shared final : quorvel::platform::DisplayDirectory {
            explicit Shared(quorvel::platform::DisplayDirectory &d) : directory(d) {}
            std::vector<quorvel::platform::DisplayInfo> onlineDisplays() override { return directory.onlineDisplays(); }
            std::optional<quorvel::platform::DisplayInfo> mainDisplay() override { return directory.mainDisplay(); }
            std::optional<quorvel::platform::DisplayInfo> display(std::uint32_t id) override
            {
                return directory.display(id);
            }
            // Not owned: the subject must outlive this wrapper.
            quorvel::platform::DisplayDirectory &directory;
        };
        return std::make_unique<Shared>(directory_);
    }
    quorvel::testing::GantryProcess &helper() override { return helper_; }

private:
    // Declared first, so it is built before the members that need its environment and destroyed
    // after them.
    ExportedDisplaySession gnome_;
    quorvel::platform::gnome::MutterBus bus_;
    quorvel::platform::gnome::MutterDisplayDirectory directory_{bus_};
    quorvel::testing::GantryProcess helper_{""};
};

} // namespace

std::unique_ptr<quorvel::testing::DisplaySubject> quorvel::testing::makeDisplaySubject()
{
    return std::make_unique<GnomeDisplaySubject>();
}
