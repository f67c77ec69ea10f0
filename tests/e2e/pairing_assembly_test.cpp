// The pairing service assembled on the real desktop parts.
#include "desktop_fixture.h"

#include "support/thread_census.h"

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

TEST(PairingAssemblyTest, PublishesTheLocalServiceAfterARestart)
{
    DesktopUnderTest desktop;
    ASSERT_TRUE(desktop.publish()) << desktop.service().status();
    EXPECT_EQ(desktop.service().pairingCode().size(), 6u);
}

// Tasks of the service let go of the server only on later event-loop passes, and a quitting
// app has none: a network thread left running calls back into a program that is ending.
TEST(PairingAssemblyTest, NoNetworkThreadOutlivesItWhenTheAppQuits)
{
    DesktopUnderTest desktop;
    ASSERT_TRUE(desktop.publish()) << desktop.service().status();
    ASSERT_GT(threadsNamed("quic network"), 0u);
    desktop.quit();
    EXPECT_EQ(threadsNamed("quic network"), 0u);
}

} // namespace
} // namespace quorvel::testing
