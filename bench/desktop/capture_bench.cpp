// Capture and encoding figures on a private Xorg-dummy server:
//   per-frame time from the grab to the packet handed on (p50, p99) at 1080p and 1440p;
//   frames per second and CPU per stream with one, two and three streams at once.
// The screen shows 32 tiles that all change colour every frame.
#include "desktop/capture_size.h"
#include "desktop/h264_video_encoder.h"
#include "platform/linux/libav_video_encoder.h"
#include "platform/linux/x11_screen_capture.h"
#include "platform/x_test_client.h"
#include "runtime/monotonic_clock.h"
#include "support/event_loop.h"
#include "support/x_server.h"

#include <QCoreApplication>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <thread>

using namespace quorvel;
using namespace std::chrono_literals;

namespace {

struct StreamFigures {
    std::mutex mutex;
    std::vector<double> latenciesMs;
    int frames = 0;
};

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

// Repaints the tiles of every display with new colours, about 30 times a second.
void animate(testing::XTestClient &painter, const std::vector<testing::PixelRect> &displays,
             std::chrono::seconds duration)
{
    std::vector<std::uint32_t> tiles;
    for (const auto &display : displays) {
        const int w = display.width / 8, h = display.height / 4;
        for (int i = 0; i < 32; ++i)
            tiles.push_back(painter.paint({display.x + (i % 8) * w, display.y + (i / 8) * h, w, h}, 0));
    }
    std::uint32_t colour = 0x102030;
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        for (const std::uint32_t tile : tiles) {
            colour = colour * 1103515245u + 12345u;
            painter.recolour(tile, colour & 0xffffff);
        }
        painter.sync();
        testing::drainEvents(1);
        std::this_thread::sleep_for(33ms);
    }
}

struct Run {
    std::vector<std::unique_ptr<StreamFigures>> figures;
    double wallSeconds = 0, cpu = 0;
};

Run capture(platform::X11ScreenCaptureSystem &system, testing::XTestClient &painter,
            const std::vector<std::uint32_t> &outputs, const std::vector<testing::PixelRect> &rects,
            std::chrono::seconds duration)
{
    platform::LibavVideoEncoderFactory encoders;
    Run run;
    std::vector<std::shared_ptr<desktop::H264VideoEncoder>> pipeline;
    std::vector<std::unique_ptr<platform::ScreenCaptureStream>> streams;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        run.figures.push_back(std::make_unique<StreamFigures>());
        StreamFigures *figures = run.figures.back().get();
        const auto size = desktop::mainDisplayCaptureSize(rects[i].width, rects[i].height);
        // The encode runs inside the frame handler, so the grab time of the frame in hand is
        // what the sink measures against.
        auto grabbedAt = std::make_shared<std::int64_t>(0);
        auto encoder = std::make_shared<desktop::H264VideoEncoder>(
            encoders, size.width, size.height, transport::RemoteVideoSource::mainDisplay,
            [figures, grabbedAt](transport::RemoteVideoPacket packet) {
                if (packet.kind != transport::RemoteVideoPacket::Kind::h264Frame)
                    return;
                const auto bytes = packet.encoded(); // what the sink hands on
                std::lock_guard lock(figures->mutex);
                figures->latenciesMs.push_back(double(std::int64_t(runtime::monotonicNanoseconds()) - *grabbedAt) / 1e6);
                figures->frames += bytes.empty() ? 0 : 1;
            });
        pipeline.push_back(encoder);
        platform::ScreenCaptureConfiguration configuration;
        configuration.displayId = outputs[i];
        streams.push_back(system.makeStream(
            configuration,
            [encoder, grabbedAt](const platform::CapturedFrame &frame) {
                *grabbedAt = frame.grabTimeNanoseconds;
                encoder->encode(frame);
            },
            [](const platform::CaptureError &error) { std::fprintf(stderr, "stream stopped: %s\n", error.what()); }));
    }
    for (auto &stream : streams)
        testing::runTask(stream->startCapture());
    const double cpuStart = cpuSeconds();
    const auto wallStart = std::chrono::steady_clock::now();
    animate(painter, rects, duration);
    run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    run.cpu = cpuSeconds() - cpuStart;
    for (auto &stream : streams)
        testing::runTask(stream->stopCapture());
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const auto duration = 10s;
    std::printf("cores available: %u\n", std::thread::hardware_concurrency());
    {
        std::printf("\nper-frame time, grab to packet handed on (one stream, %llds)\n", (long long)duration.count());
        for (const auto &[width, height] : {std::pair{1920, 1080}, std::pair{2560, 1440}}) {
            testing::XorgDummyServer server;
            testing::XTestClient painter(server.display());
            painter.enableOutput("DUMMY0", width, height, 0, 0);
            platform::X11ScreenCaptureSystem system(server.display());
            Run run = capture(system, painter, {painter.output("DUMMY0")}, {{0, 0, width, height}}, duration);
            auto &f = *run.figures[0];
            const auto size = desktop::mainDisplayCaptureSize(width, height);
            std::printf("  %dx%d -> %dx%d: p50 %.2f ms, p99 %.2f ms, %.1f fps, CPU %.0f%% of a core\n", width, height,
                        size.width, size.height, percentile(f.latenciesMs, 0.5), percentile(f.latenciesMs, 0.99),
                        f.frames / run.wallSeconds, 100 * run.cpu / run.wallSeconds);
        }
    }
    std::printf("\nstreams at once (1920x1080 each, %llds)\n", (long long)duration.count());
    for (int count = 1; count <= 3; ++count) {
        testing::XorgDummyServer server;
        testing::XTestClient painter(server.display());
        std::vector<std::uint32_t> outputs;
        std::vector<testing::PixelRect> rects;
        for (int i = 0; i < count; ++i) {
            const std::string name = "DUMMY" + std::to_string(i);
            if (i > 0)
                painter.enableOutput(name, 1920, 1080, 1920 * i, 0);
            outputs.push_back(painter.output(name));
            rects.push_back({1920 * i, 0, 1920, 1080});
        }
        platform::X11ScreenCaptureSystem system(server.display());
        Run run = capture(system, painter, outputs, rects, duration);
        std::printf("  %d stream(s): fps", count);
        std::vector<double> all;
        for (auto &f : run.figures) {
            std::printf(" %.1f", f->frames / run.wallSeconds);
            all.insert(all.end(), f->latenciesMs.begin(), f->latenciesMs.end());
        }
        std::printf("; CPU per stream %.0f%% of a core; p50 %.2f ms, p99 %.2f ms\n",
                    100 * run.cpu / run.wallSeconds / count, percentile(all, 0.5), percentile(all, 0.99));
    }
    return 0;
}
