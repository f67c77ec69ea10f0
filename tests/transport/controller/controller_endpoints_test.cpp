// The controller over the real QUIC Server, with the real Client as the peer, on loopback.
#include "endpoint_fixture.h"
#include "test_identity.h"

#include "runtime/clock.h"
#include "transport/peer_messaging_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

using namespace std::chrono_literals;
using namespace quorvel;
using namespace quorvel::testing;
using transport::ConnectionState;
namespace state = transport::connection_state;
namespace e = transport::connection_event;

namespace {

// Yields 100000 to 999999, so the code has six digits and no leading zero. A fresh code per run
// makes it unlikely that two runs at once on one network match each other's service.
std::string randomCode()
{
    std::random_device device;
    return std::to_string(100000 + device() % 900000);
}

// Compares whole messages, not parts of them, and searches the entire timeline, because entries
// recorded after the wanted one may already follow it.
bool timelineHas(const transport::PeerMessagingControllerBase &controller, const std::string &text)
{
    const auto &entries = controller.diagnosticEvents();
    return std::any_of(entries.begin(), entries.end(), [&](const auto &entry) { return entry.message == text; });
}

// Once its controller is gone, nothing may keep the endpoint (and its network thread) alive: a
// thread left running would outlive the process's teardown.
void expectEndpointGoesWithItsController(std::unique_ptr<transport::PeerMessagingController<TestMessage>> controller,
                                         std::shared_ptr<TestServer> server)
{
    // The weak pointer watches the endpoint without owning it. Both owners known to the test are
    // then let go, the local one and the controller. Expiry is polled because tasks on the event
    // loop may hold a reference until they have finished.
    std::weak_ptr<TestServer> endpoint = server;
    server.reset();
    controller.reset();
    EXPECT_TRUE(runUntil([&] { return endpoint.expired(); }, 10s));
}

} // namespace

// Covers one whole session: publish the service, pair, receive, send, tear down. Each side accepts
// only the fingerprint of the other's test identity, so a connection also proves that both
// certificates were presented and checked.
TEST(PeerMessagingControllerOverEndpoints, StartsServesAConnectionAndFansMessagesOut)
{
    const auto serverIdentity = makeTestIdentity("Tessaro Mac");
    const auto clientIdentity = makeTestIdentity("Headset");
    const auto code = randomCode();
    // The callback owns a copy of the identity through its init capture, so it does not depend on
    // the lifetime of the test's local variable.
    auto server = std::make_shared<TestServer>([id = serverIdentity.identity] { return id; },
                                               acceptFingerprints({clientIdentity.fingerprint}));
    auto owned = std::make_unique<transport::PeerMessagingController<TestMessage>>(server, runtime::Clock::system(),
                                                                                 [] { return true; });
    auto &controller = *owned;
    // Subscribe before anything can arrive: a subscriber gets only what is delivered after it
    // joined.
    auto first = controller.messages();
    auto second = controller.messages();

    controller.start(code);
    // Waiting is set inside the call to start, before the event loop runs. Readiness needs the
    // real listener and is therefore polled on the next line.
    EXPECT_EQ(controller.connectionState(), ConnectionState(state::Waiting{}));
    ASSERT_TRUE(runUntil([&] { return controller.isLocalServiceReady(); }, 15s));
    EXPECT_EQ(controller.lastTransportStatus(), "局域网（DNS-SD）配对服务已发布");

    TestClient client([id = clientIdentity.identity] { return id; }, acceptFingerprints({serverIdentity.fingerprint}));
    EventRecorder clientEvents(client.events());
    runtime::spawn([&client, code](runtime::CancellationToken) -> QCoro::Task<> { co_await client.start(code); });
    ASSERT_TRUE(clientEvents.waitFor<e::Connected>(20s)) << clientEvents.history();

    // The server sees the control stream with the peer's first message.
    const TestMessage hello{"hello", 5};
    EXPECT_TRUE(runTask(client.send(hello)));
    EXPECT_EQ(nextWithin(first, 10s), hello);
    EXPECT_EQ(nextWithin(second, 10s), hello) << "each subscriber gets every message";
    // The state is polled although the message has already arrived, since connection events and
    // messages reach the controller as separate streams.
    ASSERT_TRUE(runUntil([&] { return controller.connectionState() == ConnectionState(state::Connected{}); }, 10s));
    EXPECT_EQ(controller.lastTransportStatus(), "已建立加密连接");

    // And the other way, through the controller's ordered send.
    controller.send({"one", 1});
    // Sent without waiting for the first to finish, so the two reads below check that the
    // controller keeps the call order.
    controller.send({"two", 2});
    EXPECT_EQ(nextWithin(client.receivedMessages(), 10s), (TestMessage{"one", 1}));
    EXPECT_EQ(nextWithin(client.receivedMessages(), 10s), (TestMessage{"two", 2}));

    // The client is still connected here, so the endpoint has to go away even with a live
    // connection.
    expectEndpointGoesWithItsController(std::move(owned), std::move(server));
}

TEST(PeerMessagingControllerOverEndpoints, ARestartEndsTheOldListenerAndServesTheNewCode)
{
    const auto serverIdentity = makeTestIdentity("Tessaro Mac");
    const auto clientIdentity = makeTestIdentity("Headset");
    auto server = std::make_shared<TestServer>([id = serverIdentity.identity] { return id; },
                                               acceptFingerprints({clientIdentity.fingerprint}));
    auto owned = std::make_unique<transport::PeerMessagingController<TestMessage>>(server, runtime::Clock::system(),
                                                                                 [] { return true; });
    auto &controller = *owned;
    const auto oldCode = randomCode();
    auto newCode = randomCode();
    // Equal codes, a chance of one in 900,000, would leave the test unable to tell the new
    // listener from the old one.
    while (newCode == oldCode)
        newCode = randomCode();

    controller.start(oldCode);
    ASSERT_TRUE(runUntil([&] { return controller.isLocalServiceReady(); }, 15s));
    // Start is called again with no stop between. It clears the ready flag at once, so the wait
    // that follows cannot be satisfied by the first listener.
    controller.start(newCode);
    ASSERT_TRUE(runUntil([&] { return controller.isLocalServiceReady(); }, 15s));
    EXPECT_TRUE(timelineHas(controller, "开始本地网络服务（配对码 " + newCode + "）"));

    TestClient client([id = clientIdentity.identity] { return id; }, acceptFingerprints({serverIdentity.fingerprint}));
    EventRecorder clientEvents(client.events());
    // Connecting with the new code shows that the second start is really being served, not merely
    // recorded in the timeline.
    runtime::spawn([&client, newCode](runtime::CancellationToken) -> QCoro::Task<> { co_await client.start(newCode); });
    ASSERT_TRUE(clientEvents.waitFor<e::Connected>(20s)) << clientEvents.history();
    EXPECT_TRUE(runTask(client.send({"hello", 5})));
    EXPECT_TRUE(runUntil([&] { return controller.connectionState() == ConnectionState(state::Connected{}); }, 10s));

    expectEndpointGoesWithItsController(std::move(owned), std::move(server));
}
