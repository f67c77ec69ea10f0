/*
 * Shapes incoming datagrams by random loss, then a rate-limited queue, then a fixed delay. The
 * queue is not stored: freeAt_ alone says how far ahead the bottleneck is booked.
 */
#include "transport/quic/link_emulation.h"

#include <gnutls/crypto.h>

#include <algorithm>

namespace quorvel::transport::quic {
namespace {

class EmulatedLink final : public ReceiveShaper {
public:
    explicit EmulatedLink(const LinkEmulation &link) : link_(link) {}

    Verdict admit(std::size_t length, std::uint64_t now) override
    {
        if (link_.receiveLoss > 0) {
            std::uint32_t x;
            gnutls_rnd(GNUTLS_RND_RANDOM, &x, sizeof x);
            // x is uniform over 32 bits, so a loss of 0.25 drops values below 1,073,741,824.
            if (x < link_.receiveLoss * 4294967296.0)
                return {Verdict::Fate::drop};
        }
        if (!link_.receiveDelayNanoseconds && !link_.receiveBitsPerSecond)
            return {Verdict::Fate::deliver};
        std::uint64_t passed = now;
        if (link_.receiveBitsPerSecond) {
            const std::uint64_t start = std::max(now, freeAt_);
            if (start - now > link_.receiveQueueNanoseconds)
                return {Verdict::Fate::drop}; // the bottleneck's queue is full
            // At 10,000,000 bit/s, 1250 bytes book 1,000,000 ns. A dropped datagram returns
            // earlier and books nothing.
            freeAt_ = start + std::uint64_t(length) * 8 * 1'000'000'000 / link_.receiveBitsPerSecond;
            passed = freeAt_;
        }
        return {Verdict::Fate::hold, passed + link_.receiveDelayNanoseconds};
    }

private:
    LinkEmulation link_;
    std::uint64_t freeAt_ = 0; // when the bottleneck has passed what it holds
};

} // namespace

ReceiveShaperFactory emulatedLink(const LinkEmulation &link)
{
    if (link.receiveLoss <= 0 && !link.receiveDelayNanoseconds && !link.receiveBitsPerSecond)
        return {};
    // Captures the settings by value, and each shaper made has its own bottleneck.
    return [link] { return std::make_unique<EmulatedLink>(link); };
}

} // namespace quorvel::transport::quic
