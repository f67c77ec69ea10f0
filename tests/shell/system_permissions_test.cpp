#include "shell/system_permissions.h"

#include "support/event_loop.h"
#include "support/settable_permission_probe.h"
#include "support/virtual_clock.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace quorvel::shell {
namespace {

using namespace std::chrono_literals;

// Records what the window was asked to do, in order.
class RecordingPrompts final : public PermissionPrompts {
public:
    void presentApplicationForAuthorization() override { calls.push_back("front"); }
    void presentRestartGuidance(const RestartGuidance &guidance) override
    {
        calls.push_back("guidance");
        guidances.push_back(guidance);
    }

    std::vector<QString> calls;
    std::vector<RestartGuidance> guidances;
};

class SystemPermissionsTest : public ::testing::Test {
protected:
    SystemPermissionsTest()
        : probe(false, false)
        , permissions(std::make_unique<SystemPermissions>(
              probe, prompts,
              PermissionServices{[this] { ++published; }, [this] { calls().push_back("ask screenCapture"); },
                                 [this] { calls().push_back("ask accessibility"); }},
              clock, DesktopSession::gnomeWayland))
    {
    }

    // Lets every pending re-check end, so no task is left waiting on a clock that goes away.
    void TearDown() override { advance(SystemPermissions::recheckDelay); }

    std::vector<QString> &calls() { return prompts.calls; }
    // Lets the re-check task start, then moves virtual time on.
    void advance(runtime::Clock::Duration by)
    {
        testing::drainEvents();
        clock.advance(by);
        testing::drainEvents();
    }

    runtime::VirtualClock clock;
    testing::SettablePermissionProbe probe;
    RecordingPrompts prompts;
    int published = 0;
    std::unique_ptr<SystemPermissions> permissions;
};

TEST_F(SystemPermissionsTest, EveryRequestForAMissingPermissionAsksAgain)
{
    permissions->requestSystemPermission(DesktopPermission::accessibility);
    EXPECT_EQ(calls(), (std::vector<QString>{"front", "ask accessibility"}));
    EXPECT_EQ(published, 1);

    // Declined: the next press of a button brings the question back.
    permissions->requestSystemPermission(DesktopPermission::accessibility);
    EXPECT_EQ(calls(), (std::vector<QString>{"front", "ask accessibility", "front", "ask accessibility"}));
    EXPECT_EQ(published, 2);
    calls().clear();

    // Screen Recording is a request of its own.
    permissions->requestSystemPermission(DesktopPermission::screenCapture);
    EXPECT_EQ(calls(), (std::vector<QString>{"front", "ask screenCapture"}));
}

// The headset's events ask on the app's behalf: once, however many come after a "not now",
// until the permission is seen granted; the user's button still asks again.
TEST_F(SystemPermissionsTest, AutomaticRequestsAskOnceUntilThePermissionIsSeenGranted)
{
    for (int event = 0; event < 50; ++event)
        permissions->requestSystemPermissionAutomatically(DesktopPermission::accessibility);
    EXPECT_EQ(calls(), (std::vector<QString>{"front", "ask accessibility"}));
    permissions->requestSystemPermission(DesktopPermission::accessibility);
    permissions->requestSystemPermissionAutomatically(DesktopPermission::accessibility);
    EXPECT_EQ(calls().size(), 4u) << "the press asks, the next event does not";

    // Granted, then taken back: the next event may ask once more.
    probe.setAccessibilityGranted(true);
    permissions->requestSystemPermissionAutomatically(DesktopPermission::accessibility);
    probe.setAccessibilityGranted(false);
    calls().clear();
    permissions->requestSystemPermissionAutomatically(DesktopPermission::accessibility);
    permissions->requestSystemPermissionAutomatically(DesktopPermission::accessibility);
    EXPECT_EQ(calls(), (std::vector<QString>{"front", "ask accessibility"}));
}

TEST_F(SystemPermissionsTest, WithBothMissingScreenRecordingIsAskedFirstAndAloneUntilGranted)
{
    permissions->checkRequiredPermissions();
    EXPECT_EQ(calls(), (std::vector<QString>{"front", "ask screenCapture"}));
    // The automatic question comes once; asked by a request, it is not asked again either.
    permissions->checkRequiredPermissions();
    EXPECT_EQ(calls().size(), 2u);
    permissions->requestSystemPermission(DesktopPermission::screenCapture);
    permissions->checkRequiredPermissions();
    EXPECT_EQ(calls().size(), 4u);

    probe.setScreenRecordingGranted(true);
    permissions->checkRequiredPermissions();
    EXPECT_EQ(calls().back(), "ask accessibility");

    probe.setAccessibilityGranted(true);
    calls().clear();
    permissions->checkRequiredPermissions();
    permissions->requestSystemPermission(DesktopPermission::screenCapture);
    EXPECT_TRUE(calls().empty());
}

TEST_F(SystemPermissionsTest, TheRecheckOneSecondAfterAskingPicksUpTheAnswerAndForgetsTheRequest)
{
    QSignalSpy changed(permissions.get(), &SystemPermissions::hasAccessibilityAccessChanged);
    permissions->requestSystemPermission(DesktopPermission::accessibility);
    probe.setAccessibilityGranted(true);

    advance(999ms);
    EXPECT_EQ(published, 1);
    EXPECT_FALSE(permissions->hasAccessibilityAccess());
    advance(1ms);
    EXPECT_EQ(published, 2);
    EXPECT_TRUE(permissions->hasAccessibilityAccess());
    EXPECT_EQ(changed.count(), 1);

    // Every refresh tells the headset, but the flag notifies only on a change.
    permissions->refreshAccessibilityStatus();
    EXPECT_EQ(published, 3);
    EXPECT_EQ(changed.count(), 1);

    // Seen granted, so a later revocation is asked about afresh.
    probe.setAccessibilityGranted(false);
    calls().clear();
    permissions->requestSystemPermission(DesktopPermission::accessibility);
    EXPECT_EQ(calls(), (std::vector<QString>{"front", "ask accessibility"}));
}

struct ActivationCase {
    const char *label;
    std::vector<runtime::Clock::Duration> activationsAfterAsking;
    int guidanceShown;
};

TEST_F(SystemPermissionsTest, RestartGuidanceShowsOnceWhenTheUserComesBackAfterOneAndAHalfSeconds)
{
    const std::vector<ActivationCase> cases{
        {"too early", {1499ms}, 0},
        {"exactly on time", {1500ms}, 1},
        {"early, then late", {200ms, 1800ms}, 1},
        {"late twice", {1500ms, 5000ms}, 1},
    };
    for (const ActivationCase &c : cases) {
        runtime::VirtualClock caseClock;
        testing::SettablePermissionProbe caseProbe(true, false);
        RecordingPrompts casePrompts;
        SystemPermissions subject(caseProbe, casePrompts, {}, caseClock, DesktopSession::x11);
        subject.requestSystemPermission(DesktopPermission::accessibility);
        runtime::Clock::Duration elapsed{};
        for (runtime::Clock::Duration at : c.activationsAfterAsking) {
            caseClock.advance(at - elapsed);
            elapsed = at;
            subject.applicationDidBecomeActive();
        }
        EXPECT_EQ(int(casePrompts.guidances.size()), c.guidanceShown) << c.label;
        testing::drainEvents();
        caseClock.advance(SystemPermissions::recheckDelay);
        testing::drainEvents();
    }
}

TEST_F(SystemPermissionsTest, RestartGuidanceNamesThePermissionAndReturnsAfterANewRequest)
{
    permissions->requestSystemPermission(DesktopPermission::screenCapture);
    clock.advance(2s);
    permissions->applicationDidBecomeActive();
    ASSERT_EQ(prompts.guidances.size(), 1u);
    // In the words of the session the app was made for.
    EXPECT_EQ(prompts.guidances[0],
              RestartGuidance::forPermission(DesktopPermission::screenCapture, DesktopSession::gnomeWayland));
    EXPECT_EQ(prompts.guidances[0].message, "权限尚未授权");
    EXPECT_TRUE(prompts.guidances[0].informativeText.contains("授权屏幕录制"));
    EXPECT_FALSE(prompts.guidances[0].informativeText.contains("系统设置"));
    EXPECT_EQ(prompts.guidances[0].button, "知道了");
    EXPECT_TRUE(RestartGuidance::forPermission(DesktopPermission::accessibility, DesktopSession::gnomeWayland)
                    .informativeText.contains("打开辅助功能授权"));

    // Granted, revoked, asked again: the guidance may show once more.
    probe.setScreenRecordingGranted(true);
    permissions->applicationDidBecomeActive();
    probe.setScreenRecordingGranted(false);
    permissions->requestSystemPermission(DesktopPermission::screenCapture);
    clock.advance(2s);
    permissions->applicationDidBecomeActive();
    permissions->applicationDidBecomeActive();
    EXPECT_EQ(prompts.guidances.size(), 2u);
}

TEST_F(SystemPermissionsTest, ARecheckDueAfterTheOwnerIsGoneDoesNothing)
{
    permissions->requestSystemPermission(DesktopPermission::accessibility);
    testing::drainEvents();
    permissions.reset();
    clock.advance(1s);
    testing::drainEvents();
    EXPECT_EQ(published, 1);
}

} // namespace
} // namespace quorvel::shell
