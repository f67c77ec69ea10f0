// A Wayland session whose compositor is not mutter: the desktop starts, serves the headset, and
// refuses its stream with the reason, whether or not an X server (XWayland) is at hand.
#include "consented_assembly.h"
#include "peer_process.h"

#include "desktop/pairing_assembly.h"
#include "desktop/unsupported_desktop_text.h"
#include "platform/linux/session/desktop_session.h"
#include "support/event_loop.h"
#include "support/x_server.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace quorvel::testing {
namespace {

struct UnsupportedWaylandTest : ::testing::TestWithParam<bool> {
    void SetUp() override
    {
        // The test session's bus has no mutter on it.
        setenv("WAYLAND_DISPLAY", "wayland-elsewhere", 1);
        unsetenv("DISPLAY");
        if (GetParam()) {
            x.emplace();
            x->exportDisplay();
        }
        assembly = std::make_unique<desktop::PairingAssembly>(consentedAssemblyOptions(scratch.filePath("identity.ini")));
        assembly->service().refreshCodeAndRestart();
        ASSERT_TRUE(runUntil([&] { return assembly->service().status() == publishedStatus; },
                             std::chrono::seconds(30)));
    }
    void TearDown() override
    {
        assembly.reset();
        drainEvents();
    }

    std::optional<XorgDummyServer> x;
    QTemporaryDir scratch;
    std::unique_ptr<desktop::PairingAssembly> assembly;
};

TEST_P(UnsupportedWaylandTest, TheStreamIsRefusedAndNothingIsCapturedOrControlled)
{
    EXPECT_EQ(platform::detectDesktopSession(), platform::DesktopSession::unsupportedWayland);
    const PeerRun run = runPeer({"--code", QString::fromStdString(assembly->service().pairingCode()), "--stream",
                                 "--duration", "5"});
    EXPECT_EQ(run.mediaPackets(), 0u);
    const auto states = run.streamingStates();
    ASSERT_FALSE(states.empty()) << run.errors;
    EXPECT_EQ(states.back(), "unavailable");
    const auto control = run.messagesNamed("controlPermission");
    ASSERT_FALSE(control.empty());
    EXPECT_FALSE(control.back().value("isGranted", true));
    if (GetParam()) { // with XWayland's monitors at hand, the capture says why it cannot be
        EXPECT_NE(assembly->capture().status().toStdString().find(desktop::unsupportedWaylandText), std::string::npos)
            << assembly->capture().status().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutXWayland, UnsupportedWaylandTest, ::testing::Bool());

} // namespace
} // namespace quorvel::testing
