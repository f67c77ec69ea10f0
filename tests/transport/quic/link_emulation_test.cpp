/*
 * Checks how a link description becomes a judge of incoming datagrams. emulatedLink returns a
 * factory, or nothing for a perfect link; the factory makes a separate shaper on each call, and
 * admit gives a datagram its fate and, if held, the time it is due. A shaper carries its backlog
 * from one call to the next, so the cases feed arrivals in time order.
 */
#include "transport/quic/link_emulation.h"

#include <gtest/gtest.h>

namespace quorvel::transport::quic {
namespace {

using Fate = ReceiveShaper::Verdict::Fate;
constexpr std::uint64_t ms = 1'000'000;

TEST(LinkEmulationTest, APerfectLinkInstallsNoShaper)
{
    EXPECT_FALSE(emulatedLink({}));
    EXPECT_TRUE(emulatedLink({.receiveLoss = 0.01}));
    EXPECT_TRUE(emulatedLink({.receiveDelayNanoseconds = 1}));
    EXPECT_TRUE(emulatedLink({.receiveBitsPerSecond = 1}));
}

TEST(LinkEmulationTest, EachEndpointGetsALinkOfItsOwn)
{
    // 2000 bytes are 16,000 bits, which take 2 ms at 8 Mbit/s. With a shared backlog the second
    // shaper could not answer 2 ms as well.
    auto make = emulatedLink({.receiveBitsPerSecond = 8'000'000, .receiveQueueNanoseconds = 2 * ms});
    auto first = make();
    auto second = make();
    EXPECT_EQ(first->admit(2000, 0).due, 2 * ms);
    EXPECT_EQ(second->admit(2000, 0).due, 2 * ms); // the first's queue is not the second's
}

TEST(LinkEmulationTest, LossDelayAndBottleneckDecideEachDatagram)
{
    struct Arrival {
        std::size_t length;
        std::uint64_t at;
        Fate fate;
        // Compared only when the fate is hold; the other rows put 0 here.
        std::uint64_t due;
    };
    struct Case {
        const char *name;
        LinkEmulation link;
        std::vector<Arrival> arrivals;
    };
    // 8 Mbit/s: a 1000-byte datagram takes 1 ms through the bottleneck.
    const Case cases[] = {
        {"all lost", {.receiveLoss = 1.0}, {{1000, 0, Fate::drop, 0}, {10, 5, Fate::drop, 0}}},
        {"no loss, no delay", {.receiveLoss = 1e-12}, {{1000, 7, Fate::deliver, 0}}},
        {"delay alone holds each for the delay",
         {.receiveDelayNanoseconds = 30 * ms},
         {{1000, 0, Fate::hold, 30 * ms}, {1000, 0, Fate::hold, 30 * ms}}},
        {"the bottleneck queues datagrams behind each other",
         {.receiveBitsPerSecond = 8'000'000, .receiveQueueNanoseconds = 5 * ms},
         {{1000, 0, Fate::hold, 1 * ms}, {1000, 0, Fate::hold, 2 * ms}, {1000, 10 * ms, Fate::hold, 11 * ms}}},
        {"a full queue drops what does not fit",
         {.receiveBitsPerSecond = 8'000'000, .receiveQueueNanoseconds = 1 * ms},
         {{2000, 0, Fate::hold, 2 * ms}, {100, 0, Fate::drop, 0}, {1000, 1 * ms, Fate::hold, 3 * ms}}},
        {"the delay comes after the bottleneck",
         {.receiveDelayNanoseconds = 20 * ms, .receiveBitsPerSecond = 8'000'000},
         {{1000, 0, Fate::hold, 21 * ms}, {1000, 0, Fate::hold, 22 * ms}}},
    };
    // The queue limit bounds the backlog ahead of a datagram, not the datagram's own time. With a
    // limit of 1 ms, 2000 bytes at time 0 are held until 2 ms, 100 bytes at time 0 meet a 2 ms
    // backlog and drop, and 1000 bytes at 1 ms meet exactly 1 ms, fit, and are due at 3 ms.
    for (const auto &c : cases) {
        auto shaper = emulatedLink(c.link)();
        for (std::size_t k = 0; k < c.arrivals.size(); ++k) {
            const auto &arrival = c.arrivals[k];
            const auto verdict = shaper->admit(arrival.length, arrival.at);
            EXPECT_EQ(verdict.fate, arrival.fate) << c.name << ", datagram " << k;
            if (arrival.fate == Fate::hold) {
                EXPECT_EQ(verdict.due, arrival.due) << c.name << ", datagram " << k;
            }
        }
    }
}

} // namespace
} // namespace quorvel::transport::quic
