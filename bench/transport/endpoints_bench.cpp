// Handshake time, and media throughput and per-packet latency at 60 packets per second of
// 200 KB, over loopback through the listening endpoint, on a clean link and on an emulated
// poor one (delay and 1% loss on what each side receives).
#include "endpoint_fixture.h"
#include "media_pacing.h"

#include "runtime/clock.h"
#include "runtime/monotonic_clock.h"
#include "transport/quic/link_emulation.h"
#include "transport/quic/network_loop.h"
#include "transport/control_framing.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace quorvel;
using namespace quorvel::testing;
using transport::Bytes;
using bench::percentile;

namespace {

using bench::StampedMediaProbe;

// Times twenty handshakes and then one paced media stream against a listening server, and prints
// one line of figures for each emulated link. Each link gets its own server and its own dialers,
// and the same emulation is set on both sides. The dialer's network thread records arrivals in the
// probe, which the main thread reads under the probe's mutex. For the media part the order
// matters: the dialer connects, says hello and is accepted before the first packet is sent.
struct Link {
    const char *name;
    double delayMs;
    double loss;
};

// Turns milliseconds into whole nanoseconds, so a delay of 5 becomes 5,000,000; loss stays a
// fraction, 0.01 for 1%. Both ends use it for what they receive, so a round trip pays the delay
// twice.
transport::quic::ReceiveShaperFactory emulation(const Link &link)
{
    return transport::quic::emulatedLink({link.loss, std::uint64_t(link.delayMs * 1e6)});
}

void run(const Link &link)
{
    PairingSetup setup;
    transport::EndpointOptions options;
    options.receiveShaper = emulation(link);
    TestServer server([id = setup.serverIdentity.identity] { return id; },
                      acceptFingerprints({setup.clientIdentity.fingerprint}), options);
    runtime::spawn([&](runtime::CancellationToken) -> QCoro::Task<> { co_await server.start(setup.code); });
    // The server starts in a spawned task, so the event loop has to run until the port is known;
    // every dial below needs it.
    runUntil([&] { return server.port() != 0; });

    transport::quic::EndpointSettings settings;
    settings.identity = setup.clientIdentity.identity;
    settings.verifyPeer = acceptFingerprints({setup.serverIdentity.fingerprint});
    settings.receiveShaper = emulation(link);

    // Handshake: from the first Initial to the client's confirmation.
    std::vector<double> handshakesMs;
    // A new loop, probe and endpoint for each pass, so every sample is a whole connection setup.
    // With 20 samples percentile picks index 9 for p50 and index 18 for p99, which leaves the
    // slowest one out.
    for (int i = 0; i < 20; ++i) {
        transport::quic::NetworkLoop loop;
        StampedMediaProbe probe;
        std::unique_ptr<transport::quic::Endpoint> dialer;
        const auto begin = runtime::monotonicNanoseconds();
        loop.runAndWait([&] { dialer = transport::quic::Endpoint::dial(loop, settings, probe, "127.0.0.1", server.port()); });
        // Spins instead of running the event loop, so that no sleep or timer step is added to the
        // measured time.
        while (!probe.isEstablished()) {
        }
        handshakesMs.push_back(double(runtime::monotonicNanoseconds() - begin) / 1e6);
        loop.runAndWait([&] {
            dialer->connection()->close(0);
            dialer.reset();
        });
    }

    // Media: one peer, 600 packets of 200 KB, one every 1/60 s.
    transport::quic::NetworkLoop loop;
    StampedMediaProbe probe;
    std::unique_ptr<transport::quic::Endpoint> dialer;
    loop.runAndWait([&] { dialer = transport::quic::Endpoint::dial(loop, settings, probe, "127.0.0.1", server.port()); });
    runUntil([&] { return probe.isEstablished(); });
    loop.runAndWait([&] {
        auto stream = *dialer->connection()->openBidirectionalStream();
        dialer->connection()->write(stream, *transport::encodeControlFrame(R"({"text":"hello","number":0})"), false);
    });
    // As the pairing service does on a hello: the channel is kept past the hello deadline.
    const auto hello = runTask(server.receivedMessages().next(), std::chrono::seconds(10));
    // Two checks: the wait must have ended with a result, and that result must hold a message.
    if (hello && *hello)
        runTask(server.acceptPeer((*hello)->channel));

    constexpr int packets = 600;
    constexpr std::size_t size = 200 * 1024;
    const auto start = runtime::monotonicNanoseconds();
    // Stamped when handed to the endpoint: the latency is the endpoint's and the link's.
    bench::runPacedStream(
        start, packets, size, [](std::uint64_t) { return runtime::monotonicNanoseconds(); },
        [&](Bytes packet) { return server.sendMedia(std::move(packet)); },
        [&] { return probe.arrived() == std::size_t(packets); }, std::chrono::seconds(60));

    const auto arrivals = probe.takeArrivals();
    std::vector<double> latenciesMs;
    // Starting from start keeps the maximum below well defined whatever the first arrival is.
    std::uint64_t bytes = 0, lastArrival = start;
    for (const auto &arrival : arrivals) {
        latenciesMs.push_back(double(arrival.at - arrival.stamp) / 1e6);
        bytes += arrival.bytes;
        lastArrival = std::max(lastArrival, arrival.at);
    }
    // Pacing caps the rates: the last packet is due 599/60 = 9.98 s after start, so even an
    // instant link shows about 60.1 packets/s and 12.3 MB/s.
    const double seconds = double(lastArrival - start) / 1e9;
    // Held for reading probe.connection in the print. takeArrivals locks the same non-recursive
    // mutex, so it has to come before this line.
    std::lock_guard lock(probe.mutex);
    std::printf("%-28s handshake p50 %6.2f ms  p99 %6.2f ms | media %3zu/%d packets, %6.1f MB/s, %5.1f packets/s, "
                "latency p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms | srtt %.2f ms\n",
                link.name, percentile(handshakesMs, 0.5), percentile(handshakesMs, 0.99), latenciesMs.size(),
                packets, double(bytes) / 1e6 / seconds, double(latenciesMs.size()) / seconds,
                percentile(latenciesMs, 0.5), percentile(latenciesMs, 0.99), percentile(latenciesMs, 1.0),
                probe.connection ? double(probe.connection->smoothedRttNanoseconds()) / 1e6 : 0.0);
    // The endpoint is destroyed on its own network thread while the loop still runs.
    loop.runAndWait([&] { dialer.reset(); });
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const Link links[] = {
        {"loopback", 0, 0},
        {"5 ms each way", 5, 0},
        {"5 ms each way, 1% loss", 5, 0.01},
        {"20 ms each way, 1% loss", 20, 0.01},
    };
    for (const auto &link : links)
        run(link);
    return 0;
}
