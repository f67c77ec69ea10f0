#include "transport/quic/handshake_admission.h"

#include <algorithm>

namespace quorvel::transport::quic {

HandshakeAdmission::Verdict HandshakeAdmission::admit(const Load &load, const std::string &host, std::uint64_t now)
{
    if (load.handshaking + load.established >= maximumConnections)
        return Verdict::tooManyConnections;
    if (load.established == 0)
        return Verdict::admit;
    const auto &hosts = load.establishedHosts;
    if (std::find(hosts.begin(), hosts.end(), host) != hosts.end())
        return Verdict::admit;
    constexpr std::uint64_t second = 1'000'000'000;
    if (now - windowStart_ >= second) {
        windowStart_ = now;
        begunInWindow_ = 0;
    }
    if (begunInWindow_ >= handshakesPerSecondWhileServing)
        return Verdict::throttled;
    ++begunInWindow_;
    return Verdict::admit;
}

} // namespace quorvel::transport::quic
