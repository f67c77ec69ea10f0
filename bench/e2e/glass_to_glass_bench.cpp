// Glass to glass: the assembled desktop on its own Xorg-dummy server streams to tools/peer over
// QUIC on loopback.
//   Clock cases: a painter draws CLOCK_MONOTONIC as a block code at random moments, and the peer
//   reads it back from each decoded frame: the time from a pixel changing to the first decoded
//   frame that shows it. ffmpeg's x11grab -> libx264 on the same screen, decoded by the same
//   peer code, is the baseline, alternating with ours in the same run. Also CPU per encoded frame
//   and the desktop's CPU on a still screen while streaming.
//   Animation cases: 32 tiles per display change colour 30 times a second; a frame's age runs
//   from its capture time in the packet to the peer's decode, both on this machine's clock.
//   glass_to_glass_bench [--seconds N] [--only clock|animation] [--case TEXT]
//                        [--desktop-cores 2,3] [--peer-cores 4-7]
#include "../../tools/peer/clock_code.h"
#include "clock_runs.h"
#include "e2e/desktop_fixture.h"
#include "e2e/peer_process.h"
#include "platform/linux/x11/randr_display_directory.h"
#include "platform/x_test_client.h"
#include "runtime/monotonic_clock.h"
#include "support/event_loop.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>

#include <nlohmann/json.hpp>

#include <xcb/xcb.h>

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <thread>
namespace quorvel {
namespace {

using bench::ClockFigures;
using bench::clockFigures;
using bench::mean;
using bench::peerCpuSeconds;
using bench::printClock;
using bench::processSeconds;
using bench::runPeerQuietly;
using bench::summaryIn;

// Keeps 32 tiles per display changing colour 30 times a second, from a thread of its own with
// its own X connection and on a steady schedule (each repaint due a thirtieth of a second after
// the one before, however late that one was), so that the desktop's load does not slow it. A
// display that appears (an extension display) gets tiles of its own on the next repaint. The
// clock drawn over them sits at the top left of the screen, so only that display's unreadable
// frames count as corrupt.
class Animation {
public:
    explicit Animation(const std::string &display) : thread_([this, display] { run(display); }) {}
    ~Animation()
    {
        running_ = false;
        thread_.join();
    }
    double repaintsPerSecond() const
    {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        return seconds > 0 ? repaints_ / seconds : 0;
    }

private:
    void run(const std::string &display)
    {
        testing::XTestClient painter(display);
        platform::RandrDisplayDirectory displays(display);
        // Each display's tiles. The helper shifts every window when it adds a display, tiles
        // just made for the new display too, so each repaint puts the tiles back on their
        // display wherever it now is.
        std::map<std::uint32_t, std::vector<std::uint32_t>> byDisplay;
        std::uint32_t colour = 0x102030;
        const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(1.0 / 30));
        for (auto due = start_; running_; due += interval) {
            std::this_thread::sleep_until(due);
            for (const auto &d : displays.onlineDisplays()) {
                // By display, not by place: a left display shifts the main one (and its tiles) right.
                const auto &b = d.bounds;
                const int w = int(b.width) / 8, h = int(b.height) / 4;
                auto [entry, isNew] = byDisplay.try_emplace(d.id);
                for (int i = 0; i < 32; ++i) {
                    const int x = int(b.x) + (i % 8) * w, y = int(b.y) + (i / 8) * h;
                    if (isNew)
                        entry->second.push_back(painter.paint({x, y, w, h}, 0));
                    else
                        painter.move(entry->second[std::size_t(i)], x, y);
                }
            }
            for (const auto &[id, tiles] : byDisplay) {
                for (const std::uint32_t tile : tiles) {
                    colour = colour * 1103515245u + 12345u;
                    painter.recolour(tile, colour & 0xffffff);
                }
            }
            painter.sync();
            ++repaints_;
        }
    }

    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::atomic<bool> running_ = true;
    std::atomic<int> repaints_ = 0;
    std::thread thread_;
};

// Paints the clock code at random moments (30 to 70 ms apart, so that changes fall at every
// phase of a capture tick), from a thread with its own X connection. Each paint is one copy of
// a finished pixmap, so no grab sees half a code.
class ClockPainter {
public:
    explicit ClockPainter(const std::string &display) : connection_(xcb_connect(display.c_str(), nullptr))
    {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        window_ = xcb_generate_id(connection_);
        const std::uint32_t values[] = {screen->black_pixel, 1};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, clock_code::originX,
                          clock_code::originY, width, clock_code::blockSize, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(connection_, window_);
        pixmap_ = xcb_generate_id(connection_);
        xcb_create_pixmap(connection_, screen->root_depth, pixmap_, window_, width, clock_code::blockSize);
        for (auto [gc, pixel] : {std::pair{&black_, screen->black_pixel}, std::pair{&white_, screen->white_pixel}}) {
            *gc = xcb_generate_id(connection_);
            xcb_create_gc(connection_, *gc, pixmap_, XCB_GC_FOREGROUND, &pixel);
        }
        sync();
        thread_ = std::thread([this] { run(); });
    }
    ~ClockPainter()
    {
        running_ = false;
        thread_.join();
        xcb_disconnect(connection_);
    }

private:
    static constexpr int width = clock_code::blocks * clock_code::blockSize;

    void sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

    void run()
    {
        std::mt19937 random(42);
        std::uniform_int_distribution<int> gap(30, 70);
        while (running_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(gap(random)));
            std::vector<xcb_rectangle_t> ones, zeros;
            const auto nowMicroseconds = runtime::monotonicNanoseconds() / 1000;
            const std::uint64_t bits = clock_code::encode(nowMicroseconds);
            for (int i = 0; i < clock_code::blocks; ++i) {
                const xcb_rectangle_t block{std::int16_t(i * clock_code::blockSize), 0, clock_code::blockSize,
                                            clock_code::blockSize};
                (bits >> (clock_code::blocks - 1 - i) & 1 ? ones : zeros).push_back(block);
            }
            xcb_poly_fill_rectangle(connection_, pixmap_, white_, std::uint32_t(ones.size()), ones.data());
            xcb_poly_fill_rectangle(connection_, pixmap_, black_, std::uint32_t(zeros.size()), zeros.data());
            const std::uint32_t above = XCB_STACK_MODE_ABOVE; // over any tiles made since
            xcb_configure_window(connection_, window_, XCB_CONFIG_WINDOW_STACK_MODE, &above);
            xcb_copy_area(connection_, pixmap_, window_, white_, 0, 0, 0, 0, width, clock_code::blockSize);
            sync();
        }
    }

    xcb_connection_t *connection_;
    xcb_window_t window_ = 0;
    xcb_pixmap_t pixmap_ = 0;
    xcb_gcontext_t black_ = 0, white_ = 0;
    std::atomic<bool> running_ = true;
    std::thread thread_;
};

// Ours: the desktop's pipeline to the peer over QUIC. CPU counts this process (desktop and
// painter); the painter's share is taken off by the caller.
std::optional<ClockFigures> runOurs(testing::DesktopUnderTest &desktop, int seconds, double &selfSeconds)
{
    const double before = processSeconds(RUSAGE_SELF);
    const auto lines = runPeerQuietly({"--code", QString::fromStdString(desktop.service().pairingCode()), "--stream",
                                       "--read-clock", "--duration", QString::number(seconds)});
    selfSeconds = processSeconds(RUSAGE_SELF) - before;
    const nlohmann::json *summary = summaryIn(lines);
    if (!summary)
        return std::nullopt;
    return clockFigures(*summary);
}

// The baseline: ffmpeg grabs the same screen at 30 fps and encodes with libx264 as the issue
// sets it; FLV on a pipe carries each packet as it is written; the same peer code decodes it.
std::optional<ClockFigures> runFfmpeg(const std::string &display, int seconds, double &selfSeconds)
{
    const std::string command =
        "ffmpeg -nostdin -loglevel error -f x11grab -framerate 30 -video_size 1920x1080 -i " + display +
        ".0+0,0 -t " + std::to_string(seconds) +
        " -c:v libx264 -preset ultrafast -tune zerolatency -pix_fmt yuv420p -flush_packets 1 -f flv - | " +
        QUORVEL_PEER_PROGRAM + " --flv-stdin --read-clock";
    const double before = processSeconds(RUSAGE_SELF), childrenBefore = processSeconds(RUSAGE_CHILDREN);
    int status = -1;
    const auto lines = bench::runPeerPipeline(command, status);
    selfSeconds = processSeconds(RUSAGE_SELF) - before;
    const double children = processSeconds(RUSAGE_CHILDREN) - childrenBefore;
    const nlohmann::json *summary = summaryIn(lines);
    if (status != 0 || !summary) {
        std::printf("  ffmpeg: pipeline failed (status %d)\n", status);
        return std::nullopt;
    }
    ClockFigures figures = clockFigures(*summary);
    figures.encoderCpuSeconds = children - peerCpuSeconds(lines); // ffmpeg alone
    return figures;
}

void runClockCases(int seconds, int rounds)
{
    testing::DesktopUnderTest desktop;
    if (!desktop.publish()) {
        std::printf("clock: desktop not published: %s\n", desktop.service().status().c_str());
        return;
    }
    std::printf("glass to glass, 1920x1080, clock painted at random moments, %d s per run\n", seconds);
    // Still screen: streaming with nothing changing; the desktop's own CPU. What it costs per
    // second is also taken off the clock runs' CPU, leaving what the frames cost.
    const double stillBefore = processSeconds(RUSAGE_SELF);
    const auto wallStart = std::chrono::steady_clock::now();
    const auto stillLines = runPeerQuietly({"--code", QString::fromStdString(desktop.service().pairingCode()),
                                            "--stream", "--duration", QString::number(seconds)});
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const double stillRate = (processSeconds(RUSAGE_SELF) - stillBefore) / wall;
    const nlohmann::json *still = summaryIn(stillLines);
    std::printf("  still screen while streaming: desktop CPU %.1f%% of a core, %.0f frames in %.1f s\n",
                100 * stillRate, still ? still->value("frames", 0.0) : 0.0, wall);
    std::vector<double> ourP50, ourP99, ffP50, ffP99, ourCpu, ffCpu;
    {
        ClockPainter painter(desktop.display());
        for (int round = 0; round < rounds; ++round) {
            double oursSelf = 0, ffmpegSelf = 0;
            const auto start = std::chrono::steady_clock::now();
            auto ours = runOurs(desktop, seconds, oursSelf);
            const double oursWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            auto baseline = runFfmpeg(desktop.display(), seconds, ffmpegSelf);
            if (!ours || !baseline)
                continue;
            ours->encoderCpuSeconds = std::max(0.0, oursSelf - stillRate * oursWall);
            printClock("ours", *ours);
            printClock("ffmpeg", *baseline);
            ourP50.push_back(ours->p50), ourP99.push_back(ours->p99), ffP50.push_back(baseline->p50),
                ffP99.push_back(baseline->p99);
            ourCpu.push_back(ours->encoderCpuSeconds / std::max(1.0, ours->frames));
            ffCpu.push_back(baseline->encoderCpuSeconds / std::max(1.0, baseline->frames));
        }
    }
    if (!ourP50.empty())
        std::printf("  ratios ours/ffmpeg (mean of %zu rounds): p50 %.2f, p99 %.2f, CPU per frame %.2f\n",
                    ourP50.size(), mean(ourP50) / mean(ffP50), mean(ourP99) / mean(ffP99), mean(ourCpu) / mean(ffCpu));

    std::fflush(stdout);
}

struct Case {
    const char *name;
    QStringList arguments;
};

// Frame slots a display's capture let pass while its screen kept changing: a gap of n frame
// intervals between the capture times of two frames missed n - 1 of them. The first second
// (start-up) is left out.
int missedSlots(const std::vector<nlohmann::json> &frames, int source)
{
    constexpr double interval = 1000.0 / 30;
    std::vector<double> times;
    for (const auto &frame : frames)
        if (frame.value("source", -1) == source && frame.contains("captureMilliseconds"))
            times.push_back(frame["captureMilliseconds"].get<double>());
    int missed = 0;
    for (std::size_t i = 1; i < times.size(); ++i)
        if (times[i] - times.front() >= 1000)
            missed += std::max(0, int(std::lround((times[i] - times[i - 1]) / interval)) - 1);
    return missed;
}

// When a display's unreadable frames were captured, in seconds from its first frame: a frame
// made while the helper moves the layout shows the screen as it was for that moment.
std::string unreadableTimes(const std::vector<nlohmann::json> &frames, int source)
{
    std::string times;
    std::optional<double> first;
    for (const auto &frame : frames) {
        if (frame.value("source", -1) != source || !frame.contains("captureMilliseconds"))
            continue;
        const double at = frame["captureMilliseconds"].get<double>();
        first = first.value_or(at);
        if (frame.value("unreadable", false)) {
            char time[32];
            std::snprintf(time, sizeof time, "%s%.3f s", times.empty() ? "" : ", ", (at - *first) / 1000);
            times += time;
        }
    }
    return times;
}

std::vector<int> peerCores;

void run(const Case &c, int seconds)
{
    testing::DesktopUnderTest desktop;
    if (!desktop.publish()) {
        std::printf("%-34s desktop not published: %s\n", c.name, desktop.service().status().c_str());
        return;
    }
    Animation animation(desktop.display());
    ClockPainter clock(desktop.display()); // its unreadable frames count the corrupt pictures
    QStringList arguments{"--code", QString::fromStdString(desktop.service().pairingCode()), "--stream", "--latency",
                          "--read-clock", "--duration", QString::number(seconds)};
    const testing::PeerRun peer = testing::runPeer(arguments + c.arguments, std::chrono::seconds(seconds + 60), peerCores);
    std::printf("%-34s %.1f repaints a second\n", c.name, animation.repaintsPerSecond());
    const auto frames = peer.frames();
    if (!peer.finished || peer.exitCode != 0) {
        std::printf("%-34s peer failed: %s\n", c.name, peer.errors.c_str());
        return;
    }
    for (const auto &summary : peer.summaries()) {
        const bool showsClock = summary.value("glassSamples", 0.0) > 0;
        const auto number = [&](const char *key) {
            return std::string(key) == "unreadableFrames" && !showsClock ? 0.0 : summary.value(key, 0.0);
        };
        std::printf("%-34s source %.0f  frames %5.0f  fps %5.1f  missed slots %3d  dropped %4.0f  corrupt %3.0f  "
                    "%5.0f kbit/s  age p50 %6.1f  p99 %6.1f  max %6.1f ms  glass p50 %6.1f  p99 %6.1f ms\n",
                    c.name, number("source"), number("frames"), number("fps"), missedSlots(frames, int(number("source"))),
                    number("dropped"), number("unreadableFrames"), number("kilobitsPerSecond"),
                    number("p50Milliseconds"), number("p99Milliseconds"), number("maxMilliseconds"),
                    number("glassP50Milliseconds"), number("glassP99Milliseconds"));
        if (number("unreadableFrames") > 0)
            std::printf("%-34s source %.0f  unreadable frames captured at %s\n", c.name, number("source"),
                        unreadableTimes(frames, int(number("source"))).c_str());
    }
    std::fflush(stdout);
}

} // namespace
} // namespace quorvel

// "2,3" or "4-7".
std::vector<int> coreList(const std::string &text)
{
    std::vector<int> cores;
    int first = -1, last = -1;
    if (std::sscanf(text.c_str(), "%d-%d", &first, &last) == 2) {
        for (int core = first; core <= last; ++core)
            cores.push_back(core);
        return cores;
    }
    for (std::size_t at = 0; at < text.size();) {
        cores.push_back(std::atoi(text.c_str() + at));
        const auto comma = text.find(',', at);
        at = comma == std::string::npos ? text.size() : comma + 1;
    }
    return cores;
}

int main(int argc, char **argv)
{
    int seconds = 15;
    std::string only, match;
    std::vector<int> desktopCores;
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--seconds")
            seconds = std::atoi(argv[++i]);
        else if (option == "--only")
            only = argv[++i];
        else if (option == "--case")
            match = argv[++i];
        else if (option == "--desktop-cores")
            desktopCores = coreList(argv[++i]);
        else if (option == "--peer-cores")
            quorvel::peerCores = coreList(argv[++i]);
    }
    // Before any thread or child starts, so that the X server, the window manager, the helper
    // and every thread of the desktop inherit it; the peer (the headset) runs apart.
    if (!desktopCores.empty()) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (const int core : desktopCores)
            CPU_SET(core, &set);
        sched_setaffinity(0, sizeof set, &set);
    }
    QCoreApplication app(argc, argv);
    if (only != "animation")
        quorvel::runClockCases(seconds, 3);
    if (only == "clock")
        return 0;
    const std::vector<quorvel::Case> cases{
        {"1080p main, loopback", {}},
        {"1080p main + 2 extensions", {"--extension", "left", "--extension", "right"}},
        {"main, 20 ms + 1% loss", {"--link-delay", "20", "--link-loss", "0.01"}},
        {"main, 3 Mbit/s bottleneck", {"--link-rate", "3000"}},
        {"main + 2 ext, 6 Mbit/s bottleneck", {"--extension", "left", "--extension", "right", "--link-rate", "6000"}},
    };
    for (const auto &c : cases)
        if (std::string(c.name).find(match) != std::string::npos)
            quorvel::run(c, seconds);
    return 0;
}
