// Pushes video packets into the controller faster than a throttled endpoint sends them, and
// reports how many went out, how many were dropped, and how old each packet was when its send
// completed. With newest-wins queueing a frame's age stays under one frame interval plus one
// send, however long the run. Parameter sets are never replaced (they are rare and needed), so
// theirs is bounded by the send in flight plus their own: two sends. Ages are taken while frames
// keep coming; the last packets of a run have no newer ones to replace them.

#include "transport/peer_messaging_controller.h"

#include "runtime/clock.h"
#include "runtime/task.h"
#include "support/scripted_messaging_manager.h"
#include "support/virtual_clock.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using quorvel::runtime::Clock;
using quorvel::transport::Bytes;

namespace {

struct BenchMessage {
    bool operator==(const BenchMessage &) const = default;
};

constexpr Clock::Duration frameInterval = std::chrono::nanoseconds(1s) / 120;
// Not a multiple of the frame interval, so the send and frame phases drift over the run.
constexpr Clock::Duration sendDuration = 27ms;
constexpr int framesPerKeyFrame = 60;
constexpr std::size_t payloadSize = 1200;
constexpr std::size_t kindOffset = 3;
constexpr std::size_t captureTimeOffset = 13;
constexpr std::uint8_t configurationKind = 1;
constexpr std::uint8_t frameKind = 2;

std::int64_t nanosecondsNow(Clock &clock)
{
    return clock.now().time_since_epoch().count();
}

// A version-2 video packet stamped with the moment it was queued.
Bytes stampedPacket(std::uint8_t kind, std::uint8_t source, std::uint64_t sequence, std::uint64_t queuedAt)
{
    Bytes packet{'Q', 'X', 2, kind, source};
    for (std::uint64_t value : {sequence, queuedAt})
        for (int shift = 56; shift >= 0; shift -= 8)
            packet.push_back(static_cast<std::uint8_t>(value >> shift));
    packet.resize(packet.size() + payloadSize, 0x5a);
    return packet;
}

std::uint64_t queuedAt(const Bytes &packet)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i)
        value = (value << 8) | packet[captureTimeOffset + i];
    return value;
}

double milliseconds(Clock::Duration duration)
{
    return double(duration.count()) / 1e6;
}

// Ages of one kind of packet, in milliseconds, reported against their bound.
struct Ages {
    std::vector<double> ms;

    void report(benchmark::State &state, const std::string &kind, double boundMs)
    {
        std::sort(ms.begin(), ms.end());
        const auto at = [&](double fraction) {
            return ms.empty() ? 0 : ms[std::min(ms.size() - 1, std::size_t(fraction * double(ms.size())))];
        };
        state.counters[kind + "_age_p50_ms"] = at(0.50);
        state.counters[kind + "_age_p99_ms"] = at(0.99);
        state.counters[kind + "_age_max_ms"] = at(1.0);
        state.counters[kind + "_bound_ms"] = boundMs;
        state.counters[kind + "_max_over_bound"] = at(1.0) / boundMs;
    }
};

// Runs the event loop until `finished` holds, on whichever clock drives the run.
using Driver = std::function<void(const std::function<bool()> &finished)>;

// Args: number of displays, run length in milliseconds.
void measureThrottledLink(benchmark::State &state, Clock &clock, const Driver &runUntilDone)
{
    const auto sources = static_cast<std::uint8_t>(state.range(0));
    const auto runLength = std::chrono::milliseconds(state.range(1));

    for (auto _ : state) {
        auto manager = std::make_shared<quorvel::testing::ScriptedMessagingManager<BenchMessage>>();
        manager->throttleMediaSends(clock, sendDuration);
        Ages frameAges, configurationAges;
        std::uint64_t sent = 0;
        bool producing = true;
        manager->onMediaSent([&](const Bytes &packet) {
            ++sent;
            if (!producing)
                return;
            const double ageMs = double(nanosecondsNow(clock) - std::int64_t(queuedAt(packet))) / 1e6;
            (packet[kindOffset] == frameKind ? frameAges : configurationAges).ms.push_back(ageMs);
        });
        quorvel::transport::PeerMessagingController<BenchMessage> controller(manager, clock, [] { return true; });

        std::uint64_t pushed = 0;
        Clock::Duration longestPushGap{};
        bool done = false;
        quorvel::runtime::spawn([&](quorvel::runtime::CancellationToken) -> QCoro::Task<> {
            const auto begin = clock.now();
            auto lastPush = begin;
            for (std::uint64_t frame = 0; clock.now() - begin < runLength; ++frame) {
                // Paced by deadline, so timer lateness does not slow the producer down.
                co_await quorvel::runtime::sleep(clock, begin + frame * frameInterval - clock.now());
                longestPushGap = std::max(longestPushGap, clock.now() - lastPush);
                lastPush = clock.now();
                for (std::uint8_t source = 0; source < sources; ++source) {
                    const auto now = std::uint64_t(nanosecondsNow(clock));
                    if (frame % framesPerKeyFrame == 0) {
                        controller.sendMedia(stampedPacket(configurationKind, source, frame, now), true);
                        ++pushed;
                    }
                    controller.sendMedia(stampedPacket(frameKind, source, frame, now), false);
                    ++pushed;
                }
            }
            producing = false;
            done = true;
        });
        // The last sends complete before the hook's captures go away.
        runUntilDone([&] { return done && manager->mediaSendsInFlight() == 0; });

        state.counters["pushed"] = double(pushed);
        state.counters["sent"] = double(sent);
        state.counters["dropped"] = double(pushed - sent);
        // The frame bound assumes a push every interval; a late producer stretches it.
        state.counters["push_gap_max_ms"] = milliseconds(longestPushGap);
        frameAges.report(state, "frame", milliseconds(frameInterval + sendDuration));
        configurationAges.report(state, "config", milliseconds(2 * sendDuration));
    }
}

// Real time: the queue plus the event loop's and the machine's scheduling noise.
void BM_NewestWinsRealTime(benchmark::State &state)
{
    measureThrottledLink(state, Clock::system(), [](const std::function<bool()> &finished) {
        while (!finished())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    });
}

// Virtual time: the queue's own bound, exact to one step, over runs far longer than real ones.
void BM_NewestWinsVirtualTime(benchmark::State &state)
{
    constexpr Clock::Duration step = 100us;
    quorvel::runtime::VirtualClock clock;
    measureThrottledLink(state, clock, [&](const std::function<bool()> &finished) {
        while (!finished()) {
            QCoreApplication::processEvents();
            clock.advance(step);
        }
    });
}

BENCHMARK(BM_NewestWinsRealTime)
    ->ArgNames({"displays", "run_ms"})
    ->Args({1, 2000})
    ->Args({1, 10000})
    ->Args({3, 2000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_NewestWinsVirtualTime)
    ->ArgNames({"displays", "run_ms"})
    ->Args({1, 10000})
    ->Args({1, 600000})
    ->Args({3, 60000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
