// The desktop's memory over many sessions in a row: a headset connects, streams the main
// display for a number of frames, and leaves; then again, 100 times. The baseline, in the same
// run and the same process, is as many plain sessions (pairing, no stream). After sessions 1,
// 10, 50 and 100 it reports the resident set and glibc's view of the heap (mallinfo2): the
// bytes in use tell a leak from the allocator keeping freed memory, which shows as free bytes
// held and as resident memory that malloc_trim gives back. The desktop runs in this process,
// as the app does; the headsets are tools/peer.
// Needs root for the Xorg-dummy server; runs under scripts/with-test-services. A plain program.
#include "e2e/desktop_fixture.h"
#include "e2e/peer_process.h"
#include "platform/linux/large_block_allocation.h"
#include "support/event_loop.h"
#include "support/thread_census.h"

#include <QCoreApplication>

#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

const std::set<int> checkpoints{1, 10, 50, 100};

struct Memory {
    double rssMB = 0;
    double inUseMB = 0;    // allocated and not freed: small blocks plus mmapped ones
    double freeHeldMB = 0; // freed but kept by the allocator in its arenas
    double arenasMB = 0;   // the arenas' total size (sbrk and mmapped arenas)
};

// This process's CPU time and minor page faults (each newly mapped page touched): the
// desktop's, since the headsets are child processes.
struct Work {
    double cpuSeconds = 0;
    double minorFaults = 0;
};

Work work()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime), double(usage.ru_minflt)};
}

double residentMB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    }
    return -1;
}

Memory readMemory()
{
    const struct mallinfo2 info = mallinfo2();
    constexpr double mb = 1024.0 * 1024.0;
    return {residentMB(), double(info.uordblks + info.hblkhd) / mb, double(info.fordblks) / mb,
            double(info.arena) / mb};
}

void print(const char *run, int session, const Memory &m, const Memory &first)
{
    std::printf("%-9s session %3d  rss %7.1f MB (%+6.1f)  in use %7.1f MB (%+6.1f)  free held %6.1f MB  arenas "
                "%7.1f MB\n",
                run, session, m.rssMB, m.rssMB - first.rssMB, m.inUseMB, m.inUseMB - first.inUseMB, m.freeHeldMB,
                m.arenasMB);
    std::fflush(stdout);
}

// A session ends for the desktop after the headset has gone: its captures and their threads
// end, and the extension displays go. Memory is read once that is over.
bool settled(testing::DesktopUnderTest &desktop)
{
    return testing::runUntil(
        [&] { return desktop.service().connectedDevices().empty() && testing::threadsNamed("x11 capture") == 0; },
        30s);
}

bool ended(const testing::PeerRun &run)
{
    if (run.finished && run.exitCode == 0)
        return true;
    std::string errors = run.errors;
    while (!errors.empty() && errors.back() == '\n')
        errors.pop_back();
    std::printf("  a headset failed (exit %d): %s\n", run.exitCode, errors.substr(errors.rfind('\n') + 1).c_str());
    return false;
}

bool plainSession(const QString &code)
{
    testing::PeerProcess peer({"--code", code, "--name", "Plain Headset", "--hold"});
    const bool served = peer.waitForLine([](const nlohmann::json &line) { return line.contains("pairingAccepted"); },
                                         60s);
    peer.closeInput();
    const testing::PeerRun run = peer.finish();
    return ended(run) && served;
}

bool streamingSession(const QString &code, int frames, const QStringList &extra)
{
    QStringList arguments{"--code", code, "--name", "Streaming Headset", "--stream", "--frames", QString::number(frames)};
    arguments += extra;
    testing::PeerProcess peer(arguments);
    return ended(peer.finish(120s));
}

// Runs the sessions and prints the checkpoints; the number of failed sessions.
template <typename Session>
int churn(testing::DesktopUnderTest &desktop, const char *name, int sessions, Session session)
{
    int failed = 0;
    Memory first;
    const Work start = work();
    for (int i = 1; i <= sessions; ++i) {
        if (!session())
            ++failed;
        if (!settled(desktop))
            std::printf("  session %d: the desktop still serves it 30 s after the headset left\n", i);
        if (checkpoints.count(i) || i == sessions) {
            const Memory m = readMemory();
            if (i == 1)
                first = m;
            print(name, i, m, first);
        }
    }
    const Work end = work();
    std::printf("%-9s desktop CPU %.2f s and %.0f minor page faults per session\n", name,
                (end.cpuSeconds - start.cpuSeconds) / sessions, (end.minorFaults - start.minorFaults) / sessions);
    if (failed)
        std::printf("%-9s %d of %d sessions failed\n", name, failed, sessions);
    // What the allocator gives back when asked: retention, not use.
    const Memory before = readMemory();
    malloc_trim(0);
    const Memory after = readMemory();
    std::printf("%-9s malloc_trim gave back %.1f MB of resident memory (rss %.1f -> %.1f MB)\n", name,
                before.rssMB - after.rssMB, before.rssMB, after.rssMB);
    std::fflush(stdout);
    return failed;
}

} // namespace
} // namespace quorvel

int main(int argc, char **argv)
{
    int sessions = 100;
    int frames = 60;
    bool plain = true;
    bool allocatorDefault = false;
    QStringList extra;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--sessions" && i + 1 < argc)
            sessions = std::atoi(argv[++i]);
        else if (option == "--frames" && i + 1 < argc)
            frames = std::atoi(argv[++i]);
        else if (option == "--extension" && i + 1 < argc)
            extra << "--extension" << argv[++i];
        else if (option == "--no-plain")
            plain = false;
        else if (option == "--allocator-default")
            allocatorDefault = true;
    }
    // As the app's main does; --allocator-default leaves glibc's own policy, for the figures before.
    if (!allocatorDefault)
        quorvel::platform::returnLargeBlocksWhenFreed();
    QCoreApplication app(argc, argv);
    quorvel::testing::DesktopUnderTest desktop;
    quorvel::testing::ChangingScreen changing{desktop.display()};
    if (!desktop.publish()) {
        std::fprintf(stderr, "the desktop did not publish: %s\n", desktop.service().status().c_str());
        return 1;
    }
    const QString code = QString::fromStdString(desktop.service().pairingCode());
    std::printf("%d sessions each; streaming sessions take %d frames%s; %s\n", sessions, frames,
                extra.isEmpty() ? "" : " with extension displays",
                allocatorDefault ? "glibc's default allocation policy" : "large blocks returned when freed");
    int failed = 0;
    if (plain)
        failed += quorvel::churn(desktop, "plain", sessions, [&] { return quorvel::plainSession(code); });
    failed += quorvel::churn(desktop, "streaming", sessions, [&] { return quorvel::streamingSession(code, frames, extra); });
    return failed ? 2 : 0;
}
