#pragma once

#include "transport/quic/quic_endpoint.h"

#include <cstdint>

namespace quorvel::transport::quic {

// Conditions imposed on what an endpoint receives, to emulate a poor link in tests, benchmarks
// and the test peer. The product never links this.
struct LinkEmulation {
    double receiveLoss = 0;                    // fraction of incoming datagrams dropped
    std::uint64_t receiveDelayNanoseconds = 0; // every incoming datagram is held this long
    // A bottleneck before the delay: datagrams pass at this rate (0: unlimited) through a queue
    // of this many nanoseconds' worth; what does not fit is dropped.
    std::uint64_t receiveBitsPerSecond = 0;
    std::uint64_t receiveQueueNanoseconds = 50'000'000;
};

// The shapers of `link`, one per endpoint; none for a perfect link.
ReceiveShaperFactory emulatedLink(const LinkEmulation &link);

} // namespace quorvel::transport::quic
