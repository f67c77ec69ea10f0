// One headset streams 60 packets of 200 KB a second while 200 peers with fresh certificates
// handshake in a loop from other loopback addresses, or, with `--burst`, while 15 peers begin
// their handshakes all at the same instant once a second. The served stream's age is measured from
// each packet's capture instant, not from when it was handed to the endpoint, so time lost in
// front of the sender counts too. The pins live on the real Secret Service of the session.
// The flood runs in a child process, which `--flood-cpus LIST` pins with taskset, so that its
// CPU can be kept off the cores of the desktop side being measured.
#include "endpoint_fixture.h"
#include "media_pacing.h"

#include "platform/crypto.h"
#include "platform/linux/secret_keychain.h"
#include "runtime/clock.h"
#include "runtime/monotonic_clock.h"
#include "transport/certificate_trust_manager.h"
#include "transport/control_framing.h"
#include "transport/quic/network_loop.h"

#include <QCoreApplication>
#include <QProcess>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include <unistd.h>

using namespace quorvel;
using namespace quorvel::testing;
using transport::Bytes;
using bench::percentile;
namespace e = transport::connection_event;

namespace {

constexpr int floodPeers = 200;
// Burst mode: the slots the admission leaves beside the served headset, all taken at once.
constexpr int burstPeers = 15;
constexpr auto burstPeriod = std::chrono::milliseconds(1000);
constexpr int packetsPerRun = 600; // ten seconds at 60 a second
constexpr std::size_t packetSize = 200 * 1024;
// A flood peer that got no answer (its Initial was refused) starts over after this.
constexpr auto attemptLifetime = std::chrono::milliseconds(500);

// One flooding peer: a fresh certificate, its own loopback address and network thread; it dials
// again as soon as an attempt ends, or once it has gone unanswered for attemptLifetime. The
// flood runs in a process of its own, so that its CPU can be kept off the desktop's cores.
class FloodPeer final : public transport::quic::ConnectionObserver {
public:
    FloodPeer(int index, std::uint16_t port, bool closeWhenEstablished)
        : identity_(makeTestIdentity("Flood Headset " + std::to_string(index)))
        , address_("127.0.0." + std::to_string(2 + index))
        , port_(port)
        , closeWhenEstablished_(closeWhenEstablished)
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
    void connectionEstablished(const std::shared_ptr<transport::quic::Connection> &connection) override
    {
        ended_ = true;
        // A burst peer hangs up cleanly, so that its slot is free for the next burst.
        if (closeWhenEstablished_)
            connection->close(0);
    }
    void streamData(transport::quic::Connection &, transport::quic::StreamId, std::span<const std::uint8_t>, bool) override {}
    void streamReset(transport::quic::Connection &, transport::quic::StreamId, std::uint64_t) override {}
    void connectionClosed(transport::quic::Connection &, std::optional<transport::NetworkError>) override { ended_ = true; }

    TestIdentity identity_;
    std::string address_;
    std::uint16_t port_;
    bool closeWhenEstablished_;
    std::unique_ptr<transport::quic::Endpoint> endpoint_;
    bool ended_ = false;
    std::chrono::steady_clock::time_point begun_;
    transport::quic::NetworkLoop loop_; // last: its thread stops first
};

// One run's packets as the headset got them, and their ages since capture.
struct Run {
    std::vector<double> agesMs;
    std::vector<bench::StampedMediaProbe::Arrival> arrivals;
};

// Streams one run of packets to the served headset; each is stamped with its capture instant,
// the moment it was due, before it waits for the sender.
Run streamRun(TestServer &server, bench::StampedMediaProbe &headset)
{
    headset.takeArrivals();
    bench::runPacedStream(
        runtime::monotonicNanoseconds(), packetsPerRun, packetSize, [](std::uint64_t due) { return due; },
        [&](Bytes packet) { return server.sendMedia(std::move(packet)); },
        [&] { return headset.arrived() == std::size_t(packetsPerRun); }, std::chrono::seconds(120));
    Run run{{}, headset.takeArrivals()};
    for (const auto &arrival : run.arrivals)
        run.agesMs.push_back(double(arrival.at - arrival.stamp) / 1e6);
    return run;
}

void print(const char *name, const std::vector<double> &ages)
{
    std::printf("%-12s %3zu/%d packets  age from capture p50 %7.2f ms  p95 %7.2f ms  p99 %7.2f ms  max %7.2f ms\n",
                name, ages.size(), packetsPerRun, percentile(ages, 0.5), percentile(ages, 0.95), percentile(ages, 0.99),
                percentile(ages, 1.0));
}

// The nanoseconds the thread has run on a CPU so far (its scheduler statistics).
std::uint64_t threadCpuNanoseconds(pid_t thread)
{
    const auto path = "/proc/self/task/" + std::to_string(thread) + "/schedstat";
    std::uint64_t ran = 0;
    if (FILE *file = std::fopen(path.c_str(), "r")) {
        if (std::fscanf(file, "%" SCNu64, &ran) != 1)
            ran = 0;
        std::fclose(file);
    }
    return ran;
}

// The flood's own process: makes the peers, says "ready", floods from "go" until its input ends,
// then prints how many attempts it began.
int floodClients(std::uint16_t port, bool burst)
{
    std::vector<std::unique_ptr<FloodPeer>> flood;
    for (int i = 0; i < (burst ? burstPeers : floodPeers); ++i)
        flood.push_back(std::make_unique<FloodPeer>(i, port, burst));
    std::printf("ready\n");
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin))
        return 1;
    std::atomic<bool> flooding{true};
    std::atomic<std::uint64_t> attempts{0};
    std::thread driver([&] {
        while (flooding) {
            for (auto &peer : flood)
                peer->tick(attempts);
            std::this_thread::sleep_for(burst ? burstPeriod : std::chrono::milliseconds(20));
        }
    });
    while (std::fgets(line, sizeof line, stdin)) {
    }
    flooding = false;
    driver.join();
    flood.clear();
    std::printf("attempts %llu\n", static_cast<unsigned long long>(attempts.load()));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const bool burst = arguments.contains("--burst");
    if (const auto at = arguments.indexOf("--flood-clients"); at >= 0 && at + 1 < arguments.size())
        return floodClients(std::uint16_t(arguments[at + 1].toUInt()), burst);
    // The CPUs of the flood's process, as taskset takes them; the desktop's are this process's.
    const auto cpusAt = arguments.indexOf("--flood-cpus");
    const QString floodCpus = cpusAt >= 0 && cpusAt + 1 < arguments.size() ? arguments[cpusAt + 1] : QString();

    platform::SecretKeychain keyring{
        {.schemaName = "com.quorvel.bench.flood." + QUuid::createUuid().toString(QUuid::Id128).toStdString()}};
    transport::CertificateTrustManager trust{keyring};
    if (!trust.resetTrustedPeers()) {
        std::fprintf(stderr, "the keyring cannot be written\n");
        return 1;
    }

    // The verifier runs inside each handshake on the server's network thread: it names that
    // thread and notes when each handshake got that far.
    std::mutex verifiedMutex;
    std::vector<std::uint64_t> verifiedAt;
    std::set<std::string> verifiedSubjects;
    std::atomic<pid_t> networkThread{0};
    PairingSetup setup;
    TestServer server([id = setup.serverIdentity.identity] { return id; },
                      [&](const std::vector<Bytes> &chain) {
                          networkThread = pid_t(::gettid());
                          {
                              std::lock_guard lock(verifiedMutex);
                              verifiedAt.push_back(runtime::monotonicNanoseconds());
                              if (const auto subject = chain.empty() ? std::nullopt : platform::certificateCommonName(chain.front()))
                                  verifiedSubjects.insert(*subject);
                          }
                          return trust.verify(chain);
                      });
    EventRecorder events(server.events());
    runtime::spawn([&](runtime::CancellationToken) -> QCoro::Task<> { co_await server.start(setup.code); });
    runUntil([&] { return server.port() != 0; });

    // The headset pairs (its pin is the first item), says hello and is accepted.
    transport::quic::NetworkLoop loop;
    bench::StampedMediaProbe headset;
    std::unique_ptr<transport::quic::Endpoint> dialer;
    transport::quic::EndpointSettings settings;
    settings.identity = setup.clientIdentity.identity;
    settings.verifyPeer = acceptFingerprints({setup.serverIdentity.fingerprint});
    loop.runAndWait([&] { dialer = transport::quic::Endpoint::dial(loop, settings, headset, "127.0.0.1", server.port()); });
    runUntil([&] { return headset.isEstablished(); });
    loop.runAndWait([&] {
        auto stream = *dialer->connection()->openBidirectionalStream();
        dialer->connection()->write(stream, *transport::encodeControlFrame(R"({"text":"hello","number":0})"), false);
    });
    const auto connected = events.waitFor<e::Connected>();
    if (!connected || !runTask(server.acceptPeer(connected->channel))) {
        std::fprintf(stderr, "the headset was not served: %s\n", events.history().c_str());
        return 1;
    }

    QProcess flood;
    flood.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList floodArguments{"--flood-clients", QString::number(server.port())};
    if (burst)
        floodArguments << "--burst";
    if (floodCpus.isEmpty())
        flood.start(QCoreApplication::applicationFilePath(), floodArguments);
    else
        flood.start("taskset", QStringList{"-c", floodCpus, QCoreApplication::applicationFilePath()} + floodArguments);
    if (!runUntil([&] { return flood.canReadLine() || (flood.waitForReadyRead(10) && flood.canReadLine()); },
                  std::chrono::seconds(120)) ||
        flood.readLine().trimmed() != "ready") {
        std::fprintf(stderr, "the flood's process did not start\n");
        return 1;
    }

    const auto cpuBefore = threadCpuNanoseconds(networkThread);
    const auto quiet = streamRun(server, headset);
    const auto cpuQuiet = threadCpuNanoseconds(networkThread) - cpuBefore;

    std::size_t verifiedBefore = 0;
    {
        std::lock_guard lock(verifiedMutex);
        verifiedBefore = verifiedAt.size();
    }
    flood.write("go\n");
    const auto cpuFloodStart = threadCpuNanoseconds(networkThread);
    const auto flooded = streamRun(server, headset);
    const auto cpuFlood = threadCpuNanoseconds(networkThread) - cpuFloodStart;
    flood.closeWriteChannel();
    runUntil([&] { return flood.state() == QProcess::NotRunning; }, std::chrono::seconds(60));
    const QString summary = QString::fromUtf8(flood.readAll()).trimmed();
    trust.waitForPendingWrites();

    // The packets slower than the quiet run's p99, and how many of them were in flight while a
    // handshake reached the verifier on the network thread.
    const double quietP99 = percentile(quiet.agesMs, 0.99);
    std::size_t slow = 0, slowBehindHandshake = 0;
    std::size_t verified = 0;
    std::string subjects;
    {
        std::lock_guard lock(verifiedMutex);
        verified = verifiedAt.size() - verifiedBefore;
        for (const auto &subject : verifiedSubjects)
            subjects += (subjects.empty() ? "" : ", ") + subject;
        for (const auto &arrival : flooded.arrivals) {
            if (double(arrival.at - arrival.stamp) / 1e6 <= quietP99)
                continue;
            ++slow;
            if (std::any_of(verifiedAt.begin() + std::ptrdiff_t(verifiedBefore), verifiedAt.end(),
                            [&](std::uint64_t at) { return at >= arrival.stamp && at <= arrival.at; }))
                ++slowBehindHandshake;
        }
    }

    print("no flood", quiet.agesMs);
    print(burst ? "bursts" : "flood", flooded.agesMs);
    const double ratio = quietP99 > 0 ? percentile(flooded.agesMs, 0.99) / quietP99 : 0;
    platform::KeychainQuery pins;
    pins.attributes.service = transport::CertificateTrustManager::service;
    const auto items = keyring.copyMatching(pins);
    if (burst) {
        const double quietMax = percentile(quiet.agesMs, 1.0), burstMax = percentile(flooded.agesMs, 1.0);
        std::printf("bursts: %d peers at once every %lld ms, %s in %.0f s | max with bursts %.2f ms against "
                    "2 x max alone + 10 ms = %.2f ms: %s\n",
                    burstPeers, static_cast<long long>(burstPeriod.count()), summary.toUtf8().constData(),
                    packetsPerRun / 60.0, burstMax, 2 * quietMax + 10,
                    burstMax <= 2 * quietMax + 10 ? "met" : "MISSED");
    } else {
        std::printf("flood: %d peers, %s in %.0f s | p99 flood / no flood %.2f (target <= 1.5)\n", floodPeers,
                    summary.toUtf8().constData(), packetsPerRun / 60.0, ratio);
    }
    std::printf("network thread CPU: %.0f ms without the flood, %.0f ms with it | handshakes verified during the "
                "flood: %zu | packets above the quiet p99: %zu, %zu of them in flight across a verified handshake | "
                "keyring pins after it: %zu | subjects verified in all: %s\n",
                double(cpuQuiet) / 1e6, double(cpuFlood) / 1e6, verified, slow, slowBehindHandshake,
                items.items.size(), subjects.c_str());
    trust.resetTrustedPeers();
    loop.runAndWait([&] { dialer.reset(); });
    return 0;
}
