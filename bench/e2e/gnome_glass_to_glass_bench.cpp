// Glass to glass on GNOME on Wayland: the assembled desktop in a headless mutter session streams
// to tools/peer over QUIC on loopback, while a Wayland client paints CLOCK_MONOTONIC as the
// clock code at random moments; the peer reads it back from each decoded frame. The baseline,
// alternating with ours in the same run: GStreamer's pipewiresrc on a screen cast of the same
// monitor -> x264enc (ultrafast, zerolatency) -> FLV on a pipe, decoded by the same peer code.
// Also the desktop's CPU on a still screen while streaming.
//   gnome_glass_to_glass_bench [--seconds N] [--rounds N]
#include "clock_runs.h"

#include "desktop/pairing_assembly.h"
#include "platform/linux/consent_permission_probe.h"
#include "platform/linux/gnome/mutter_bus.h"
#include "platform/linux/gnome/mutter_display_directory.h"
#include "platform/linux/gnome/mutter_remote_desktop.h"
#include "platform/linux/gnome/mutter_screen_capture.h"
#include "support/event_loop.h"
#include "support/gnome_session.h"
#include "support/wayland/wayland_client_process.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using namespace bench;

// The baseline on the node of a screen cast of its own.
std::optional<ClockFigures> runGStreamer(std::uint32_t node, int seconds)
{
    // Timeout sends SIGINT after the given seconds, and -e turns that into an end of stream, so
    // the muxer finishes and the pipe closes for the peer. The -q matters because the FLV travels
    // on stdout: gst-launch's own messages would land in the middle of it.
    const std::string command = "timeout -s INT " + std::to_string(seconds) + " gst-launch-1.0 -q -e pipewiresrc path="
                                + std::to_string(node)
                                + " ! videoconvert ! video/x-raw,format=I420 ! x264enc speed-preset=ultrafast "
                                  "tune=zerolatency ! flvmux streamable=true ! fdsink fd=1 | "
                                + QUORVEL_PEER_PROGRAM + " --flv-stdin --read-clock";
    // The children's usage counts only processes that have ended and been waited for, and it still
    // holds those of earlier runs, hence the reading before the pipeline starts.
    const double childrenBefore = processSeconds(RUSAGE_CHILDREN);
    int status = -1;
    const auto lines = runPeerPipeline(command, status);
    const nlohmann::json *summary = summaryIn(lines);
    if (!summary) {
        std::printf("  gstreamer: the pipeline gave no summary\n");
        return std::nullopt;
    }
    ClockFigures figures = clockFigures(*summary);
    // The difference covers the whole pipeline, so the decoding peer's share comes off. If the
    // children's total goes from 3 s to 9 s and the peer used 2 s, 4 s are left for capture,
    // conversion, encoding and muxing.
    figures.encoderCpuSeconds = processSeconds(RUSAGE_CHILDREN) - childrenBefore - peerCpuSeconds(lines);
    return figures;
}

int run(int seconds, int rounds)
{
    // Declared first so that it is destroyed last: everything below talks to this session. Its
    // environment has to be exported before the assembly and the bus are built.
    testing::HeadlessGnomeSession gnome({.keyring = true});
    gnome.exportEnvironment();
    {
        // The block ends the QSettings object, which writes the values out before the assembly is
        // built.
        QSettings settings;
        for (const auto permission : platform::allDesktopPermissions)
            settings.setValue(platform::ConsentPermissionProbe::settingsKey(permission), true);
    }
    QTemporaryDir scratch;
    desktop::PairingAssembly::Options options;
    options.keychainSchema = "com.quorvel.bench.gnome";
    options.identitySettings = [path = scratch.filePath("identity.ini")] {
        return std::make_unique<QSettings>(path, QSettings::IniFormat);
    };
    desktop::PairingAssembly assembly(std::move(options));
    assembly.service().refreshCodeAndRestart();
    // The comparison is with the exact status text, so rewording it in the service makes this wait
    // run its full 30 s and the bench give up.
    if (!testing::runUntil([&] { return assembly.service().status() == "已发布本地安全配对服务"; },
                           std::chrono::seconds(30))) {
        std::printf("desktop not published: %s\n", assembly.service().status().c_str());
        return 1;
    }
    const QString code = QString::fromStdString(assembly.service().pairingCode());
    testing::WaylandClientProcess surface(QUORVEL_TEST_WAYLAND_SURFACE, gnome.environment());
    if (surface.waitForLineStartingWith("ready").empty()) {
        std::printf("the test surface did not start: %s\n", surface.errors().c_str());
        return 1;
    }
    // The cursor is drawn into the frames: keep it off the clock's blocks.
    platform::gnome::MutterBus bus;
    platform::gnome::MutterDisplayDirectory displays(bus);
    platform::gnome::MutterRemoteDesktop pointer(bus, displays);
    pointer.movePointer({1900, 1060});

    std::printf("GNOME glass to glass, 1920x1080, clock painted at random moments, %d s per run\n", seconds);
    // The surface has not yet been told to paint the clock, so this run has to come before that
    // command. The desktop runs in this process and the peer in another, so the process's own
    // usage leaves the peer out.
    const double stillBefore = processSeconds(RUSAGE_SELF);
    const auto wallStart = std::chrono::steady_clock::now();
    const auto stillLines = runPeerQuietly({"--code", code, "--stream", "--duration", QString::number(seconds)});
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    // CPU seconds per second of wall time: 0.5 s over a 10 s run gives 0.05, printed as 5.0%. The
    // rounds below deduct the same rate.
    const double stillRate = (processSeconds(RUSAGE_SELF) - stillBefore) / wall;
    const nlohmann::json *still = summaryIn(stillLines);
    std::printf("  still screen while streaming: desktop CPU %.1f%% of a core, %.0f frames in %.1f s\n",
                100 * stillRate, still ? still->value("frames", 0.0) : 0.0, wall);

    surface.send("clock");
    // One recording serves all rounds and must stay alive through them, since each baseline
    // pipeline reads from its node.
    platform::gnome::MutterMonitorRecording baselineCast(bus, displays.monitors().front().connector, true, [] {});
    const auto node = baselineCast.waitForNode(std::chrono::seconds(10));
    if (!node) {
        std::printf("no screen cast node for the baseline\n");
        return 1;
    }
    std::vector<double> ourP50, ourP99, baseP50, baseP99;
    for (int round = 0; round < rounds; ++round) {
        const double before = processSeconds(RUSAGE_SELF);
        const auto start = std::chrono::steady_clock::now();
        const auto lines = runPeerQuietly({"--code", code, "--stream", "--read-clock", "--duration", QString::number(seconds)});
        const double oursWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const nlohmann::json *summary = summaryIn(lines);
        auto baseline = runGStreamer(*node, seconds);
        // A round counts only if both sides gave figures. Dropping it whole keeps the four lists
        // the same length and both means over the same rounds.
        if (!summary || !baseline)
            continue;
        ClockFigures ours = clockFigures(*summary);
        ours.encoderCpuSeconds = std::max(0.0, processSeconds(RUSAGE_SELF) - before - stillRate * oursWall);
        printClock("ours", ours);
        printClock("gst", *baseline);
        ourP50.push_back(ours.p50), ourP99.push_back(ours.p99), baseP50.push_back(baseline->p50),
            baseP99.push_back(baseline->p99);
    }
    const auto mean = [](const std::vector<double> &v) {
        double sum = 0;
        for (double x : v)
            sum += x;
        return v.empty() ? 0.0 : sum / double(v.size());
    };
    // This is a ratio of means, not a mean of ratios: ours at 20 and 60 against 40 and 80 gives 40
    // / 60, printed as 0.67. Below 1, ours is faster. The check also keeps empty lists from
    // dividing zero by zero.
    if (!ourP50.empty())
        std::printf("  ratios ours/gstreamer (mean of %zu rounds): p50 %.2f, p99 %.2f\n", ourP50.size(),
                    mean(ourP50) / mean(baseP50), mean(ourP99) / mean(baseP99));
    std::fflush(stdout);
    return 0;
}

} // namespace
} // namespace quorvel

int main(int argc, char **argv)
{
    int seconds = 10, rounds = 3;
    // The bound leaves room for a value after each option, so an option that comes last without
    // one is ignored and the default stays.
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--seconds")
            seconds = std::atoi(argv[++i]);
        else if (option == "--rounds")
            rounds = std::atoi(argv[++i]);
    }
    QCoreApplication app(argc, argv);
    return quorvel::run(seconds, rounds);
}
