// How long a headset that says its hello while a vanished one still counts waits to be served:
// from the SIGKILL of a streaming headset to the next one's pairingAccepted, the next saying its
// hello a second after the kill. The baseline, in the same run, is a headset pairing with nobody
// served: from its start to its pairingAccepted. Optionally under a load of busy processes.
// Needs root for the Xorg-dummy server; runs under scripts/with-test-services. A plain program.
#include "e2e/desktop_fixture.h"
#include "e2e/peer_process.h"
#include "support/event_loop.h"

#include <QCoreApplication>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double targetSeconds = 12.0;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

bool accepted(const nlohmann::json &line) { return line.contains("pairingAccepted"); }

// From the peer's start to its pairingAccepted; negative when it never came.
double pairAlone(const QString &code)
{
    const auto start = Clock::now();
    testing::PeerProcess peer({"--code", code, "--name", "Baseline Headset", "--hold"});
    const bool served = peer.waitForLine(accepted, 60s);
    const double seconds = secondsSince(start);
    peer.closeInput();
    peer.finish();
    return served ? seconds : -1;
}

// From the kill of a streaming headset to the next one's pairingAccepted; negative when it
// never came on the next one's first (and only) connection.
double afterALoss(const QString &code)
{
    testing::PeerProcess lost({"--code", code, "--name", "Lost Headset", "--stream", "--hold"});
    if (!lost.waitForLine([](const nlohmann::json &line) { return line.contains("frame"); }, 60s))
        return -1;
    lost.kill();
    const auto killed = Clock::now();
    testing::runUntil([&] { return Clock::now() - killed >= 1s; });
    testing::PeerProcess next({"--code", code, "--name", "Next Headset", "--hold"});
    const bool served = next.waitForLine(accepted, 60s);
    const double seconds = secondsSince(killed);
    next.closeInput();
    next.finish();
    lost.finish();
    return served ? seconds : -1;
}

void report(const char *name, std::vector<double> seconds)
{
    const auto failed = std::count_if(seconds.begin(), seconds.end(), [](double s) { return s < 0; });
    std::erase_if(seconds, [](double s) { return s < 0; });
    std::sort(seconds.begin(), seconds.end());
    if (seconds.empty()) {
        std::printf("%-10s no run served (%zd failed)\n", name, failed);
        return;
    }
    std::printf("%-10s runs %zu  failed %zd  min %.2f s  median %.2f s  max %.2f s\n", name, seconds.size(), failed,
                seconds.front(), seconds[seconds.size() / 2], seconds.back());
}

} // namespace
} // namespace quorvel

int main(int argc, char **argv)
{
    int rounds = 5;
    int load = 0;
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--rounds")
            rounds = std::atoi(argv[++i]);
        else if (option == "--load")
            load = std::atoi(argv[++i]);
    }
    QCoreApplication app(argc, argv);
    // Busy processes beside the desktop and the headsets, as other work on the machine.
    std::vector<std::unique_ptr<QProcess>> busy;
    for (int i = 0; i < load; ++i) {
        busy.push_back(std::make_unique<QProcess>());
        busy.back()->start("sh", {"-c", "while :; do :; done"});
    }
    std::vector<double> alone, lost;
    {
        quorvel::testing::DesktopUnderTest desktop;
        if (!desktop.publish()) {
            std::fprintf(stderr, "the desktop did not publish: %s\n", desktop.service().status().c_str());
            return 1;
        }
        const QString code = QString::fromStdString(desktop.service().pairingCode());
        for (int round = 0; round < rounds; ++round) {
            alone.push_back(quorvel::pairAlone(code));
            lost.push_back(quorvel::afterALoss(code));
            std::printf("round %d: alone %.2f s, after a loss %.2f s\n", round + 1, alone.back(), lost.back());
            std::fflush(stdout);
        }
    }
    for (auto &process : busy) {
        process->kill();
        process->waitForFinished();
    }
    std::printf("load %d busy processes on %u cores\n", load, std::thread::hardware_concurrency());
    quorvel::report("alone", alone);
    quorvel::report("afterLoss", lost);
    const bool held =
        std::all_of(lost.begin(), lost.end(), [](double s) { return s >= 0 && s <= quorvel::targetSeconds; });
    std::printf("target: served within %.0f s of the loss, first try: %s\n", quorvel::targetSeconds,
                held ? "held" : "MISSED");
    return held ? 0 : 2;
}
