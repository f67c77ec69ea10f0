/*
 * Runs the manager against the real Gantry helper on a dummy X server, taking the right display
 * through creation, a repeated request and removal.
 */
#include "desktop/virtual_display_manager.h"

#include "support/event_loop.h"
#include "support/x_server.h"

#include <gtest/gtest.h>

#ifndef QUORVEL_GANTRY_PATH
#error "QUORVEL_GANTRY_PATH must name the Gantry executable"
#endif

namespace quorvel::desktop {
namespace {

using Availability = ExtensionDisplayAvailability;

TEST(VirtualDisplayManagerWithGantry, CreatesAndRemovesTheRightDisplay)
{
    testing::XorgDummyServer server;
    // Has to come before the first request, so that the helper started by it finds this server.
    server.exportDisplay();
    VirtualDisplayManager manager([] { return std::optional<QString>(QStringLiteral(QUORVEL_GANTRY_PATH)); });

    const auto created = testing::runTask(manager.setEnabled(true, ExtensionDisplaySlot::right));
    ASSERT_TRUE(created);
    EXPECT_EQ(created->availability, Availability::active) << created->message.value_or("");
    EXPECT_TRUE(created->displayID.has_value());
    EXPECT_EQ(manager.status(ExtensionDisplaySlot::right), *created);

    // Enabling an active slot again must return the same status with the same display identifier,
    // not a second display.
    const auto again = testing::runTask(manager.setEnabled(true, ExtensionDisplaySlot::right));
    EXPECT_EQ(again, created);

    const auto removed = testing::runTask(manager.setEnabled(false, ExtensionDisplaySlot::right));
    ASSERT_TRUE(removed);
    // The expected status has no identifier, so removal must also clear the one from creation.
    EXPECT_EQ(*removed, (ExtensionDisplayStatus{ExtensionDisplaySlot::right, Availability::inactive}));
}

} // namespace
} // namespace quorvel::desktop
