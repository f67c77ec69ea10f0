/*
 * Runs the pairing service on one thread under test control. Each input goes in through the
 * scripted manager and the event loop is then drained, so a test can check results as soon as the
 * call returns unless a timer is involved. Timers move only through advance(), and a mark into the
 * manager's message list separates new messages from old.
 */
#include "pairing_fixture.h"

namespace quorvel::testing {

PairingServiceTest::PairingServiceTest()
{
    displays.displays = {{1, {0, 0, 1920, 1080}, 0, 0, true, "DUMMY0"}};
}

void PairingServiceTest::SetUp()
{
    createService();
    drainEvents();
}

void PairingServiceTest::createService()
{
    // The old service goes first, so two never share the manager and doubles.
    service.reset();
    service = std::make_unique<desktop::MacPairingService>(desktop::MacPairingService::Dependencies{
        manager, [this] { return trustedPeersDeletable; }, clock, permissions, displays, workspace, capture,
        extensionDisplays, input, recovery, placement, [this] { return hostName; }, build,
        sharing ? &*sharing : nullptr});
    service->setPermissionRequiredHandler([this](platform::DesktopPermission p) { permissionRequests.push_back(p); });
}

void PairingServiceTest::TearDown()
{
    // Draining after the reset runs what the service left queued while the doubles still exist.
    service.reset();
    drainEvents();
}

void PairingServiceTest::deliver(TessaroConnectionMessage message)
{
    manager->deliverMessage(std::move(message));
    drainEvents();
}

void PairingServiceTest::endpointReports(transport::ConnectionEvent event)
{
    manager->emitEvent(std::move(event));
    drainEvents();
}

void PairingServiceTest::pair(const std::string &device)
{
    endpointReports(transport::connection_event::Connected{});
    deliver(msg::ClientHello{5, device});
    clearSent();
}

void PairingServiceTest::advance(runtime::Clock::Duration by)
{
    // In steps, so that work posted by a woken task runs before later timers fire.
    const auto step = std::chrono::milliseconds(50);
    // The last step is cut to fit: 120 ms runs as 50, 50 and 20.
    for (runtime::Clock::Duration done{0}; done < by; done += step) {
        clock.advance(std::min<runtime::Clock::Duration>(step, by - done));
        drainEvents();
    }
}

std::vector<TessaroConnectionMessage> PairingServiceTest::sent() const
{
    const auto &all = manager->sentMessages();
    // The min keeps the start within the list, giving an empty result if the mark lies past its
    // end.
    return {all.begin() + std::ptrdiff_t(std::min(sentMark_, all.size())), all.end()};
}

std::vector<std::string> PairingServiceTest::sentCases() const
{
    std::vector<std::string> names;
    for (const auto &message : sent())
        names.emplace_back(transport::connectionMessageCaseNames[message.index()]);
    return names;
}

std::vector<std::string> PairingServiceTest::diagnosticMessages() const
{
    std::vector<std::string> messages;
    for (const auto &event : service->transport().diagnosticEvents())
        messages.push_back(event.message);
    return messages;
}

} // namespace quorvel::testing
