// Handshakes that arrive together share the network thread with what else it serves: each turn
// of the loop does a bounded slice of their work, so a burst of them cannot hold the thread (and
// the served headset's stream on it) for all of them at once.
#include "test_identity.h"

#include "support/wait.h"
#include "transport/quic/network_loop.h"
#include "transport/quic/quic_endpoint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;
namespace quic = transport::quic;

class CountingObserver final : public quic::ConnectionObserver {
public:
    std::atomic<int> established{0};
    void connectionEstablished(const std::shared_ptr<quic::Connection> &) override { ++established; }
    void streamData(quic::Connection &, quic::StreamId, std::span<const std::uint8_t>, bool) override {}
    void streamReset(quic::Connection &, quic::StreamId, std::uint64_t) override {}
    void connectionClosed(quic::Connection &, std::optional<transport::NetworkError>) override {}
};

TEST(HandshakeTurns, EachCostlyHandshakeStepLetsTheLoopTurnBeforeTheNext)
{
    constexpr int peers = 8;
    const auto serverIdentity = makeTestIdentity("Turns Server");
    std::vector<TestIdentity> clientIdentities;
    for (int i = 0; i < peers; ++i)
        clientIdentities.push_back(makeTestIdentity("Turns Headset " + std::to_string(i)));

    // Network thread only: 'V' for a pin check, 'M' for work posted to the loop from inside it.
    std::string order;
    quic::NetworkLoop serverLoop;
    CountingObserver serverSide;
    std::unique_ptr<quic::Endpoint> listener;
    quic::EndpointSettings serverSettings;
    serverSettings.identity = serverIdentity.identity;
    serverSettings.verifyPeer = [&](const std::vector<transport::Bytes> &) {
        order += 'V';
        serverLoop.post([&] { order += 'M'; });
        // A slow check stands for the handshake's public-key work on a loaded machine.
        std::this_thread::sleep_for(5ms);
        return true;
    };
    serverLoop.runAndWait([&] { listener = quic::Endpoint::listen(serverLoop, serverSettings, serverSide); });
    const auto port = listener->port();

    // All the peers dial in one go from one thread, so that their flights reach the server together.
    quic::NetworkLoop clientLoop;
    CountingObserver clientSide;
    std::vector<std::unique_ptr<quic::Endpoint>> dialers;
    clientLoop.runAndWait([&] {
        for (int i = 0; i < peers; ++i) {
            quic::EndpointSettings settings;
            settings.identity = clientIdentities[std::size_t(i)].identity;
            settings.verifyPeer = acceptFingerprints({serverIdentity.fingerprint});
            dialers.push_back(quic::Endpoint::dial(clientLoop, settings, clientSide, "127.0.0.1", port,
                                                   "127.0.0." + std::to_string(2 + i)));
        }
    });

    EXPECT_TRUE(eventually([&] { return serverSide.established == peers && clientSide.established == peers; }));
    std::string seen;
    serverLoop.runAndWait([&] { seen = order; });
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 'V'), peers) << seen;
    // Before the next pin check, the loop ran what was posted after the last one.
    EXPECT_EQ(seen.find("VV"), std::string::npos) << seen;

    clientLoop.runAndWait([&] { dialers.clear(); });
    serverLoop.runAndWait([&] { listener.reset(); });
}

} // namespace
} // namespace quorvel::testing
