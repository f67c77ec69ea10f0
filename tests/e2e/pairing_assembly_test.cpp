// The pairing service assembled on the real desktop parts.
#include "desktop_fixture.h"

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

TEST(PairingAssemblyTest, PublishesTheLocalServiceAfterARestart)
{
    DesktopUnderTest desktop;
    ASSERT_TRUE(desktop.publish()) << desktop.service().status();
    EXPECT_EQ(desktop.service().pairingCode().size(), 6u);
}

} // namespace
} // namespace quorvel::testing
