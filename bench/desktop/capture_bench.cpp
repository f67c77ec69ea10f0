// Capture and encoding figures on a private Xorg-dummy server:
//   per-frame time from the grab to the packet handed on (p50, p99) at 1080p and 1440p, and
//   where it goes: the grab, the conversion and x264, the packet;
//   the same at 1080p for each slice-thread count from 1 to 4;
//   the same at 1080p with libx264's own average-rate control (through libavcodec, as ffmpeg
//   runs it) against ours over a constant quantiser, in alternating rounds, with the bit rate
//   each came to;
//   frames per second, CPU per stream and missed frame slots with one, two and three streams.
// The screen shows 32 tiles per display that all change colour 30 times a second, on a steady
// schedule.
//   capture_bench [--seconds N]
#include "desktop/capture_size.h"
#include "desktop/h264_video_encoder.h"
#include "libavcodec_x264_encoder.h"
#include "platform/linux/video_encoder_factory.h"
#include "platform/linux/x11/x11_screen_capture.h"
#include "platform/x_test_client.h"
#include "runtime/monotonic_clock.h"
#include "support/event_loop.h"
#include "support/x_server.h"

#include <QCoreApplication>

#include <libyuv/convert_from_argb.h>

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

using namespace quorvel;
using namespace std::chrono_literals;

namespace {

// About 33.33 ms, the pace at which animate() repaints. missedSlots() divides gaps by it, so the
// two have to change together.
constexpr double frameIntervalMs = 1000.0 / 30;

// Must read the same clock as the capture's grabTimeNanoseconds, because stagesOf() subtracts one
// from the other.
std::int64_t now() { return std::int64_t(runtime::monotonicNanoseconds()); }
double ms(std::int64_t nanoseconds) { return double(nanoseconds) / 1e6; }

// One frame's way through the pipeline, on the capture thread's clock readings.
struct FrameTimes {
    // Filled in this order as the frame moves on: the grab time comes with the frame, handled is
    // when the stream's callback begins, the next two come from TimedEncoder, and handedOn from
    // the packet sink in capture().
    std::int64_t grabbed = 0, handled = 0, encodeStarted = 0, encoded = 0, handedOn = 0;
    std::size_t bytes = 0; // of the frame's packet
};

// The callbacks hold plain pointers and references to this object, so it must stay at one address
// and outlive the streams and encoders. The mutex guards frames and grabs while a stream runs; the
// figures are read without it once the streams have stopped.
struct StreamFigures {
    std::mutex mutex;
    std::vector<FrameTimes> frames; // each frame handed on as a packet
    std::vector<std::int64_t> grabs; // every frame the stream handed out
    FrameTimes current;              // the frame in hand; capture thread only
    std::vector<std::uint8_t> sample; // one grabbed 1920x1080 picture, for the conversion alone
};

// The platform encoder, timed: from the call to the picture it hands out (conversion and x264).
class TimedEncoder final : public platform::VideoEncoder {
public:
    TimedEncoder(std::unique_ptr<platform::VideoEncoder> inner, StreamFigures &figures)
        : inner_(std::move(inner)), figures_(figures)
    {
    }
    const std::vector<std::uint8_t> &parameterSets() const override { return inner_->parameterSets(); }
    std::string name() const override { return inner_->name(); }
    void setAverageBitRate(std::int64_t bitsPerSecond) override { inner_->setAverageBitRate(bitsPerSecond); }
    // Stamps the shared current frame on both sides of the inner encoder. The stamp for encoded
    // has to come before output(), because that call leads on to the packet sink, which stamps
    // handedOn and stores the whole record.
    int encode(const platform::CapturedFrame &frame, bool keyFrame, const Output &output) override
    {
        figures_.current.encodeStarted = now();
        return inner_->encode(frame, keyFrame, [&](const platform::EncodedPicture &picture) {
            figures_.current.encoded = now();
            output(picture);
        });
    }

private:
    std::unique_ptr<platform::VideoEncoder> inner_;
    StreamFigures &figures_;
};

// Whose rate control picks the frames' quantisers.
enum class RateControl { ours, libx264s };

class TimedEncoderFactory final : public platform::VideoEncoderFactory {
public:
    // Hardware::never keeps our side on the software encoder, so that the comparison with
    // libx264's own rate control is between two ways of running x264 and not between x264 and a
    // graphics chip.
    TimedEncoderFactory(int sliceThreads, RateControl rateControl, StreamFigures &figures) : figures_(figures)
    {
        if (rateControl == RateControl::libx264s)
            inner_ = std::make_unique<bench::LibavcodecX264Factory>(sliceThreads);
        else
            inner_ = std::make_unique<platform::LinuxVideoEncoderFactory>(
                platform::LinuxVideoEncoderFactory::Hardware::never, sliceThreads);
    }
    std::unique_ptr<platform::VideoEncoder> makeEncoder(const platform::VideoEncoderSettings &settings) override
    {
        // Wraps each encoder that is made, so one made later in the same stream is timed as well
        // and writes to the same figures.
        return std::make_unique<TimedEncoder>(inner_->makeEncoder(settings), figures_);
    }

private:
    std::unique_ptr<platform::VideoEncoderFactory> inner_;
    StreamFigures &figures_;
};

// User and system time of all threads of this process together. It therefore includes the painting
// and the benchmark's own work, but not the time of other processes.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Rounds the index down, so of three values the p50 is the one at index 1, the median. The
// summaries over three rounds depend on that.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

// Repaints the tiles of every display with new colours 30 times a second, each repaint due a
// thirtieth of a second after the one before, however late that one was.
int animate(testing::XTestClient &painter, const std::vector<testing::PixelRect> &displays,
            std::chrono::seconds duration)
{
    std::vector<std::uint32_t> tiles;
    for (const auto &display : displays) {
        // Eight columns by four rows: on 1920x1080 each tile is 240x270, and tile 10 sits in
        // column 2 of row 1. A size that does not divide evenly leaves a strip at the right or
        // bottom edge unpainted.
        const int w = display.width / 8, h = display.height / 4;
        for (int i = 0; i < 32; ++i)
            tiles.push_back(painter.paint({display.x + (i % 8) * w, display.y + (i / 8) * h, w, h}, 0));
    }
    std::uint32_t colour = 0x102030;
    const auto start = std::chrono::steady_clock::now();
    const auto tick = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(1.0 / 30));
    int ticks = 0;
    // due advances by a fixed step and not from the current time. After a late repaint sleep_until
    // returns at once, so the painter catches up instead of drifting, and the number of repaints
    // stays near 30 for each second of the duration.
    for (auto due = start; due < start + duration; due += tick, ++ticks) {
        std::this_thread::sleep_until(due);
        for (const std::uint32_t t : tiles) {
            // Each colour is worked out from the one before, with unsigned wraparound, and runs on
            // from tile to tile and from tick to tick. The mask keeps the low 24 bits for the
            // pixel.
            colour = colour * 1103515245u + 12345u;
            painter.recolour(t, colour & 0xffffff);
        }
        painter.sync();
        testing::drainEvents(1);
    }
    return ticks;
}

// The figures are held by pointer because a StreamFigures contains a mutex and cannot be moved,
// while the callbacks need its address to stay the same when the vector grows or the Run is
// returned.
struct Run {
    std::vector<std::unique_ptr<StreamFigures>> figures;
    double wallSeconds = 0, cpu = 0;
    int paints = 0;
};

// outputs and rects go in pairs by index. The order of the local vectors matters: they are
// destroyed in reverse, so the streams go before the encoders they call, and the encoders before
// the factories they refer to.
Run capture(platform::X11ScreenCaptureSystem &system, testing::XTestClient &painter,
            const std::vector<std::uint32_t> &outputs, const std::vector<testing::PixelRect> &rects,
            std::chrono::seconds duration, int sliceThreads = 0, RateControl rateControl = RateControl::ours)
{
    Run run;
    std::vector<std::unique_ptr<TimedEncoderFactory>> factories;
    std::vector<std::shared_ptr<desktop::H264VideoEncoder>> pipeline;
    std::vector<std::unique_ptr<platform::ScreenCaptureStream>> streams;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        run.figures.push_back(std::make_unique<StreamFigures>());
        StreamFigures *figures = run.figures.back().get();
        factories.push_back(std::make_unique<TimedEncoderFactory>(sliceThreads, rateControl, *figures));
        const auto size = desktop::mainDisplayCaptureSize(rects[i].width, rects[i].height);
        auto encoder = std::make_shared<desktop::H264VideoEncoder>(
            *factories.back(), size.width, size.height, transport::RemoteVideoSource::mainDisplay,
            [figures](transport::RemoteVideoPacket packet) {
                // Other kinds of packet also come through this sink. Counting them would add
                // frames that were never grabbed and distort the stage times.
                if (packet.kind != transport::RemoteVideoPacket::Kind::h264Frame)
                    return;
                // Serialising comes before the handedOn stamp, so its cost belongs to the packet
                // stage and to the total.
                const auto bytes = packet.encoded(); // what the sink hands on
                figures->current.handedOn = now();
                figures->current.bytes = bytes.size();
                std::lock_guard lock(figures->mutex);
                if (!bytes.empty())
                    figures->frames.push_back(figures->current);
            });
        pipeline.push_back(encoder);
        platform::ScreenCaptureConfiguration configuration;
        configuration.displayId = outputs[i];
        streams.push_back(system.makeStream(
            configuration,
            [encoder, figures](const platform::CapturedFrame &frame) {
                // Starts a new record, which also sets the later stamps to zero, so that nothing
                // is left over from the previous frame.
                figures->current = {frame.grabTimeNanoseconds, now()};
                {
                    std::lock_guard lock(figures->mutex);
                    // Recorded for each frame the stream delivers, whether or not a packet comes
                    // of it. frames holds only those that became a packet, so the two counts can
                    // differ.
                    figures->grabs.push_back(frame.grabTimeNanoseconds);
                }
                encoder->encode(frame);
                // Copied once per stream and only after the frame has been encoded, so the copy is
                // not in that frame's stage times.
                if (figures->sample.empty() && frame.width == 1920 && frame.height == 1080)
                    figures->sample.assign(frame.pixels, frame.pixels + std::size_t(frame.stride) * frame.height);
            },
            [](const platform::CaptureError &error) { std::fprintf(stderr, "stream stopped: %s\n", error.what()); }));
    }
    // Start-up is completed before the CPU and wall clocks are read, and stopping comes after they
    // are read again, so neither is in those two figures.
    for (auto &stream : streams)
        testing::runTask(stream->startCapture());
    const double cpuStart = cpuSeconds();
    const auto wallStart = std::chrono::steady_clock::now();
    run.paints = animate(painter, rects, duration);
    run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    run.cpu = cpuSeconds() - cpuStart;
    for (auto &stream : streams)
        testing::runTask(stream->stopCapture());
    return run;
}

struct Stages {
    std::vector<double> total, grab, encode, packet;
};

// The three stages need not add up to the total: the time between handled and encodeStarted is in
// the total but in none of them. Medians of stages would not add up exactly in any case.
Stages stagesOf(const StreamFigures &figures)
{
    Stages s;
    for (const FrameTimes &f : figures.frames) {
        s.total.push_back(ms(f.handedOn - f.grabbed));
        s.grab.push_back(ms(f.handled - f.grabbed));
        s.encode.push_back(ms(f.encoded - f.encodeStarted));
        s.packet.push_back(ms(f.handedOn - f.encoded));
    }
    return s;
}

// Frame slots that passed without a grab while the screen kept changing: a gap of n frame
// intervals between two grabs missed n - 1 of them. The first second (start-up) is left out.
int missedSlots(const StreamFigures &figures)
{
    int missed = 0;
    for (std::size_t i = 1; i < figures.grabs.size(); ++i) {
        if (figures.grabs[i] - figures.grabs.front() < 1'000'000'000)
            continue;
        // Rounding absorbs jitter: a gap of 40 ms is 1.2 intervals, rounds to 1 and misses
        // nothing, while 100 ms rounds to 3 and misses 2. A gap under half an interval rounds to
        // 0, and the max keeps it from taking one off the count.
        missed += std::max(0, int(std::lround(ms(figures.grabs[i] - figures.grabs[i - 1]) / frameIntervalMs)) - 1);
    }
    return missed;
}

// libyuv's BGR0 to NV12 alone, on a grabbed 1080p picture: the conversion's share of the encode.
double conversionMilliseconds(const std::vector<std::uint8_t> &picture)
{
    // No sample exists if no 1920x1080 frame was delivered; the printed figure is then 0.
    if (picture.empty())
        return 0;
    constexpr int width = 1920, height = 1080;
    // NV12 has one luma byte per pixel and a chroma plane half that size with U and V interleaved.
    // That makes 2,073,600 and 1,036,800 bytes, and a chroma row is as long as a luma row.
    std::vector<std::uint8_t> luma(std::size_t(width) * height), chroma(std::size_t(width) * height / 2);
    std::vector<double> times;
    for (int i = 0; i < 200; ++i) {
        const auto start = now();
        // The rows of the picture are taken to be 1920 * 4 = 7680 bytes apart, without padding.
        libyuv::ARGBToNV12(picture.data(), width * 4, luma.data(), width, chroma.data(), width, width, height);
        times.push_back(ms(now() - start));
    }
    return percentile(times, 0.5);
}

// Returns the p50.
double printStages(const char *name, const Run &run)
{
    // Reads the first stream only, so it is meant for runs with one stream. The frame rate here
    // counts packets handed on, not grabs.
    const Stages s = stagesOf(*run.figures[0]);
    std::size_t bytes = 0;
    for (const FrameTimes &f : run.figures[0]->frames)
        bytes += f.bytes;
    // The CPU time is that of the whole process shared out over the frames, and the max avoids
    // dividing by zero when there were none. 8e-6 turns bytes into megabits: 12,500,000 bytes over
    // 10 s come to 10 Mbit/s.
    std::printf("  %-20s p50 %5.2f ms  p99 %6.2f ms  (grab %.2f, convert+x264 %.2f, packet %.2f)  %.1f fps  "
                "CPU %.1f ms per frame  %.1f Mbit/s\n",
                name, percentile(s.total, 0.5), percentile(s.total, 0.99), percentile(s.grab, 0.5),
                percentile(s.encode, 0.5), percentile(s.packet, 0.5), double(s.total.size()) / run.wallSeconds,
                1000 * run.cpu / std::max<std::size_t>(1, s.total.size()), 8e-6 * double(bytes) / run.wallSeconds);
    std::fflush(stdout);
    return percentile(s.total, 0.5);
}

// How busy the cores this process may use are with other work, over one second before the runs.
void printOtherLoad(const cpu_set_t &allowed)
{
    // Reads the counters of /proc/stat, which only ever add up since boot, so one reading says
    // little and the caller takes the difference of two. If the file cannot be opened the map
    // stays empty and no core is printed.
    const auto read = [] {
        std::map<int, std::pair<long long, long long>> busyAndTotal;
        std::FILE *stat = std::fopen("/proc/stat", "r");
        char line[512];
        while (stat && std::fgets(line, sizeof line, stat)) {
            int cpu = 0;
            long long v[8] = {};
            if (std::sscanf(line, "cpu%d %lld %lld %lld %lld %lld %lld %lld %lld", &cpu, &v[0], &v[1], &v[2], &v[3],
                            &v[4], &v[5], &v[6], &v[7])
                != 9)
                continue;
            long long total = 0;
            for (long long x : v)
                total += x;
            // The fourth and fifth counters are the idle time and the wait for input and output;
            // all the rest counts as busy.
            busyAndTotal[cpu] = {total - v[3] - v[4], total};
        }
        if (stat)
            std::fclose(stat);
        return busyAndTotal;
    };
    const auto before = read();
    std::this_thread::sleep_for(1s);
    const auto after = read();
    std::printf("busy with other work over 1 s before the runs:");
    for (const auto &[cpu, sample] : after) {
        // Cores outside the affinity mask cannot slow this process down, and a core that is
        // missing from the first reading has nothing to be compared with.
        if (!CPU_ISSET(cpu, &allowed) || !before.contains(cpu))
            continue;
        const auto &[busy0, total0] = before.at(cpu);
        // If the busy counter rose by 25 while the total rose by 100, this prints 25%. The max
        // avoids a division by zero when the counters did not move.
        std::printf(" core %d %.0f%%", cpu, 100.0 * double(sample.first - busy0) / double(std::max(1LL, sample.second - total0)));
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    auto duration = 10s;
    // The flag takes the argument after it, and the loop bound makes sure there is one; other
    // arguments are passed over.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--seconds")
            duration = std::chrono::seconds(std::atoi(argv[++i]));
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    std::printf("cores allowed: %d of %u\n", CPU_COUNT(&allowed), std::thread::hardware_concurrency());
    // Has to run before the first server and capture are started, or their work would be counted
    // as that of others.
    printOtherLoad(allowed);
    std::vector<std::uint8_t> sample;
    {
        std::printf("\nper-frame time, grab to packet handed on (one stream, %llds)\n", (long long)duration.count());
        for (const auto &[width, height] : {std::pair{1920, 1080}, std::pair{2560, 1440}}) {
            // A new server for each size, so nothing carries over from the run before. It is
            // declared first and so destroyed last, after the client and the capture system that
            // were given its display.
            testing::XorgDummyServer server;
            testing::XTestClient painter(server.display());
            painter.enableOutput("DUMMY0", width, height, 0, 0);
            platform::X11ScreenCaptureSystem system(server.display());
            Run run = capture(system, painter, {painter.output("DUMMY0")}, {{0, 0, width, height}}, duration);
            const auto size = desktop::mainDisplayCaptureSize(width, height);
            const std::string name = std::to_string(width) + "x" + std::to_string(height) + " -> "
                                     + std::to_string(size.width) + "x" + std::to_string(size.height);
            printStages(name.c_str(), run);
            // Filled by the 1920x1080 run, which comes first. The copy outlives that run's figures
            // and server, so the conversion can be timed once no capture is running.
            if (sample.empty())
                sample = run.figures[0]->sample;
        }
        std::printf("  libyuv BGR0 -> NV12 alone, 1920x1080: p50 %.2f ms\n", conversionMilliseconds(sample));
    }
    {
        // Rounds alternate the counts, so that a change in the machine's load falls on all of them.
        constexpr int rounds = 3;
        std::printf("\nslice threads, 1920x1080 (one stream, %llds, %d rounds)\n", (long long)duration.count(), rounds);
        std::map<int, std::vector<double>> p50s;
        for (int round = 0; round < rounds; ++round) {
            for (int threads = 1; threads <= 4; ++threads) {
                testing::XorgDummyServer server;
                testing::XTestClient painter(server.display());
                platform::X11ScreenCaptureSystem system(server.display());
                // Unlike the run above, this one does not call enableOutput: it takes DUMMY0 to be
                // 1920x1080 at the origin from the start.
                Run run = capture(system, painter, {painter.output("DUMMY0")}, {{0, 0, 1920, 1080}}, duration, threads);
                p50s[threads].push_back(printStages((std::to_string(threads) + " thread(s)").c_str(), run));
            }
        }
        std::printf("  median p50 over the rounds:");
        for (const auto &[threads, values] : p50s)
            std::printf(" %d thread(s) %.2f ms;", threads, percentile(values, 0.5));
        std::printf("\n");
    }
    {
        // Rounds alternate the two, so that a change in the machine's load falls on both.
        constexpr int rounds = 3;
        // One allowed core gives 2 threads, two or more give 4. Both rate controls get the same
        // number, so they differ only in who picks the quantisers.
        const int threads = std::clamp(2 * CPU_COUNT(&allowed), 1, 4); // as the product picks
        std::printf("\nrate control, 1920x1080, %d slice thread(s) (one stream, %llds, %d rounds)\n", threads,
                    (long long)duration.count(), rounds);
        const std::pair<const char *, RateControl> controls[] = {{"ours", RateControl::ours},
                                                                {"libx264's own", RateControl::libx264s}};
        std::map<RateControl, std::vector<double>> p50s;
        for (int round = 0; round < rounds; ++round) {
            for (const auto &[name, control] : controls) {
                testing::XorgDummyServer server;
                testing::XTestClient painter(server.display());
                platform::X11ScreenCaptureSystem system(server.display());
                Run run = capture(system, painter, {painter.output("DUMMY0")}, {{0, 0, 1920, 1080}}, duration, threads,
                                  control);
                // Kept by control and not by round, so that the medians below are each taken over
                // all the rounds of one control.
                p50s[control].push_back(printStages(name, run));
            }
        }
        const double ours = percentile(p50s[RateControl::ours], 0.5);
        const double theirs = percentile(p50s[RateControl::libx264s], 0.5);
        // A ratio below 1 means that our rate control had the shorter time per frame.
        std::printf("  median p50 over the rounds: ours %.2f ms, libx264's own %.2f ms, ratio %.2f\n", ours, theirs,
                    ours / theirs);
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
            // The displays stand side by side, at x = 0, 1920 and 3840, and each rectangle must
            // match where its output was placed, because the tiles are painted by these
            // coordinates.
            outputs.push_back(painter.output(name));
            rects.push_back({1920 * i, 0, 1920, 1080});
        }
        platform::X11ScreenCaptureSystem system(server.display());
        Run run = capture(system, painter, outputs, rects, duration);
        // The repaint rate is printed beside the frame rates so that a low one can be traced: well
        // below 30, the painter itself fell behind, and the streams had fewer changes to grab.
        std::printf("  %d stream(s), %.1f repaints a second: fps", count, run.paints / run.wallSeconds);
        std::vector<double> all;
        int missed = 0;
        for (auto &f : run.figures) {
            // Counts grabs here, not packets as printStages() does, to show what the capture
            // delivered to each stream.
            std::printf(" %.1f", double(f->grabs.size()) / run.wallSeconds);
            const Stages s = stagesOf(*f);
            // The times of all streams are pooled, so the p50 and p99 below are over every frame
            // of the run and not averages of each stream's own.
            all.insert(all.end(), s.total.begin(), s.total.end());
            missed += missedSlots(*f);
        }
        // The process's CPU time divided evenly among the streams, with the painting included: 3 s
        // of CPU over 10 s with two streams prints as 15% of a core.
        std::printf("; missed frame slots %d; CPU per stream %.0f%% of a core; p50 %.2f ms, p99 %.2f ms\n", missed,
                    100 * run.cpu / run.wallSeconds / count, percentile(all, 0.5), percentile(all, 0.99));
    }
    return 0;
}
