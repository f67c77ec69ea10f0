/*
 * Runs server and client endpoints against each other in one process and checks discovery by
 * pairing code, certificate checks, messages, media and shutdown. A typical test starts the server
 * in a spawned task, waits until it reports that it is listening, then runs the client's start to
 * its end and exchanges data. Progress is judged through event recorders: a wait consumes events
 * up to the wanted one, so the order of waits matters, while seen() still holds those passed over.
 * Checks that something does not happen rest on a quiet period.
 */
#include "endpoint_fixture.h"

#include "support/thread_census.h"
#include "transport/media_framing.h"

#include <map>
#include <numeric>

namespace quorvel::testing {
namespace {

namespace e = transport::connection_event;

class EndpointsTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so identities and code are not shared
    // between tests.
    PairingSetup setup;

    std::unique_ptr<TestServer> makeServer(transport::EndpointOptions options = {})
    {
        // The provider lambda holds its own copy of the identity, so it does not depend on the
        // fixture's member later on.
        return std::make_unique<TestServer>([id = setup.serverIdentity.identity] { return id; },
                                            acceptFingerprints({setup.clientIdentity.fingerprint}), options);
    }
    std::unique_ptr<TestClient> makeClient(const TestIdentity &identity, std::set<std::string> trusted = {})
    {
        // An empty set stands for "trust this test's server". A test that wants the server refused
        // must therefore pass a non-empty set without its fingerprint.
        if (trusted.empty())
            trusted = {setup.serverIdentity.fingerprint};
        return std::make_unique<TestClient>([id = identity.identity] { return id; },
                                            acceptFingerprints(std::move(trusted)));
    }

    // Starts the server; its start task keeps running until the server goes.
    void startServer(TestServer &server, EventRecorder &events)
    {
        // Spawned rather than awaited, because start() does not return while the server is
        // serving. The code is copied since the task outlives this call; the server is held by
        // reference and must stay alive meanwhile.
        runtime::spawn(
            [&server, code = setup.code](runtime::CancellationToken) -> QCoro::Task<> { co_await server.start(code); });
        // A failed ASSERT leaves this helper alone, so the calling test carries on after it.
        ASSERT_TRUE(events.waitFor<e::ListenerRunning>()) << events.history();
    }

    // Starts the client and waits for its start to return.
    void startClient(TestClient &client, const std::string &code) { ASSERT_TRUE(runTask(client.start(code), 20s)); }

    std::optional<TestMessage> receive(runtime::AsyncStream<transport::ReceivedMessage<TestMessage>> &stream)
    {
        // A timeout gives an empty optional, which compares unequal to a message, so callers can
        // compare the result directly.
        return nextWithin(stream, 10s);
    }
};

TEST_F(EndpointsTest, ClientFindsTheServerByCodeAndMessagesFlowBothWays)
{
    auto server = makeServer();
    EventRecorder serverEvents(server->events());
    startServer(*server, serverEvents);
    auto client = makeClient(setup.clientIdentity);
    EventRecorder clientEvents(client->events());
    startClient(*client, setup.code);

    // The client's events come in the order of a browse that found one match.
    ASSERT_TRUE(clientEvents.waitFor<e::Connected>()) << clientEvents.history();
    std::vector<std::string> names;
    for (const auto &event : clientEvents.seen())
        names.push_back(describe(event));
    // The wait stopped at Connected, so that is the last entry and the others are counted back
    // from it. With exactly four events, index 1 is the discovery update, 2 is "connecting" and 3
    // is "connected"; fewer would make the lookups below overlap or run out of range.
    ASSERT_GE(names.size(), 4u);
    EXPECT_EQ(names.front(), "browserRunning");
    const auto &update = std::get<e::DiscoveryUpdated>(clientEvents.seen()[names.size() - 3]);
    EXPECT_GE(update.totalServices, 1);
    EXPECT_EQ(update.matchingServices, 1);
    EXPECT_EQ(names[names.size() - 2], "connecting");

    ASSERT_TRUE(runTask(client->send({"hello", 1})));
    EXPECT_EQ(receive(server->receivedMessages()), (TestMessage{"hello", 1}));
    EXPECT_TRUE(serverEvents.waitFor<e::Connected>()) << serverEvents.history();
    // LocalNetworkReady may have been consumed by an earlier wait, so it is looked up in the
    // history instead of being waited for.
    EXPECT_TRUE(std::any_of(serverEvents.seen().begin(), serverEvents.seen().end(), [](const auto &event) {
        return std::holds_alternative<e::LocalNetworkReady>(event);
    })) << serverEvents.history();

    // The three replies are sent before the first is read, so the client's stream has to keep them
    // in order. The non-ASCII text also has to survive the encoding.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(runTask(server->send({"reply 你好", i})));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(receive(client->receivedMessages()), (TestMessage{"reply 你好", i}));
}

TEST_F(EndpointsTest, AWrongCodeNeverMatches)
{
    auto server = makeServer();
    EventRecorder serverEvents(server->events());
    startServer(*server, serverEvents);
    auto client = makeClient(setup.clientIdentity);
    EventRecorder clientEvents(client->events());
    // startClient() would wait for start() to return, which is not expected while no service
    // matches, so this start runs in the background.
    runtime::spawn([&client](runtime::CancellationToken) -> QCoro::Task<> { co_await client->start("not-the-code"); });

    auto update = clientEvents.waitFor<e::DiscoveryUpdated>();
    ASSERT_TRUE(update) << clientEvents.history();
    // At least one service must be seen, otherwise zero matches would prove nothing about the
    // code. The count may be higher if other services are advertised.
    EXPECT_GE(update->totalServices, 1);
    EXPECT_EQ(update->matchingServices, 0);
    for (const auto &event : clientEvents.drain(2s)) {
        EXPECT_FALSE(std::holds_alternative<e::Connecting>(event)) << clientEvents.history();
        if (auto *later = std::get_if<e::DiscoveryUpdated>(&event)) {
            EXPECT_EQ(later->matchingServices, 0);
        }
    }
}

// Version-2 packet of a source: magic, version, kind, source, then a sequence number.
transport::Bytes videoPacket(std::uint8_t source, std::uint32_t sequence, std::size_t size = 64)
{
    transport::Bytes packet{'Q', 'X', 2, 2, source};
    transport::appendBigEndian32(packet, sequence);
    // The header takes 5 bytes and the sequence 4, so a packet has at least 9 bytes whatever size
    // is asked for. The filler is the low byte of the sequence: 258 is stored as 0, 0, 1, 2 and
    // padded with 2.
    packet.resize(std::max(size, packet.size()), std::uint8_t(sequence));
    return packet;
}

TEST_F(EndpointsTest, EachSourcesMediaArrivesInOrder)
{
    auto server = makeServer();
    EventRecorder serverEvents(server->events());
    startServer(*server, serverEvents);
    auto client = makeClient(setup.clientIdentity);
    startClient(*client, setup.code);
    ASSERT_TRUE(runTask(client->send({"hello", 0})));
    ASSERT_TRUE(serverEvents.waitFor<e::Connected>());

    constexpr std::uint32_t perSource = 40;
    // Sources take turns, and source 1 sends 204800 bytes against 300 for the others, so large and
    // small packets are under way together. Order is later checked within a source, not between
    // sources.
    for (std::uint32_t i = 0; i < perSource; ++i)
        for (std::uint8_t source = 0; source < 3; ++source)
            ASSERT_TRUE(runTask(server->sendMedia(videoPacket(source, i, source == 1 ? 200 * 1024 : 300))));
    ASSERT_TRUE(runTask(server->sendMedia({1, 2, 3}))); // no packet header: the main display's

    std::map<std::uint8_t, std::vector<std::uint32_t>> sequences;
    std::size_t headerless = 0;
    for (std::uint32_t n = 0; n < perSource * 3 + 1; ++n) {
        auto packet = nextWithin(client->receivedMedia(), 10s);
        ASSERT_TRUE(packet) << "after " << n << " packets";
        // Anything under 9 bytes cannot hold source and sequence, so it is counted apart before
        // bytes 4 to 8 are read. The 3-byte packet lands here, making 40 * 3 + 1 = 121 packets in
        // total.
        if (packet->size() < 9) {
            ++headerless;
            continue;
        }
        sequences[(*packet)[4]].push_back(transport::readBigEndian32(packet->data() + 5));
    }
    EXPECT_EQ(headerless, 1u);
    // Comparing with the full run 0 to 39 catches a lost, repeated or reordered packet alike.
    std::vector<std::uint32_t> expected(perSource);
    std::iota(expected.begin(), expected.end(), 0u);
    for (std::uint8_t source = 0; source < 3; ++source)
        EXPECT_EQ(sequences[source], expected) << "source " << int(source);
}

TEST_F(EndpointsTest, ASecondClientIsIgnoredAndTheFirstUndisturbed)
{
    auto server = makeServer();
    EventRecorder serverEvents(server->events());
    startServer(*server, serverEvents);
    auto first = makeClient(setup.clientIdentity);
    startClient(*first, setup.code);
    ASSERT_TRUE(runTask(first->send({"first", 1})));
    ASSERT_TRUE(serverEvents.waitFor<e::Connected>());
    EXPECT_EQ(receive(server->receivedMessages()), (TestMessage{"first", 1}));

    // Same identity and code as the first client, so neither trust nor discovery can be what keeps
    // it out.
    auto second = makeClient(setup.clientIdentity);
    EventRecorder secondEvents(second->events());
    startClient(*second, setup.code);
    // The second client does report Connected: on the client's side that event does not mean the
    // server has taken it as its peer.
    ASSERT_TRUE(secondEvents.waitFor<e::Connected>()) << secondEvents.history();
    ASSERT_TRUE(runTask(second->send({"second", 2})));

    // The first client's Connected was consumed above, so an event found here would come from the
    // second client's arrival.
    EXPECT_TRUE(serverEvents.drain(1s).empty()) << serverEvents.history();
    EXPECT_FALSE(nextWithin(server->receivedMessages(), 500ms));
    ASSERT_TRUE(runTask(first->send({"first again", 3})));
    EXPECT_EQ(receive(server->receivedMessages()), (TestMessage{"first again", 3}));
    ASSERT_TRUE(runTask(server->send({"to first", 4})));
    EXPECT_EQ(receive(first->receivedMessages()), (TestMessage{"to first", 4}));
    EXPECT_FALSE(nextWithin(second->receivedMessages(), 500ms));
}

TEST_F(EndpointsTest, TheServerRefusingTheClientsCertificateReportsTlsFailed)
{
    auto server = makeServer();
    EventRecorder serverEvents(server->events());
    startServer(*server, serverEvents);
    // Bears the trusted client's name but is a newly made identity, so the refusal has to come
    // from the fingerprint and not the name.
    const auto stranger = makeTestIdentity("Test Headset");
    auto client = makeClient(stranger);
    EventRecorder clientEvents(client->events());
    startClient(*client, setup.code);

    EXPECT_TRUE(serverEvents.waitFor<e::TlsFailed>()) << serverEvents.history();
    auto stopped = clientEvents.waitFor<e::ConnectionStopped>();
    ASSERT_TRUE(stopped && stopped->error) << clientEvents.history();
    EXPECT_EQ(stopped->error->domain, transport::NetworkError::Domain::tls) << stopped->error->description;
    for (const auto &event : clientEvents.seen()) {
        EXPECT_FALSE(std::holds_alternative<e::TlsFailed>(event)) << "only the refusing side reports it";
        EXPECT_FALSE(std::holds_alternative<e::Connected>(event));
    }
    // TlsFailed has already been read, so this rules out a later Connected or a second report for
    // the same refusal.
    EXPECT_TRUE(serverEvents.drain(500ms).empty()) << serverEvents.history();
}

TEST_F(EndpointsTest, TheClientRefusingTheServersCertificateReportsTlsFailed)
{
    auto server = makeServer();
    EventRecorder serverEvents(server->events());
    startServer(*server, serverEvents);
    // The set is not empty, which keeps makeClient() from filling in the server's real
    // fingerprint.
    auto client = makeClient(setup.clientIdentity, {std::string(64, '0')});
    EventRecorder clientEvents(client->events());
    startClient(*client, setup.code);

    EXPECT_TRUE(clientEvents.waitFor<e::TlsFailed>()) << clientEvents.history();
    // This wait starts after TlsFailed was consumed, so it also fixes the order: a
    // ConnectionStopped that came first would have been passed over and this would time out.
    auto stopped = clientEvents.waitFor<e::ConnectionStopped>();
    ASSERT_TRUE(stopped && stopped->error) << clientEvents.history();
    EXPECT_EQ(stopped->error->description, "the peer's certificate is not trusted");
    EXPECT_TRUE(serverEvents.drain(500ms).empty()) << "the server never served it: " << serverEvents.history();
}

TEST_F(EndpointsTest, AnIdentityFailureIsOneEventAndANormalReturn)
{
    TestServer server([]() -> transport::LocalIdentity { throw std::runtime_error("本机 TLS 证书生成失败"); },
                      acceptFingerprints({}));
    EventRecorder events(server.events());
    // Unlike a serving server's start(), this one must finish by itself, and without letting the
    // provider's exception out; the exception's text comes back as the event's reason.
    EXPECT_TRUE(runTask(server.start(setup.code), 10s));
    auto failed = events.waitFor<e::LocalIdentityFailed>();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->reason, "本机 TLS 证书生成失败");
    for (const auto &event : events.drain(1s)) {
        EXPECT_FALSE(std::holds_alternative<e::LocalIdentityFailed>(event));
        EXPECT_FALSE(std::holds_alternative<e::ListenerRunning>(event)) << "nothing is advertised";
    }
    EXPECT_EQ(server.port(), 0);
}

TEST_F(EndpointsTest, WithoutTheDaemonThePreflightWaitsAndSaysWhy)
{
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket", 1);
    auto server = makeServer();
    EventRecorder events(server->events());
    // startServer() cannot be used here, as it insists on ListenerRunning, which must not come.
    runtime::spawn(
        [&server, code = setup.code](runtime::CancellationToken) -> QCoro::Task<> { co_await server->start(code); });
    auto waiting = events.waitFor<e::LocalNetworkWaiting>();
    // The variable belongs to the whole process, so it is removed before the assertion below can
    // leave the test and carry it into later ones.
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    ASSERT_TRUE(waiting) << events.history();
    EXPECT_EQ(waiting->error.description, "avahi-daemon is not running");
    EXPECT_EQ(waiting->error.domain, transport::NetworkError::Domain::dns);
    for (const auto &event : events.drain(1500ms)) {
        EXPECT_FALSE(std::holds_alternative<e::ListenerRunning>(event)) << "not advertised";
        EXPECT_FALSE(std::holds_alternative<e::LocalNetworkWaiting>(event)) << "reported once";
    }
}

TEST_F(EndpointsTest, SendingWithNoPeerDoesNothing)
{
    auto server = makeServer();
    EventRecorder serverEvents(server->events());
    startServer(*server, serverEvents);
    // Clears events that trail ListenerRunning, so the final check sees just what the two sends
    // cause.
    serverEvents.drain(300ms);
    EXPECT_TRUE(runTask(server->send({"nobody", 0})));
    EXPECT_TRUE(runTask(server->sendMedia(videoPacket(1, 0))));
    EXPECT_TRUE(serverEvents.drain(300ms).empty()) << serverEvents.history();
}

TEST_F(EndpointsTest, CancellingTheStartEndsTheListenerAndItsAdvertisement)
{
    auto server = makeServer();
    EventRecorder serverEvents(server->events());
    runtime::CancellationToken serving;
    bool returned = false;
    // Written out instead of calling startServer() because the test needs its own token in start()
    // and a flag showing that it returned.
    runtime::spawn([&, code = setup.code](runtime::CancellationToken) -> QCoro::Task<> {
        co_await server->start(code, serving);
        returned = true;
    });
    ASSERT_TRUE(serverEvents.waitFor<e::ListenerRunning>()) << serverEvents.history();

    serving.cancel();
    const auto stopped = serverEvents.waitFor<e::ServiceStopped>();
    ASSERT_TRUE(stopped) << serverEvents.history();
    EXPECT_FALSE(stopped->error) << "a cancelled listener stops without an error";
    EXPECT_TRUE(runUntil([&] { return returned; }));

    // Nothing answers under the code any more.
    auto client = makeClient(setup.clientIdentity);
    EventRecorder clientEvents(client->events());
    runtime::spawn(
        [&client, code = setup.code](runtime::CancellationToken) -> QCoro::Task<> { co_await client->start(code); });
    // Here the timeout is the expected result, so a short wait replaces the generous default.
    EXPECT_FALSE(clientEvents.waitFor<e::Connected>(3s)) << clientEvents.history();
}

// Its owner closes the server while a task still holds it: the work and the thread end at
// once, without waiting for that task, and what is asked of it afterwards completes at once.
TEST_F(EndpointsTest, ClosingTheServerEndsItsThreadThoughATaskStillHoldsIt)
{
    // Other threads may already bear this name, so the test compares with a baseline rather than
    // with zero.
    const std::size_t threadsBefore = threadsNamed("quic network");
    // Shared ownership lets the task keep the server alive, so the thread's end must come from
    // close() and not from the destructor.
    auto server = std::shared_ptr<TestServer>(makeServer());
    EventRecorder serverEvents(server->events());
    bool returned = false;
    runtime::spawn([server, &returned, code = setup.code](runtime::CancellationToken) -> QCoro::Task<> {
        co_await server->start(code);
        returned = true;
    });
    ASSERT_TRUE(serverEvents.waitFor<e::ListenerRunning>()) << serverEvents.history();
    ASSERT_GT(threadsNamed("quic network"), threadsBefore);

    server->close();
    // Counted right after close() without running the event loop in between, so the thread must be
    // gone by the time close() returns.
    EXPECT_EQ(threadsNamed("quic network"), threadsBefore);
    EXPECT_EQ(server->port(), 0);
    EXPECT_TRUE(runTask(server->send({"after close", 1}), 5s));
    EXPECT_TRUE(runTask(server->sendMedia({1, 2, 3}), 5s));
    EXPECT_TRUE(runUntil([&] { return returned; })) << "the start returns once its loop runs";
}

TEST_F(EndpointsTest, ARenamedServiceIsStillFoundByItsCode)
{
    // Two listeners under the one name: the second is renamed and serves its own code.
    auto other = makeServer();
    EventRecorder otherEvents(other->events());
    startServer(*other, otherEvents);
    // The first server's task already has its own copy of the old code, so changing the member
    // affects just what is started from here on. The suffix keeps the two codes different even if
    // the random parts agree.
    setup.code = uniqueCode() + "-second";
    auto server = makeServer();
    EventRecorder serverEvents(server->events());
    startServer(*server, serverEvents);

    auto client = makeClient(setup.clientIdentity);
    startClient(*client, setup.code);
    ASSERT_TRUE(runTask(client->send({"renamed", 7})));
    EXPECT_EQ(receive(server->receivedMessages()), (TestMessage{"renamed", 7}));
    // Receiving on the right server is not enough; the one with the old code must also stay
    // silent.
    EXPECT_FALSE(nextWithin(other->receivedMessages(), 300ms));
}

} // namespace
} // namespace quorvel::testing
