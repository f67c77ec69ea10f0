/*
 * Feeds timed sends to a meter and checks the samples it hands back. The meter gathers consecutive
 * sends into a stretch and closes it with a sample once the stretch is long enough: here 250 ms
 * suffices and 200 ms does not. A sample carries the bytes, the time spent sending and the time
 * covered, from which the rate and the busy share are computed.
 */
#include "transport/media_delivery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::chrono_literals;
using quorvel::runtime::Clock;
using quorvel::transport::MediaDeliveryMeter;
using quorvel::transport::MediaDeliverySample;

namespace {

struct Send {
    std::uint64_t bytes;
    Clock::Duration started, finished; // from the start of the run
};

std::vector<MediaDeliverySample> samplesOf(const std::vector<Send> &sends)
{
    MediaDeliveryMeter meter;
    // An arbitrary start well away from the clock's zero; the expected values are all differences,
    // so it does not show in them.
    const Clock::TimePoint origin{std::chrono::hours(1)};
    std::vector<MediaDeliverySample> samples;
    for (const Send &send : sends) {
        // Most sends close no stretch and return nothing, so the result may be shorter than the
        // input, or empty.
        if (auto sample = meter.record(send.bytes, origin + send.started, origin + send.finished))
            samples.push_back(*sample);
    }
    return samples;
}

} // namespace

TEST(MediaDeliveryMeter, SamplesCoverAtLeastTheirSpanAndRunOnFromOneAnother)
{
    struct Expected {
        std::uint64_t bytes;
        Clock::Duration busy, span;
    };
    struct Case {
        std::string name;
        std::vector<Send> sends;
        std::vector<Expected> samples;
    };
    // In the first case the sends ending at 100 and 200 ms are too short a stretch; the one ending
    // at 300 ms closes it with 30,000 bytes. The next stretch runs from 300 to 600 ms.
    const std::vector<Case> cases{
        {"a sender always busy: every send counts, the busy time is the span",
         {{10'000, 0ms, 100ms}, {10'000, 100ms, 200ms}, {10'000, 200ms, 300ms}, {5'000, 300ms, 400ms}, {5'000, 400ms, 600ms}},
         {{30'000, 300ms, 300ms}, {10'000, 300ms, 300ms}}},
        {"short sends with gaps: busy for a share of the span",
         {{1'000, 0ms, 10ms}, {1'000, 100ms, 110ms}, {1'000, 200ms, 210ms}, {1'000, 240ms, 250ms}},
         {{4'000, 40ms, 250ms}}},
        {"a stretch shorter than the span gives nothing yet", {{1'000, 0ms, 10ms}, {1'000, 100ms, 200ms}}, {}},
        // The second stretch starts with the send after the quiet spell, not at the end of the
        // first one, so the burst after it reads as a busy sender.
        {"a quiet spell of a whole span starts the stretch afresh",
         {{8'000, 0ms, 260ms}, {50'000, 2'000ms, 2'300ms}},
         {{8'000, 260ms, 260ms}, {50'000, 300ms, 300ms}}},
        {"a gap shorter than the span stays in the stretch",
         {{8'000, 0ms, 260ms}, {1'000, 400ms, 410ms}, {1'000, 500ms, 510ms}},
         {{8'000, 260ms, 260ms}, {2'000, 20ms, 250ms}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto samples = samplesOf(c.sends);
        ASSERT_EQ(samples.size(), c.samples.size());
        for (std::size_t i = 0; i < samples.size(); ++i) {
            EXPECT_EQ(samples[i].bytes, c.samples[i].bytes) << "sample " << i;
            EXPECT_EQ(samples[i].busy, c.samples[i].busy) << "sample " << i;
            EXPECT_EQ(samples[i].span, c.samples[i].span) << "sample " << i;
        }
    }
}

TEST(MediaDeliverySample, RateIsTheBytesOverTheBusyTime)
{
    // 375,000 bytes are 3,000,000 bits; over 0.8 s of sending that is 3,750,000 bit/s. Dividing by
    // the whole second would give 3,000,000.
    const MediaDeliverySample sample{375'000, 800ms, 1000ms};
    EXPECT_EQ(sample.deliveredBitsPerSecond(), 3'750'000);
    EXPECT_DOUBLE_EQ(sample.busyShare(), 0.8);
    // Zero busy time and zero span must give zero, not a division by zero.
    const MediaDeliverySample idle{0, 0ms, 0ms};
    EXPECT_EQ(idle.deliveredBitsPerSecond(), 0);
    EXPECT_EQ(idle.busyShare(), 0.0);
}
