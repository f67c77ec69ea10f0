// Which first packets the server takes on: the connection bound with the served headset in it,
// the share of one host, its handshake budget, and a pinned headset's way in.
#include "transport/quic/handshake_admission.h"

#include <gtest/gtest.h>

namespace {

using quorvel::transport::quic::HandshakeAdmission;
using Verdict = HandshakeAdmission::Verdict;
using Held = HandshakeAdmission::Held;

// Times in these tests are nanosecond counts, passed in by hand so that no test has to wait.
constexpr std::uint64_t second = 1'000'000'000;
const std::string headset = "10.0.0.2", stranger = "10.0.0.66", other = "10.0.0.77";

// Makes identical entries for one host; a count of zero gives an empty list.
std::vector<Held> held(std::size_t count, const std::string &host, bool accepted = false)
{
    return std::vector<Held>(count, Held{host, accepted});
}

std::vector<Held> operator+(std::vector<Held> a, const std::vector<Held> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each case is a list of held connections, a newcomer's host and the expected verdict. The limits
// are read from the class, so the cases follow if they change. One accepted headset plus maximum -
// 2 others leaves one place free, while maximum - 1 others fill it.
TEST(HandshakeAdmission, BoundsTheConnectionsAndEachHostsShareOfThem)
{
    constexpr auto maximum = HandshakeAdmission::maximumConnections;
    constexpr auto share = HandshakeAdmission::maximumUnacceptedPerHost;
    const struct {
        const char *name;
        std::vector<Held> held;
        std::string host;
        Verdict verdict;
    } cases[] = {
        {"nothing held", {}, stranger, Verdict::admit},
        {"the host's share, less one", held(share - 1, stranger), stranger, Verdict::admit},
        {"the host's share", held(share, stranger), stranger, Verdict::tooManyFromHost},
        {"another host's share", held(share, other), stranger, Verdict::admit},
        {"accepted ones are no share", held(share, stranger, true), stranger, Verdict::admit},
        {"one short, the served headset counted", held(1, headset, true) + held(maximum - 2, other), stranger,
         Verdict::admit},
        {"full with the served headset", held(1, headset, true) + held(maximum - 1, other), stranger,
         Verdict::tooManyConnections},
        {"full: the pinned headset takes an unaccepted one's place", held(1, headset, true) + held(maximum - 1, other),
         headset, Verdict::admitInPlaceOfAnUnaccepted},
        {"full of accepted ones, even for the pinned headset", held(maximum, headset, true), headset,
         Verdict::tooManyConnections},
        {"the pinned headset beyond any share", held(1, headset, true) + held(share, headset), headset, Verdict::admit},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh object for each case keeps budgets and remembered hosts from leaking into the
        // next. The headset therefore counts as pinned only where the case's own list holds an
        // accepted connection of it.
        HandshakeAdmission admission;
        EXPECT_EQ(admission.admit(c.held, c.host, 0), c.verdict);
    }
}

// The held list stays empty throughout, so the budget alone can refuse.
TEST(HandshakeAdmission, BudgetsNewHandshakesPerHost)
{
    HandshakeAdmission admission;
    std::uint64_t now = 5 * second;
    for (std::size_t i = 0; i < HandshakeAdmission::handshakesPerHostPerSecond; ++i)
        EXPECT_EQ(admission.admit({}, stranger, now), Verdict::admit) << i;
    EXPECT_EQ(admission.admit({}, stranger, now), Verdict::throttled);
    // One nanosecond short of a full second, at 5,999,999,999, the budget is still spent; at
    // 6,000,000,000 it is renewed.
    EXPECT_EQ(admission.admit({}, stranger, now + second - 1), Verdict::throttled);
    EXPECT_EQ(admission.admit({}, other, now), Verdict::admit) << "another host has a budget of its own";
    now += second;
    EXPECT_EQ(admission.admit({}, stranger, now), Verdict::admit) << "a new second, a new budget";
}

// The first call is made for the stranger, yet its held list shows the headset as accepted, and
// that is enough for the host to be remembered. The later lists hold only unaccepted connections
// of the headset, a full share of them, which would get an unknown host refused.
TEST(HandshakeAdmission, AHostOnceAcceptedIsNeverThrottledNorRefusedAShare)
{
    HandshakeAdmission admission;
    // The headset's connection was accepted once; it is gone now, as after a network change.
    EXPECT_EQ(admission.admit(held(1, headset, true), stranger, 0), Verdict::admit);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(admission.admit(held(HandshakeAdmission::maximumUnacceptedPerHost, headset), headset, 0),
                  Verdict::admit)
            << i;
}

TEST(HandshakeAdmission, AFloodOfHostsWaitsOnceTheirBudgetsAreFull)
{
    HandshakeAdmission admission;
    // Each distinct name takes up one budget entry. The assertion stops the test if the table
    // cannot be filled, as the checks after the loop depend on it being full.
    for (std::size_t i = 0; i < HandshakeAdmission::maximumBudgetedHosts; ++i)
        ASSERT_EQ(admission.admit({}, "host " + std::to_string(i), 0), Verdict::admit);
    // The stranger has made no handshake yet; it is throttled because no entry is left for it, and
    // time 1 is too early for those from time 0 to expire.
    EXPECT_EQ(admission.admit({}, stranger, 1), Verdict::throttled);
    EXPECT_EQ(admission.admit({}, stranger, second), Verdict::admit) << "the stale budgets are dropped";
}

} // namespace
