#pragma once

#include "desktop/pairing_service.h"
#include "support/event_loop.h"
#include "support/fake_display_directory.h"
#include "support/pairing_doubles.h"
#include "support/scripted_messaging_manager.h"
#include "support/settable_permission_probe.h"
#include "support/virtual_clock.h"

#include <gtest/gtest.h>

namespace quorvel::testing {

namespace msg = transport::connection_message;
using transport::TessaroConnectionMessage;

// The desktop's word on sharing, scripted: the top bar's stop on call, and what the service asked.
struct ScriptedSharing final : platform::DesktopSharing {
    bool stopped = false;
    int begun = 0, ended = 0, resumed = 0;
    std::function<void()> onStop;
    bool stoppedFromDesktop() const override { return stopped; }
    void resume() override
    {
        stopped = false;
        ++resumed;
    }
    void setOnStoppedFromDesktop(std::function<void()> handler) override { onStop = std::move(handler); }
    void beginInputSession() override { ++begun; }
    void endInputSession() override { ++ended; }
    // The user's stop in the top bar, told as the desktop tells it.
    void stopFromTheTopBar()
    {
        stopped = true;
        if (onStop)
            onStop();
    }
};

// One pairing service over a scripted endpoint, doubles of the desktop and a virtual clock.
// The main display is 1, at 1920 x 1080; the extension displays get 11 (left) and 12 (right).
class PairingServiceTest : public ::testing::Test {
protected:
    PairingServiceTest();

    void SetUp() override;
    void TearDown() override;
    // A new service; its tasks have not run yet.
    void createService();

    void deliver(TessaroConnectionMessage message);
    void endpointReports(transport::ConnectionEvent event);
    // A peer channel opens and its hello is accepted; what was sent so far is forgotten.
    void pair(const std::string &device = "Vision Pro");
    void advance(runtime::Clock::Duration by);
    // Messages sent since the last call of clearSent().
    std::vector<TessaroConnectionMessage> sent() const;
    template <typename T>
    std::vector<T> sentOf() const
    {
        std::vector<T> found;
        for (const auto &message : sent()) {
            if (const auto *value = std::get_if<T>(&message))
                found.push_back(*value);
        }
        return found;
    }
    // The case names of the messages sent since the last clearSent().
    std::vector<std::string> sentCases() const;
    void clearSent() { sentMark_ = manager->sentMessages().size(); }
    std::vector<std::string> diagnosticMessages() const;

    runtime::VirtualClock clock;
    std::shared_ptr<ScriptedMessagingManager<TessaroConnectionMessage>> manager =
        std::make_shared<ScriptedMessagingManager<TessaroConnectionMessage>>();
    SettablePermissionProbe permissions{true, true};
    FakeDisplayDirectory displays;
    ObedientWindowSystem windows;
    FakeWorkspace workspace{windows};
    FakeStreamCapture capture{clock};
    FakeExtensionDisplays extensionDisplays{clock};
    FakeRemoteInput input;
    desktop::ExtensionDisplayWindowRecoveryService recovery{windows, displays, [this] { return permissions.accessibilityGranted(); }};
    desktop::ShortcutApplicationWindowPlacementService placement{windows, clock};
    // Whether forgetting the remembered headsets succeeds.
    bool trustedPeersDeletable = true;
    std::optional<std::string> hostName = "studio-desk";
    desktop::BuildIdentity build{"1.0.0", "7"};
    std::vector<platform::DesktopPermission> permissionRequests;
    // The desktop's own stop of sharing, as GNOME's top bar gives it; none unless a test sets it
    // before createService().
    std::optional<ScriptedSharing> sharing;
    std::unique_ptr<desktop::MacPairingService> service;

private:
    std::size_t sentMark_ = 0;
};

} // namespace quorvel::testing
