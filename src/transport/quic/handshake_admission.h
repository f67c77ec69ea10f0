#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::transport::quic {

// Decides, from a new client's first packet alone and before any TLS work, whether the server
// takes it on. It holds at most maximumConnections, and while a headset is served it begins
// at most handshakesPerSecondWhileServing new handshakes a second, so that a flood of
// handshakes cannot take the network thread from the served stream. A peer at the address of
// a connection already established (the served headset coming back) is never throttled.
class HandshakeAdmission {
public:
    // Connections held at most, handshaking or established.
    static constexpr std::size_t maximumConnections = 16;
    // New handshakes begun in one second while a connection is established.
    static constexpr std::size_t handshakesPerSecondWhileServing = 4;

    enum class Verdict { admit, tooManyConnections, throttled };

    struct Load {
        std::size_t handshaking = 0;
        std::size_t established = 0;
        // The host addresses (no port) of the established connections.
        std::vector<std::string> establishedHosts;
    };

    // `host` is the new peer's address without its port; `now` in monotonic nanoseconds.
    Verdict admit(const Load &load, const std::string &host, std::uint64_t now);

private:
    std::uint64_t windowStart_ = 0;
    std::size_t begunInWindow_ = 0;
};

} // namespace quorvel::transport::quic
