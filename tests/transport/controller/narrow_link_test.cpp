// The controller's media queue over the real QUIC Server, streaming to the real Client through a
// receive bottleneck far narrower than the stream: frames must be dropped before they enter the
// link, so what arrives stays young however long the stream runs.
#include "endpoint_fixture.h"
#include "test_identity.h"

#include "runtime/clock.h"
#include "transport/peer_messaging_controller.h"
#include "transport/quic/link_emulation.h"
#include "transport/video_packet.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <map>
#include <memory>
#include <vector>

using namespace std::chrono_literals;
using namespace quorvel;
using namespace quorvel::testing;
using transport::RemoteVideoPacket;
using transport::RemoteVideoSource;
namespace e = transport::connection_event;

namespace {

// Two displays push a 12 KB frame every 10 ms each, about 20 Mbit/s, into a 2 Mbit/s link; each
// display's parameter sets come before every 50th frame, which makes that frame a key frame.
constexpr std::uint64_t pushes = 500;
constexpr auto pushInterval = 10ms;
constexpr std::size_t frameSize = 12 * 1024;
constexpr std::uint64_t configurationEvery = 50;
constexpr std::uint64_t linkBitsPerSecond = 2'000'000;

// How many pushes a frame may fall behind the newest one of its display when it arrives, however
// long the stream runs. By design about 30: the unacknowledged allowance and the frame itself
// at one display's half of the link (230 ms), the bottleneck's 50 ms queue and one push
// interval; the rest is room for loss recovery and a loaded machine.
constexpr std::uint64_t lagBound = 60;

RemoteVideoPacket packet(RemoteVideoPacket::Kind kind, RemoteVideoSource source, std::uint64_t sequence, std::size_t size)
{
    return RemoteVideoPacket{kind, source, sequence, 0, transport::Bytes(size, std::uint8_t(sequence))};
}

struct Arrival {
    RemoteVideoPacket::Kind kind;
    std::uint64_t sequence;
    std::uint64_t lag; // pushes of its display since it was pushed
};

} // namespace

TEST(MediaOverANarrowLink, TheQueueDropsFramesAndWhatArrivesStaysYoung)
{
    const PairingSetup setup;
    auto server = std::make_shared<TestServer>([id = setup.serverIdentity.identity] { return id; },
                                               acceptFingerprints({setup.clientIdentity.fingerprint}));
    auto controller = std::make_unique<transport::PeerMessagingController<TestMessage>>(server, runtime::Clock::system(),
                                                                                         [] { return true; });
    auto messages = controller->messages();
    controller->start(setup.code);
    ASSERT_TRUE(runUntil([&] { return controller->isLocalServiceReady(); }, 15s));

    transport::EndpointOptions narrow;
    narrow.receiveShaper = transport::quic::emulatedLink({.receiveBitsPerSecond = linkBitsPerSecond});
    TestClient client([id = setup.clientIdentity.identity] { return id; },
                      acceptFingerprints({setup.serverIdentity.fingerprint}), narrow);
    EventRecorder clientEvents(client.events());
    runtime::spawn([&client, code = setup.code](runtime::CancellationToken) -> QCoro::Task<> {
        co_await client.start(code);
    });
    ASSERT_TRUE(clientEvents.waitFor<e::Connected>(20s)) << clientEvents.history();
    ASSERT_TRUE(runTask(client.send({"hello", 1})));
    const auto hello = runTask(messages.next(), 15s);
    ASSERT_TRUE(hello && *hello);
    controller->acceptPeerSession((*hello)->channel); // as on a hello: the connection outlives the hello deadline

    const std::vector sources{RemoteVideoSource::mainDisplay, RemoteVideoSource::leftExtension};
    std::uint64_t pushed = 0; // frames pushed per display so far
    std::map<RemoteVideoSource, std::vector<Arrival>> arrivals;
    auto reader = runtime::spawn([&](runtime::CancellationToken token) -> QCoro::Task<> {
        while (auto bytes = co_await client.receivedMedia().next(token)) {
            const auto received = RemoteVideoPacket::fromEncoded(*bytes);
            if (!received)
                continue;
            arrivals[received->source].push_back({received->kind, received->sequence, pushed - received->sequence});
        }
    });

    QTimer producer;
    producer.setInterval(pushInterval);
    QObject::connect(&producer, &QTimer::timeout, [&] {
        for (const auto source : sources) {
            if (pushed % configurationEvery == 0)
                controller->sendMedia(packet(RemoteVideoPacket::Kind::h264Configuration, source, pushed, 40).encoded(),
                                     true);
            controller->sendMedia(packet(RemoteVideoPacket::Kind::h264Frame, source, pushed, frameSize).encoded(), false);
        }
        if (++pushed == pushes)
            producer.stop();
    });
    producer.start();
    ASSERT_TRUE(runUntil([&] { return pushed == pushes; }, 60s));
    // The last key frame of each display replaces whatever waits, so it, or a frame after it,
    // always arrives.
    constexpr std::uint64_t lastKeyFrame = (pushes - 1) / configurationEvery * configurationEvery;
    EXPECT_TRUE(runUntil(
        [&] {
            for (const auto source : sources)
                if (arrivals[source].empty() || arrivals[source].back().sequence < lastKeyFrame)
                    return false;
            return true;
        },
        20s)) << "arrivals " << arrivals[sources[0]].size() << ", " << arrivals[sources[1]].size();
    reader.cancel();

    for (const auto source : sources) {
        SCOPED_TRACE("source " + std::to_string(int(source)));
        std::vector<std::uint64_t> frames, configurations;
        std::uint64_t worstLag = 0;
        for (const auto &arrival : arrivals[source]) {
            if (arrival.kind == RemoteVideoPacket::Kind::h264Configuration) {
                // Parameter sets go before the frame pushed with them, and before every later one.
                EXPECT_TRUE(frames.empty() || frames.back() < arrival.sequence) << "configuration " << arrival.sequence;
                configurations.push_back(arrival.sequence);
                continue;
            }
            EXPECT_TRUE(frames.empty() || frames.back() < arrival.sequence) << "frame " << arrival.sequence;
            // Decodable: the next frame after the one before it, or a key frame.
            EXPECT_TRUE((!frames.empty() && frames.back() + 1 == arrival.sequence)
                        || arrival.sequence % configurationEvery == 0)
                << "frame " << arrival.sequence << " after a lost frame";
            frames.push_back(arrival.sequence);
            worstLag = std::max(worstLag, arrival.lag);
        }
        ASSERT_FALSE(frames.empty());
        EXPECT_LT(frames.size(), pushes / 2) << "the link cannot carry half the frames: most must be dropped";
        EXPECT_LE(worstLag, lagBound);
        std::vector<std::uint64_t> expected;
        for (std::uint64_t i = 0; i < pushes; i += configurationEvery)
            expected.push_back(i);
        EXPECT_EQ(configurations, expected) << "parameter sets are never dropped";
    }

    // Nothing may keep the endpoint's network thread alive past the test: it would outlive the
    // process's teardown.
    std::weak_ptr<TestServer> endpoint = server;
    server.reset();
    controller.reset();
    EXPECT_TRUE(runUntil([&] { return endpoint.expired(); }, 10s));
}
