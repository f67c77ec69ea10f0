// One headset streams 60 packets of 200 KB a second while 200 peers with fresh certificates
// handshake in a loop from other loopback addresses. The served stream's age is measured from
// each packet's capture instant, not from when it was handed to the endpoint, so time lost in
// front of the sender counts too. The pins live on the real Secret Service of the session.
#include "endpoint_fixture.h"

#include "platform/linux/secret_keychain.h"
#include "runtime/clock.h"
#include "runtime/monotonic_clock.h"
#include "transport/certificate_trust_manager.h"
#include "transport/control_framing.h"
#include "transport/media_framing.h"
#include "transport/quic/network_loop.h"

#include <QCoreApplication>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

using namespace quorvel;
using namespace quorvel::testing;
using transport::Bytes;
namespace e = transport::connection_event;

namespace {

constexpr int floodPeers = 200;
constexpr int packetsPerRun = 600; // ten seconds at 60 a second
constexpr std::size_t packetSize = 200 * 1024;
// A flood peer that got no answer (its Initial was refused) starts over after this.
constexpr auto attemptLifetime = std::chrono::milliseconds(500);

double percentile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::size_t(q * double(values.size() - 1))];
}

// The headset: reads its media streams and notes each packet's age since its capture instant.
class Headset final : public transport::quic::ConnectionObserver {
public:
    std::mutex mutex;
    std::vector<double> agesMs;
    bool established = false;

    void connectionEstablished(const std::shared_ptr<transport::quic::Connection> &) override
    {
        std::lock_guard lock(mutex);
        established = true;
    }
    void streamData(transport::quic::Connection &, transport::quic::StreamId stream, std::span<const std::uint8_t> data,
                    bool) override
    {
        if (stream % 4 != 3)
            return;
        reader.feed(data, [this](auto, std::span<const std::uint8_t> value) {
            const auto now = runtime::monotonicNanoseconds();
            std::uint64_t captured = 0;
            for (int i = 0; i < 8; ++i)
                captured = captured << 8 | value[5 + i];
            std::lock_guard lock(mutex);
            agesMs.push_back(double(now - captured) / 1e6);
        });
    }
    void streamReset(transport::quic::Connection &, transport::quic::StreamId, std::uint64_t) override {}
    void connectionClosed(transport::quic::Connection &, std::optional<transport::NetworkError>) override {}

private:
    transport::FrameReader reader = transport::makeMediaFrameReader();
};

// One flooding peer: a fresh certificate, its own loopback address and network thread; it dials
// again as soon as an attempt ends, or once it has gone unanswered for attemptLifetime.
class FloodPeer final : public transport::quic::ConnectionObserver {
public:
    FloodPeer(int index, std::uint16_t port)
        : identity_(makeTestIdentity("Flood Headset " + std::to_string(index))),
          address_("127.0.0." + std::to_string(2 + index)),
          port_(port)
    {
    }
    ~FloodPeer() override
    {
        loop_.runAndWait([this] { endpoint_.reset(); });
    }

    // Starts over, on the peer's network thread, when its attempt has ended or gone stale.
    void tick(std::atomic<std::uint64_t> &attempts)
    {
        loop_.post([this, &attempts] {
            const auto now = std::chrono::steady_clock::now();
            if (endpoint_ && !ended_ && now - begun_ < attemptLifetime)
                return;
            endpoint_.reset();
            ended_ = false;
            begun_ = now;
            transport::quic::EndpointSettings settings;
            settings.identity = identity_.identity;
            settings.verifyPeer = [](const auto &) { return true; };
            try {
                endpoint_ = transport::quic::Endpoint::dial(loop_, settings, *this, "127.0.0.1", port_, address_);
                ++attempts;
            } catch (const transport::NetworkFailure &failure) {
                std::fprintf(stderr, "flood peer %s: %s\n", address_.c_str(), failure.error().description.c_str());
            }
        });
    }

private:
    void connectionEstablished(const std::shared_ptr<transport::quic::Connection> &) override { ended_ = true; }
    void streamData(transport::quic::Connection &, transport::quic::StreamId, std::span<const std::uint8_t>, bool) override {}
    void streamReset(transport::quic::Connection &, transport::quic::StreamId, std::uint64_t) override {}
    void connectionClosed(transport::quic::Connection &, std::optional<transport::NetworkError>) override { ended_ = true; }

    TestIdentity identity_;
    std::string address_;
    std::uint16_t port_;
    std::unique_ptr<transport::quic::Endpoint> endpoint_;
    bool ended_ = false;
    std::chrono::steady_clock::time_point begun_;
    transport::quic::NetworkLoop loop_; // last: its thread stops first
};

// Streams one run of packets to the served headset; each is stamped with its capture instant,
// the moment it was due, before it waits for the sender.
std::vector<double> streamRun(TestServer &server, Headset &headset)
{
    {
        std::lock_guard lock(headset.mutex);
        headset.agesMs.clear();
    }
    const auto start = runtime::monotonicNanoseconds();
    bool done = false;
    runtime::spawn([&](runtime::CancellationToken) -> QCoro::Task<> {
        for (int i = 0; i < packetsPerRun; ++i) {
            const auto captured = start + std::uint64_t(i) * 1'000'000'000ULL / 60;
            while (runtime::monotonicNanoseconds() < captured) {
                const auto wait = std::chrono::duration_cast<runtime::Clock::Duration>(
                    std::chrono::nanoseconds(captured - runtime::monotonicNanoseconds()));
                co_await runtime::sleep(runtime::Clock::system(), wait);
            }
            Bytes packet{'Q', 'X', 2, 2, 0};
            for (int b = 7; b >= 0; --b)
                packet.push_back(std::uint8_t(captured >> (8 * b)));
            packet.resize(packetSize, std::uint8_t(i));
            co_await server.sendMedia(std::move(packet));
        }
        done = true;
    });
    runUntil(
        [&] {
            std::lock_guard lock(headset.mutex);
            return done && headset.agesMs.size() == std::size_t(packetsPerRun);
        },
        std::chrono::seconds(120));
    std::lock_guard lock(headset.mutex);
    return headset.agesMs;
}

void print(const char *name, const std::vector<double> &ages)
{
    std::printf("%-12s %3zu/%d packets  age from capture p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms\n", name,
                ages.size(), packetsPerRun, percentile(ages, 0.5), percentile(ages, 0.99), percentile(ages, 1.0));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    platform::SecretKeychain keyring{
        {.schemaName = "com.quorvel.bench.flood." + QUuid::createUuid().toString(QUuid::Id128).toStdString()}};
    transport::CertificateTrustManager trust{keyring};
    if (!trust.resetTrustedPeers()) {
        std::fprintf(stderr, "the keyring cannot be written\n");
        return 1;
    }

    PairingSetup setup;
    TestServer server([id = setup.serverIdentity.identity] { return id; },
                      [&trust](const std::vector<Bytes> &chain) { return trust.verify(chain); });
    EventRecorder events(server.events());
    runtime::spawn([&](runtime::CancellationToken) -> QCoro::Task<> { co_await server.start(setup.code); });
    runUntil([&] { return server.port() != 0; });

    // The headset pairs (its pin is the first item), says hello and is accepted.
    transport::quic::NetworkLoop loop;
    Headset headset;
    std::unique_ptr<transport::quic::Endpoint> dialer;
    transport::quic::EndpointSettings settings;
    settings.identity = setup.clientIdentity.identity;
    settings.verifyPeer = acceptFingerprints({setup.serverIdentity.fingerprint});
    loop.runAndWait([&] { dialer = transport::quic::Endpoint::dial(loop, settings, headset, "127.0.0.1", server.port()); });
    runUntil([&] {
        std::lock_guard lock(headset.mutex);
        return headset.established;
    });
    loop.runAndWait([&] {
        auto stream = *dialer->connection()->openBidirectionalStream();
        dialer->connection()->write(stream, *transport::encodeControlFrame(R"({"text":"hello","number":0})"), false);
    });
    if (!events.waitFor<e::Connected>() || !runTask(server.acceptPeer())) {
        std::fprintf(stderr, "the headset was not served: %s\n", events.history().c_str());
        return 1;
    }

    std::vector<std::unique_ptr<FloodPeer>> flood;
    for (int i = 0; i < floodPeers; ++i)
        flood.push_back(std::make_unique<FloodPeer>(i, server.port()));

    const auto quiet = streamRun(server, headset);

    std::atomic<bool> flooding{true};
    std::atomic<std::uint64_t> attempts{0};
    std::thread driver([&] {
        while (flooding) {
            for (auto &peer : flood)
                peer->tick(attempts);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const auto flooded = streamRun(server, headset);
    flooding = false;
    driver.join();
    flood.clear();
    trust.waitForPendingWrites();

    print("no flood", quiet);
    print("flood", flooded);
    const double ratio = percentile(quiet, 0.99) > 0 ? percentile(flooded, 0.99) / percentile(quiet, 0.99) : 0;
    platform::KeychainQuery pins;
    pins.attributes.service = transport::CertificateTrustManager::service;
    const auto items = keyring.copyMatching(pins);
    std::printf("flood: %d peers, %llu handshake attempts in %.0f s | p99 flood / no flood %.2f (target <= 1.5) | "
                "keyring pins after it: %zu\n",
                floodPeers, static_cast<unsigned long long>(attempts.load()), packetsPerRun / 60.0, ratio,
                items.items.size());
    trust.resetTrustedPeers();
    loop.runAndWait([&] { dialer.reset(); });
    return 0;
}
