#include "endpoint_fixture.h"
#include "raw_peer.h"

#include "transport/control_framing.h"
#include "transport/media_framing.h"
#include "transport/quic/handshake_admission.h"
#include "transport/quic/link_emulation.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvel::testing {
namespace {

namespace e = transport::connection_event;
using transport::Bytes;

constexpr std::size_t hostShare = transport::quic::HandshakeAdmission::maximumUnacceptedPerHost;
constexpr std::size_t connectionBound = transport::quic::HandshakeAdmission::maximumConnections;

Bytes controlFrame(const std::string &json)
{
    return *transport::encodeControlFrame(json);
}

Bytes messageFrame(const std::string &text, std::int64_t number)
{
    return controlFrame(transport::MessageCoding<TestMessage>::encode({text, number}).dump());
}

// A server, started and advertised, that tests feed through raw peers.
class ServerFaultTest : public ::testing::Test {
protected:
    PairingSetup setup;
    std::unique_ptr<TestServer> server;
    std::optional<EventRecorder> events;

    void startServer(transport::EndpointOptions options = {})
    {
        server = std::make_unique<TestServer>([id = setup.serverIdentity.identity] { return id; },
                                              acceptFingerprints({setup.clientIdentity.fingerprint}), options);
        events.emplace(server->events());
        runtime::spawn([this](runtime::CancellationToken) -> QCoro::Task<> { co_await server->start(setup.code); });
        ASSERT_TRUE(events->waitFor<e::ListenerRunning>()) << events->history();
        events->drain(200ms);
    }
    void SetUp() override { startServer(); }

    std::unique_ptr<RawPeer> connectPeer()
    {
        auto peer = std::make_unique<RawPeer>(setup.clientIdentity, setup.serverIdentity.fingerprint, server->port());
        EXPECT_TRUE(peer->waitEstablished());
        return peer;
    }

    // A peer that opened its control stream with one message, now served.
    std::unique_ptr<RawPeer> servedPeer(RawPeer::StreamId &control)
    {
        auto peer = connectPeer();
        control = peer->openControlStream();
        peer->write(control, messageFrame("hello", 1));
        const auto connected = events->waitFor<e::Connected>();
        EXPECT_TRUE(connected) << events->history();
        servedChannel = connected ? connected->channel : 0;
        EXPECT_EQ(nextWithin(server->receivedMessages(), generousWait), (TestMessage{"hello", 1}));
        return peer;
    }

    // The channel of the last peer servedPeer() made.
    transport::ChannelId servedChannel = 0;

    // The server still takes a new peer after whatever the test did.
    void expectStillServing()
    {
        RawPeer::StreamId control;
        auto next = servedPeer(control);
        ASSERT_TRUE(runTask(server->send({"still here", 2})));
        ASSERT_TRUE(next->waitReceived(1));
    }
};

TEST_F(ServerFaultTest, APeerClosingItsControlStreamYieldsItsLastMessageThenAStop)
{
    auto peer = connectPeer();
    const auto control = peer->openControlStream();
    peer->write(control, messageFrame("bye", 9), true);
    EXPECT_TRUE(events->waitFor<e::Connected>());
    EXPECT_EQ(nextWithin(server->receivedMessages(), generousWait), (TestMessage{"bye", 9}));
    auto stopped = events->waitFor<e::ConnectionStopped>();
    ASSERT_TRUE(stopped) << events->history();
    EXPECT_FALSE(stopped->error);
    // The end of the stream released the peer: nothing more goes to it, and the next is served.
    expectStillServing();
}

struct BadInput {
    const char *name;
    Bytes bytes;
    bool fin;
};

void PrintTo(const BadInput &input, std::ostream *out)
{
    *out << input.name;
}

class BadControlInputTest : public ServerFaultTest, public ::testing::WithParamInterface<BadInput> {};

TEST_P(BadControlInputTest, StopsThatConnectionWithAnErrorAndTheServerGoesOn)
{
    RawPeer::StreamId control;
    auto peer = servedPeer(control);
    peer->write(control, GetParam().bytes, GetParam().fin);
    auto stopped = events->waitFor<e::ConnectionStopped>();
    ASSERT_TRUE(stopped && stopped->error) << events->history();
    EXPECT_EQ(stopped->error->domain, transport::NetworkError::Domain::protocol) << stopped->error->description;
    EXPECT_FALSE(stopped->error->description.empty());
    EXPECT_TRUE(peer->waitClosed(generousWait)) << "the offending connection is closed";
    EXPECT_FALSE(nextWithin(server->receivedMessages(), 200ms));
    expectStillServing();
}

Bytes header(std::uint32_t length)
{
    Bytes bytes;
    transport::appendBigEndian32(bytes, length);
    return bytes;
}

Bytes concat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Frames, BadControlInputTest,
    ::testing::Values(BadInput{"LongerThanOneMebibyte", header(transport::maxControlFrameLength + 1), false},
                      BadInput{"AnnouncingFourGibibytes", header(0xffffffffu), false},
                      BadInput{"NotJson", controlFrame("{\"text\": "), false},
                      BadInput{"JsonOfAnotherShape", controlFrame(R"({"kind":"other"})"), false},
                      BadInput{"InvalidUtf8", controlFrame("{\"text\":\"\xff\xfe\",\"number\":1}"), false},
                      BadInput{"EndingInsideAFrame", concat(header(100), Bytes{'{', '"'}), true},
                      BadInput{"EndingInsideAHeader", Bytes{0, 0}, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ServerFaultTest, AConnectionClosedInTheMiddleOfAFrameStopsWithItsError)
{
    RawPeer::StreamId control;
    auto peer = servedPeer(control);
    const Bytes frame = messageFrame("half", 3);
    peer->write(control, Bytes(frame.begin(), frame.begin() + long(frame.size() / 2)));
    peer->close(7);
    auto stopped = events->waitFor<e::ConnectionStopped>();
    ASSERT_TRUE(stopped && stopped->error) << events->history();
    EXPECT_EQ(stopped->error->code, 7);
    EXPECT_FALSE(nextWithin(server->receivedMessages(), 200ms)) << "half a frame is no message";
    expectStillServing();
}

TEST_F(ServerFaultTest, AControlStreamResetInTheMiddleOfAFrameStopsWithAnError)
{
    RawPeer::StreamId control;
    auto peer = servedPeer(control);
    peer->write(control, header(50));
    peer->resetStream(control, 5);
    auto stopped = events->waitFor<e::ConnectionStopped>();
    ASSERT_TRUE(stopped && stopped->error) << events->history();
    EXPECT_EQ(stopped->error->code, 5);
    expectStillServing();
}

// Killed, or gone out of range: the silence timeout lets it go long before the idle timeout,
// and either one alone is enough.
TEST_F(ServerFaultTest, APeerThatVanishesIsDroppedAtTheFirstOfItsTimeouts)
{
    struct Case {
        const char *name;
        std::optional<std::uint64_t> idle, silence;
        std::string_view description;
    };
    namespace d = transport::error_description;
    for (const Case &c : {Case{"idle timeout", 1500, 60000, d::idleTimeout},
                          Case{"silence timeout", std::nullopt, 1500, d::peerSilent}}) {
        SCOPED_TRACE(c.name);
        transport::EndpointOptions options;
        options.idleTimeoutMilliseconds = c.idle;
        options.silenceTimeoutMilliseconds = c.silence;
        startServer(options);
        RawPeer::StreamId control;
        auto peer = servedPeer(control);
        peer->vanish();
        auto stopped = events->waitFor<e::ConnectionStopped>(10s);
        ASSERT_TRUE(stopped && stopped->error) << events->history();
        EXPECT_EQ(stopped->error->description, c.description);
        expectStillServing();
    }
}

// A peer that says its hello while a vanished one is still served is held, not ignored: it is
// served on that hello, on its first connection, once the vanished one's silence ends it.
TEST_F(ServerFaultTest, AHelloWhileAVanishedPeerCountsIsServedOnceThatPeerIsLetGo)
{
    transport::EndpointOptions options;
    options.silenceTimeoutMilliseconds = 1500;
    startServer(options);
    RawPeer::StreamId control;
    auto lost = servedPeer(control);
    const auto lostChannel = servedChannel;
    lost->vanish();

    auto next = connectPeer();
    const auto nextControl = next->openControlStream();
    next->write(nextControl, messageFrame("hello", 2));
    auto stopped = events->waitFor<e::ConnectionStopped>(10s);
    ASSERT_TRUE(stopped) << events->history();
    EXPECT_EQ(stopped->channel, lostChannel);
    const auto connected = events->waitFor<e::Connected>();
    ASSERT_TRUE(connected) << events->history();
    EXPECT_GT(connected->channel, lostChannel);
    EXPECT_EQ(nextWithin(server->receivedMessages(), generousWait), (TestMessage{"hello", 2}));
    ASSERT_TRUE(runTask(server->send({"accepted", 3})));
    EXPECT_TRUE(next->waitReceived(1));
}

// Lets every datagram through until armed, then shapes them as the link it wraps does (a lossless
// link has no shaper).
class ArmedLink final : public transport::quic::ReceiveShaper {
public:
    ArmedLink(std::shared_ptr<std::atomic<bool>> armed, std::unique_ptr<ReceiveShaper> link)
        : armed_(std::move(armed))
        , link_(std::move(link))
    {}
    Verdict admit(std::size_t length, std::uint64_t now) override
    {
        return link_ && armed_->load() ? link_->admit(length, now) : Verdict{};
    }

private:
    std::shared_ptr<std::atomic<bool>> armed_;
    std::unique_ptr<ReceiveShaper> link_;
};

// Only silence counts: a peer that sends nothing of its own still answers the keep-alives, also
// over a link that loses a good share of them. The loss begins once the peer is served: a
// handshake whose first datagram is lost again and again backs off for seconds, which is not
// what this is about (seen as a peer not established within 10 s, about once in a hundred).
TEST_F(ServerFaultTest, AQuietPeerThatAnswersKeepsItsSessionOverALossyLink)
{
    for (const double loss : {0.0, 0.3}) {
        SCOPED_TRACE(loss);
        transport::EndpointOptions options;
        options.silenceTimeoutMilliseconds = 1000;
        auto armed = std::make_shared<std::atomic<bool>>(false);
        options.receiveShaper = [armed, link = transport::quic::emulatedLink({.receiveLoss = loss})] {
            return std::make_unique<ArmedLink>(armed, link ? link() : nullptr);
        };
        startServer(options);
        RawPeer::StreamId control;
        auto peer = servedPeer(control);
        *armed = true;
        const auto quiet = events->drain(4s); // four silence timeouts without a message
        EXPECT_TRUE(std::none_of(quiet.begin(), quiet.end(),
                                 [](const auto &event) { return std::holds_alternative<e::ConnectionStopped>(event); }))
            << events->history();
        ASSERT_TRUE(runTask(server->send({"still served", 3})));
        EXPECT_TRUE(runUntil([&] { return peer->receivedStreams()[control].size() > 0; }, 5s));
    }
}

// Once armed, drops the answers to a run of keep-alives, as a burst of loss does: it waits until
// the link has been idle for most of a keep-alive interval, so the next datagram answers a
// keep-alive, and drops that one and the ones after it.
class LostKeepAliveAnswers final : public transport::quic::ReceiveShaper {
public:
    struct Burst {
        std::uint64_t idleNanoseconds = 0;
        std::atomic<int> left{0}; // answers still to drop; set by the test to arm it
    };
    explicit LostKeepAliveAnswers(std::shared_ptr<Burst> burst) : burst_(std::move(burst)) {}

    Verdict admit(std::size_t, std::uint64_t now) override
    {
        const bool afterIdle = now - lastArrival_ >= burst_->idleNanoseconds;
        lastArrival_ = now;
        started_ = burst_->left.load() > 0 && (started_ || afterIdle);
        if (!started_)
            return {Verdict::Fate::deliver};
        --burst_->left;
        return {Verdict::Fate::drop};
    }

private:
    std::shared_ptr<Burst> burst_;
    std::uint64_t lastArrival_ = 0;
    bool started_ = false;
};

// Each keep-alive is answered by one datagram. When more answers in a row are lost than one
// silence timeout holds keep-alive intervals, the keep-alives that follow an unanswered one
// come sooner, so the peer is heard again in time.
TEST_F(ServerFaultTest, ALivePeerOutlastsMoreLostAnswersThanKeepAliveIntervalsInASilence)
{
    auto burst = std::make_shared<LostKeepAliveAnswers::Burst>();
    burst->idleNanoseconds = 150'000'000;
    transport::EndpointOptions options;
    options.silenceTimeoutMilliseconds = 1000; // a keep-alive every 200 ms
    options.receiveShaper = [burst] { return std::make_unique<LostKeepAliveAnswers>(burst); };
    startServer(options);
    RawPeer::StreamId control;
    auto peer = servedPeer(control);
    burst->left = 8; // at one keep-alive per interval, 1.6 s of silence
    ASSERT_TRUE(runUntil([&] { return burst->left.load() == 0; }, generousWait))
        << "the server stopped asking; " << events->history();
    ASSERT_TRUE(runTask(server->send({"still served", 3})));
    // Only the connection that lived through the burst can carry it on this stream.
    EXPECT_TRUE(runUntil([&] { return peer->receivedStreams()[control].size() > 0; }, generousWait))
        << events->history();
}

// A message too long for a frame is this side's problem: it is not sent, the event says so, and
// the connection and the peer stay as they were.
TEST_F(ServerFaultTest, AMessageTooLongForAFrameIsReportedAndTheSessionGoesOn)
{
    RawPeer::StreamId control;
    auto peer = servedPeer(control);
    ASSERT_TRUE(runTask(server->send({std::string(transport::maxControlFrameLength + 1, 'x'), 4})));
    auto notSent = events->waitFor<e::MessageNotSent>(5s);
    ASSERT_TRUE(notSent) << events->history();
    EXPECT_EQ(notSent->error.description, transport::error_description::messageTooLong);

    ASSERT_TRUE(runTask(server->send({"after", 5})));
    auto reader = transport::makeControlFrameReader();
    std::vector<std::string> received;
    ASSERT_TRUE(runUntil([&] { return peer->receivedStreams()[control].size() > 0; }, 5s));
    EXPECT_FALSE(reader.feed(peer->receivedStreams()[control], [&](auto, std::span<const std::uint8_t> value) {
        received.emplace_back(value.begin(), value.end());
    }));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_NE(received[0].find("after"), std::string::npos);
    for (const auto &event : events->drain(300ms))
        EXPECT_FALSE(std::holds_alternative<e::ConnectionStopped>(event)) << events->history();
}

// A media send lasts until the peer has acknowledged the packet; one whose peer has vanished
// must end when that peer is let go, or the display's sender would never reach the next peer.
TEST_F(ServerFaultTest, AMediaSendWaitingForAVanishedPeerEndsWhenThePeerIsReleased)
{
    RawPeer::StreamId control;
    auto peer = servedPeer(control);
    peer->vanish();
    Bytes packet(256 * 1024, 7);
    const Bytes header{'Q', 'X', 2, 2, 0, 1};
    std::copy(header.begin(), header.end(), packet.begin());
    auto sent = std::make_shared<bool>(false);
    runtime::spawn([this, packet, sent](runtime::CancellationToken) -> QCoro::Task<> {
        co_await server->sendMedia(packet);
        *sent = true;
    });
    EXPECT_FALSE(runUntil([&] { return *sent; }, 1s)) << "nothing acknowledges the packet";
    ASSERT_TRUE(runTask(server->releaseConnection()));
    EXPECT_TRUE(runUntil([&] { return *sent; }));
    expectStillServing();
}

// A server whose hello deadline is 1.5 s.
// A new peer's pin still being written: its connection is held, read but not served, until the
// trust manager's outcome is told. Stored, it is served on what it sent meanwhile; not stored,
// it is closed without any of it reaching the application. One whose pin is already gone when
// it is established is closed at once.
class HeldPinTest : public ServerFaultTest {
protected:
    void SetUp() override
    {
        transport::EndpointOptions options;
        options.peerPinState = [this](const transport::Bytes &) { return pinState.load(); };
        startServer(options);
    }
    std::atomic<transport::PeerPinState> pinState{transport::PeerPinState::storing};
    const transport::Bytes &clientCertificate() const { return setup.clientIdentity.identity.certificateDer; }
};

TEST_F(HeldPinTest, AHeldPeerIsServedOnlyOnceItsPinIsStored)
{
    auto peer = connectPeer();
    const auto control = peer->openControlStream();
    peer->write(control, messageFrame("hello", 1));
    EXPECT_FALSE(events->waitFor<e::Connected>(1s)) << "served before its pin was stored";
    EXPECT_FALSE(nextWithin(server->receivedMessages(), 100ms));

    pinState = transport::PeerPinState::stored;
    ASSERT_TRUE(runTask(server->admitConnectionsPresenting(clientCertificate())));
    ASSERT_TRUE(events->waitFor<e::Connected>()) << events->history();
    EXPECT_EQ(nextWithin(server->receivedMessages(), generousWait), (TestMessage{"hello", 1}));
    ASSERT_TRUE(runTask(server->send({"accepted", 2})));
    EXPECT_TRUE(peer->waitReceived(1));
}

TEST_F(HeldPinTest, AHeldPeerWhosePinIsNotStoredIsClosedUnheard)
{
    auto peer = connectPeer();
    const auto control = peer->openControlStream();
    peer->write(control, messageFrame("hello", 1));
    EXPECT_FALSE(events->waitFor<e::Connected>(500ms));

    pinState = transport::PeerPinState::unknown;
    ASSERT_TRUE(runTask(server->endConnectionsPresenting(clientCertificate())));
    const auto closed = peer->waitClosed(generousWait);
    ASSERT_TRUE(closed);
    EXPECT_TRUE(*closed) << "closed with the keyring's error, not cleanly";
    EXPECT_FALSE(nextWithin(server->receivedMessages(), 200ms)) << "nothing of it is handled";

    // A peer established after its pin was forgotten is closed the same way.
    auto late = std::make_unique<RawPeer>(setup.clientIdentity, setup.serverIdentity.fingerprint, server->port());
    const auto lateClosed = late->waitClosed(generousWait);
    ASSERT_TRUE(lateClosed);
    EXPECT_TRUE(*lateClosed);
    EXPECT_FALSE(events->waitFor<e::Connected>(200ms));
}

class HelloDeadlineTest : public ServerFaultTest {
protected:
    void SetUp() override { startServer({.helloTimeoutMilliseconds = 1500}); }
};

// A connection that sends no hello the application accepts holds a slot only until the hello
// deadline, whether it opened a control stream or not; an accepted one stays.
TEST_F(HelloDeadlineTest, ConnectionsWithoutAnAcceptedHelloAreClosedAtTheHelloDeadline)
{
    RawPeer::StreamId acceptedControl;
    auto accepted = servedPeer(acceptedControl);
    ASSERT_TRUE(runTask(server->acceptPeer(servedChannel)));
    ASSERT_TRUE(runTask(server->releaseConnection())); // the next peer to speak is served

    auto silent = connectPeer(); // never opens a control stream
    RawPeer::StreamId control;
    auto unaccepted = servedPeer(control); // speaks, but nothing accepts its hello

    for (auto *peer : {silent.get(), unaccepted.get()}) {
        auto closed = peer->waitClosed(generousWait);
        ASSERT_TRUE(closed) << "still open after the hello deadline";
        ASSERT_TRUE(*closed);
    }
    auto stopped = events->waitFor<e::ConnectionStopped>();
    ASSERT_TRUE(stopped && stopped->error) << events->history();
    EXPECT_EQ(stopped->error->description, "no accepted hello came within 1500 ms");

    // Established before both, the accepted connection has outlived its own deadline.
    EXPECT_FALSE(accepted->waitClosed(0ms));
    const auto again = accepted->openControlStream();
    accepted->write(again, messageFrame("still mine", 3));
    ASSERT_TRUE(events->waitFor<e::Connected>()) << events->history();
    ASSERT_TRUE(runTask(server->send({"welcome back", 4})));
    EXPECT_TRUE(accepted->waitReceived(1));
}

// An acceptance that arrives late, for a channel that has gone, keeps no later peer: each
// channel's connection outlives the hello deadline only by its own hello. A peer that ends its
// control stream and then closes is told ended once.
TEST_F(HelloDeadlineTest, AnAcceptanceForAnEarlierChannelKeepsNoLaterOne)
{
    RawPeer::StreamId control;
    auto first = servedPeer(control);
    const auto firstChannel = servedChannel;
    first->write(control, messageFrame("bye", 2), true);
    EXPECT_EQ(nextWithin(server->receivedMessages(), generousWait), (TestMessage{"bye", 2}));
    auto ended = events->waitFor<e::ConnectionStopped>();
    ASSERT_TRUE(ended) << events->history();
    EXPECT_EQ(ended->channel, firstChannel);
    first->close(0);

    auto second = servedPeer(control);
    EXPECT_GT(servedChannel, firstChannel);
    ASSERT_TRUE(runTask(server->acceptPeer(firstChannel)));
    auto closed = second->waitClosed(generousWait);
    ASSERT_TRUE(closed && *closed) << "nothing accepted the later peer's hello";
    auto stopped = events->waitFor<e::ConnectionStopped>();
    ASSERT_TRUE(stopped && stopped->error) << events->history();
    EXPECT_EQ(stopped->channel, servedChannel) << "the first connection's close is not told again";
}

// A server that waits a minute for hellos, so that idle connections keep their slots while
// the test looks.
class AdmissionTest : public ServerFaultTest {
protected:
    void SetUp() override { startServer({.helloTimeoutMilliseconds = 60000}); }

    // The headset, served and accepted, from 127.0.0.1.
    std::unique_ptr<RawPeer> acceptedHeadset()
    {
        RawPeer::StreamId control;
        auto headset = servedPeer(control);
        EXPECT_TRUE(runTask(server->acceptPeer(servedChannel)));
        return headset;
    }
    // Peers from `host` that never say hello, started at once.
    std::vector<std::unique_ptr<RawPeer>> idlePeers(std::size_t count, const std::string &host)
    {
        std::vector<std::unique_ptr<RawPeer>> peers;
        for (std::size_t i = 0; i < count; ++i)
            peers.push_back(std::make_unique<RawPeer>(setup.clientIdentity, setup.serverIdentity.fingerprint,
                                                      server->port(), "127.0.0.1", host));
        return peers;
    }
    static std::size_t establishedAmong(const std::vector<std::unique_ptr<RawPeer>> &peers)
    {
        return std::size_t(std::count_if(peers.begin(), peers.end(), [](const auto &p) { return p->waitEstablished(0ms); }));
    }
    // Waits until `expected` of the peers are established, then a moment for any more.
    static std::size_t settle(const std::vector<std::unique_ptr<RawPeer>> &peers, std::size_t expected)
    {
        runUntil([&] { return establishedAmong(peers) >= expected; }, generousWait);
        for (const auto &peer : peers)
            peer->waitEstablished(peer->waitEstablished(0ms) ? 0ms : 300ms);
        return establishedAmong(peers);
    }
};

// A burst of idle connections from one host beside a served headset: the host gets its share and
// no more, and a headset from another host still comes in.
TEST_F(AdmissionTest, OneHostsBurstTakesItsShareAndAnotherHeadsetStillConnects)
{
    const auto headset = acceptedHeadset();
    const auto burst = idlePeers(15, "127.0.0.2");
    EXPECT_EQ(settle(burst, hostShare), hostShare);

    const auto newcomer = idlePeers(1, "127.0.0.3");
    EXPECT_TRUE(newcomer.front()->waitEstablished(generousWait)) << "a second headset is shut out";
    EXPECT_FALSE(headset->waitClosed(0ms));
}

// Every slot held, the served headset among them: the next host is refused, but the pinned
// headset's own new connection takes the place of one never accepted.
TEST_F(AdmissionTest, TheServedHeadsetCountsInTheBoundAndAPinnedOneIsNeverRefused)
{
    const auto headset = acceptedHeadset();
    std::vector<std::unique_ptr<RawPeer>> idle;
    for (const char *host : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"})
        for (auto &peer : idlePeers(hostShare, host))
            idle.push_back(std::move(peer));
    // 1 + 16 asked: one of the idle ones finds every slot held.
    EXPECT_EQ(settle(idle, connectionBound - 1), connectionBound - 1);
    const auto refused = idlePeers(1, "127.0.0.6");
    EXPECT_FALSE(refused.front()->waitEstablished(1500ms)) << "a seventeenth connection was held";

    const auto again = std::make_unique<RawPeer>(setup.clientIdentity, setup.serverIdentity.fingerprint, server->port());
    EXPECT_TRUE(again->waitEstablished(generousWait)) << "the pinned headset was refused";
    EXPECT_TRUE(runUntil([&] {
        return std::any_of(idle.begin(), idle.end(), [](const auto &p) { return p->waitClosed(0ms).has_value(); });
    })) << "no idle connection gave way";
    EXPECT_FALSE(headset->waitClosed(0ms));
}

struct UnreadBacklog {
    const char *name;
    std::size_t messages;
    std::size_t textBytes;
};

void PrintTo(const UnreadBacklog &backlog, std::ostream *out)
{
    *out << backlog.name;
}

class SlowReaderTest : public ServerFaultTest, public ::testing::WithParamInterface<UnreadBacklog> {};

// Messages to a peer that no longer reads (here: gone without a word) pile up inside QUIC;
// past the bound the peer is closed as a slow reader and every waiting send ends.
TEST_P(SlowReaderTest, IsClosedOnceItsUnsentControlMessagesPassTheBound)
{
    RawPeer::StreamId control;
    auto peer = servedPeer(control);
    ASSERT_TRUE(runTask(server->acceptPeer(servedChannel)));
    peer->vanish();
    const auto [name, messages, textBytes] = GetParam();
    auto finished = std::make_shared<std::size_t>(0);
    for (std::size_t i = 0; i < messages; ++i)
        runtime::spawn([this, finished, text = std::string(textBytes, 'x'), i](runtime::CancellationToken) -> QCoro::Task<> {
            TestMessage message{text, std::int64_t(i)}; // not braced inside co_await (g++ 12)
            co_await server->send(message);
            ++*finished;
        });
    auto stopped = events->waitFor<e::ConnectionStopped>();
    ASSERT_TRUE(stopped && stopped->error) << events->history();
    EXPECT_NE(stopped->error->description.find("does not read its control stream"), std::string::npos)
        << stopped->error->description;
    EXPECT_TRUE(runUntil([&, messages = messages] { return *finished == messages; }))
        << *finished << " of " << messages << " sends ended";
    expectStillServing();
}

INSTANTIATE_TEST_SUITE_P(Bounds, SlowReaderTest,
                         ::testing::Values(UnreadBacklog{"ByBytes", 12, 512 * 1024},
                                           UnreadBacklog{"ByMessages", 2000, 100}),
                         [](const auto &info) { return std::string(info.param.name); });

// One-way stream ids of the streams a peer has received media on, with their bytes.
std::map<RawPeer::StreamId, Bytes> mediaStreams(RawPeer &peer)
{
    auto streams = peer.receivedStreams();
    std::erase_if(streams, [](const auto &entry) { return entry.first % 4 != 3; });
    return streams;
}

std::vector<Bytes> mediaValues(const Bytes &stream)
{
    std::vector<Bytes> values;
    auto reader = transport::makeMediaFrameReader();
    EXPECT_FALSE(reader.feed(stream, [&](std::span<const std::uint8_t> header, std::span<const std::uint8_t> value) {
        EXPECT_EQ(transport::readBigEndian32(header.data()), transport::videoPacketMessageType);
        values.emplace_back(value.begin(), value.end());
    }));
    return values;
}

TEST_F(ServerFaultTest, EachSourceGetsOneStreamOpenedAnewAfterARelease)
{
    RawPeer::StreamId control;
    auto peer = servedPeer(control);
    const std::vector<Bytes> packets = {
        {'Q', 'X', 2, 2, 1, 10}, {'Q', 'X', 2, 2, 0, 11}, {'Q', 'X', 2, 1, 1, 12}, {'Q', 'X', 2, 2, 2, 13},
        {'Q', 'X', 1, 2, 2, 14}, // version 1: the main display's stream
        {'Q', 'X', 2, 2},        // shorter than 5 bytes
    };
    std::size_t total = 0;
    for (const auto &packet : packets) {
        ASSERT_TRUE(runTask(server->sendMedia(packet)));
        total += 8 + packet.size();
    }
    ASSERT_TRUE(peer->waitReceived(total));
    auto streams = mediaStreams(*peer);
    ASSERT_EQ(streams.size(), 3u);
    std::map<std::uint8_t, std::vector<Bytes>> bySource;
    for (const auto &[id, bytes] : streams) {
        auto values = mediaValues(bytes);
        ASSERT_FALSE(values.empty());
        bySource[transport::mediaSource(values.front())] = values;
    }
    EXPECT_EQ(bySource[1], (std::vector<Bytes>{packets[0], packets[2]}));
    EXPECT_EQ(bySource[0], (std::vector<Bytes>{packets[1], packets[4], packets[5]}));
    EXPECT_EQ(bySource[2], (std::vector<Bytes>{packets[3]}));

    // Released, the peer gets nothing; once it opens a new control stream it is served again,
    // and its media goes on new streams.
    ASSERT_TRUE(runTask(server->releaseConnection()));
    ASSERT_TRUE(runTask(server->sendMedia(packets[0])));
    const auto newControl = peer->openControlStream();
    peer->write(newControl, messageFrame("again", 2));
    ASSERT_TRUE(events->waitFor<e::Connected>()) << events->history();
    ASSERT_TRUE(runTask(server->sendMedia(packets[0])));
    ASSERT_TRUE(peer->waitReceived(total + 8 + packets[0].size()));
    auto after = mediaStreams(*peer);
    ASSERT_EQ(after.size(), 4u) << "a fourth stream for source 1, and the packet sent while released is gone";
    EXPECT_EQ(mediaValues(after.rbegin()->second), (std::vector<Bytes>{packets[0]}));
}

TEST_F(ServerFaultTest, RandomDatagramsLeaveItServing)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    timeval timeout{0, 200000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server->port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::mt19937 random(12345);
    for (int i = 0; i < 3000; ++i) {
        Bytes datagram(1 + random() % 1500);
        for (auto &byte : datagram)
            byte = std::uint8_t(random());
        if (i % 3 == 0 && datagram.size() >= 7) { // a long header of QUIC v1, to get past the first checks
            datagram[0] = 0xc0 | (datagram[0] & 0x3f);
            datagram[1] = 0, datagram[2] = 0, datagram[3] = 0, datagram[4] = 1;
            datagram[5] = std::uint8_t(random() % 21);
        }
        ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    }
    // An Initial of a version we do not speak is answered with the versions we do.
    Bytes unknownVersion(1200, 0);
    unknownVersion[0] = 0xc0;
    unknownVersion[1] = 0x1a, unknownVersion[2] = 0x2a, unknownVersion[3] = 0x3a, unknownVersion[4] = 0x4a;
    unknownVersion[5] = 8;
    unknownVersion[14] = 8;
    std::uint8_t reply[1500];
    ssize_t n = -1;
    for (int attempt = 0; attempt < 10 && n <= 0; ++attempt) {
        ::sendto(fd, unknownVersion.data(), unknownVersion.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
        while ((n = ::recv(fd, reply, sizeof reply, 0)) > 0 && !(reply[1] == 0 && reply[2] == 0 && reply[3] == 0 && reply[4] == 0)) {
        }
    }
    ::close(fd);
    ASSERT_GT(n, 0) << "no version negotiation";
    EXPECT_EQ(reply[1] | reply[2] | reply[3] | reply[4], 0) << "version negotiation carries version 0";

    EXPECT_TRUE(events->drain(300ms).empty()) << events->history();
    expectStillServing();
}

} // namespace
} // namespace quorvel::testing
