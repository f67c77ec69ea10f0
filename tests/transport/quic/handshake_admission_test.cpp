// Which first packets the server takes on: the connection bound, and the handshake budget while
// a headset is served.
#include "transport/quic/handshake_admission.h"

#include <gtest/gtest.h>

namespace {

using quorvel::transport::quic::HandshakeAdmission;
using Verdict = HandshakeAdmission::Verdict;

constexpr std::uint64_t second = 1'000'000'000;
const std::string headset = "10.0.0.2", stranger = "10.0.0.66";

TEST(HandshakeAdmission, HoldsAtMostItsConnections)
{
    HandshakeAdmission admission;
    const struct {
        const char *name;
        HandshakeAdmission::Load load;
        Verdict verdict;
    } cases[] = {
        {"one short, all handshaking", {HandshakeAdmission::maximumConnections - 1, 0, {}}, Verdict::admit},
        {"full of handshakes", {HandshakeAdmission::maximumConnections, 0, {}}, Verdict::tooManyConnections},
        {"full, partly established",
         {HandshakeAdmission::maximumConnections - 1, 1, {headset}},
         Verdict::tooManyConnections},
        {"full, even for the served headset's host",
         {0, HandshakeAdmission::maximumConnections, {headset}},
         Verdict::tooManyConnections},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(admission.admit(c.load, headset, 0), c.verdict);
    }
}

TEST(HandshakeAdmission, ThrottlesNewHandshakesOnlyWhileServing)
{
    HandshakeAdmission admission;
    const HandshakeAdmission::Load idle{};
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(admission.admit(idle, stranger, 0), Verdict::admit) << "no headset served: no budget";

    const HandshakeAdmission::Load serving{0, 1, {headset}};
    std::uint64_t now = 5 * second;
    for (std::size_t i = 0; i < HandshakeAdmission::handshakesPerSecondWhileServing; ++i)
        EXPECT_EQ(admission.admit(serving, stranger, now), Verdict::admit) << i;
    EXPECT_EQ(admission.admit(serving, stranger, now), Verdict::throttled);
    EXPECT_EQ(admission.admit(serving, stranger, now + second - 1), Verdict::throttled);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(admission.admit(serving, headset, now), Verdict::admit) << "the served headset's host comes back";

    now += second;
    EXPECT_EQ(admission.admit(serving, stranger, now), Verdict::admit) << "a new second, a new budget";
}

} // namespace
