/*
 * Checks that a desktop permission counts as granted only when the user's stored consent and the
 * desktop's live capability agree, and when a request for one is passed on to the installed
 * handler. The fixture points QSettings at a temporary folder, so consent set by one test does not
 * reach the next or the user's own settings. Two further tests ask the X11 capabilities about a
 * running dummy server and about a display that cannot be reached, and the last checks the text
 * form of a permission.
 */
#include "platform/linux/x11/x11_desktop_capabilities.h"
#include "support/x_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

namespace quorvel::testing {
namespace {

using platform::ConsentPermissionProbe;
using platform::DesktopPermission;

// Both answers start as true, so a test lowers only the capability it wants missing. Tests declare
// it before the probe, which makes it outlive the probe.
struct FixedCapabilities final : platform::DesktopCapabilities {
    bool capture = true;
    bool input = true;
    bool canCaptureScreen() override { return capture; }
    bool canInjectInput() override { return input; }
};

class ConsentPermissionProbeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here also keeps the test body from running, so no test writes settings
        // without the folder.
        ASSERT_TRUE(settingsFolder.isValid());
        // The path holds for the whole process but only for QSettings objects made later, so it
        // must be set before a test builds its probe.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsFolder.path());
        QSettings().clear();
    }
    QTemporaryDir settingsFolder;
};

TEST_F(ConsentPermissionProbeTest, GrantedOnlyWithConsentAndCapability)
{
    struct Case {
        bool consent;
        bool capable;
        bool granted;
    };
    for (const auto &c : {Case{false, false, false}, Case{false, true, false}, Case{true, false, false}, Case{true, true, true}}) {
        // A failure is labelled with the two inputs: "10" is consent without capability.
        SCOPED_TRACE(std::to_string(c.consent) + std::to_string(c.capable));
        FixedCapabilities capabilities;
        capabilities.capture = capabilities.input = c.capable;
        ConsentPermissionProbe probe(capabilities);
        probe.setConsent(DesktopPermission::screenCapture, c.consent);
        probe.setConsent(DesktopPermission::accessibility, c.consent);
        EXPECT_EQ(probe.screenRecordingGranted(), c.granted);
        EXPECT_EQ(probe.accessibilityGranted(), c.granted);
    }
}

TEST_F(ConsentPermissionProbeTest, ConsentCanBePresetInTheSettings)
{
    QSettings().setValue("permissions/consent/accessibility", true);
    FixedCapabilities capabilities;
    ConsentPermissionProbe probe(capabilities);
    EXPECT_TRUE(probe.accessibilityGranted());
    // Capture is available here, so only the missing settings entry can make this false: no entry
    // means no consent.
    EXPECT_FALSE(probe.screenRecordingGranted());
}

TEST_F(ConsentPermissionProbeTest, RequestsGoToTheInstalledHandler)
{
    FixedCapabilities capabilities;
    ConsentPermissionProbe probe(capabilities);
    probe.requestScreenRecordingAccess(); // nothing installed yet: no effect
    std::vector<DesktopPermission> asked;
    probe.setRequestHandler([&](DesktopPermission p) { asked.push_back(p); });
    probe.requestScreenRecordingAccess();
    probe.requestAccessibilityAccess();
    // Exactly two entries: the request made before the handler was installed was dropped, not kept
    // and replayed.
    EXPECT_THAT(asked, ::testing::ElementsAre(DesktopPermission::screenCapture, DesktopPermission::accessibility));
}

// A desktop that fails (a session that cannot start again) while the user has consented is not
// the user's to mend: the consent dialog is not shown again, where a "no" would be the only new
// answer it could get. Without consent it is asked as before.
TEST_F(ConsentPermissionProbeTest, AConsentedPermissionThatTheDesktopLacksIsNotAskedAgain)
{
    FixedCapabilities capabilities;
    capabilities.input = false;
    ConsentPermissionProbe probe(capabilities);
    std::vector<DesktopPermission> asked;
    probe.setRequestHandler([&](DesktopPermission p) { asked.push_back(p); });
    probe.setConsent(DesktopPermission::accessibility, true);
    // Makes sure the permission is consented yet not granted; otherwise the empty list below could
    // come from there being nothing to ask for.
    ASSERT_FALSE(probe.accessibilityGranted());
    probe.requestAccessibilityAccess();
    EXPECT_TRUE(asked.empty());
    probe.setConsent(DesktopPermission::accessibility, false);
    probe.requestAccessibilityAccess();
    EXPECT_THAT(asked, ::testing::ElementsAre(DesktopPermission::accessibility));
}

TEST(X11DesktopCapabilitiesTest, DummyServerCanBeCapturedAndDriven)
{
    XorgDummyServer server;
    platform::X11DesktopCapabilities capabilities(server.display());
    EXPECT_TRUE(capabilities.canCaptureScreen());
    EXPECT_TRUE(capabilities.canInjectInput());
}

TEST(X11DesktopCapabilitiesTest, UnreachableDisplayHasNoCapabilities)
{
    platform::X11DesktopCapabilities capabilities(":987");
    EXPECT_FALSE(capabilities.canCaptureScreen());
    EXPECT_FALSE(capabilities.canInjectInput());
}

TEST(DesktopPermissionTest, RawValuesRoundTrip)
{
    EXPECT_EQ(platform::toRaw(DesktopPermission::screenCapture), "screenCapture");
    EXPECT_EQ(platform::desktopPermissionFromRaw("accessibility"), DesktopPermission::accessibility);
    // The match is case-sensitive, and an unknown text gives no value instead of a default
    // permission.
    EXPECT_EQ(platform::desktopPermissionFromRaw("Accessibility"), std::nullopt);
}

} // namespace
} // namespace quorvel::testing
