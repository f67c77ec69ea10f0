#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvel::transport {

// An error of the network layer: where it came from, its code in that domain, and a
// description fit for a status line.
struct NetworkError {
    enum class Domain {
        posix,      // errno values
        dns,        // service discovery; code is a DNS-SD style error number
        tls,        // the TLS layer; code is the library's error number
        quic,       // the QUIC layer; code is the library's error number
        protocol,   // our framing or message coding on the wire
    };

    Domain domain = Domain::posix;
    int code = 0;
    std::string description;

    // A refused local-network permission, as the discovery layer reports it.
    static constexpr int dnsPolicyDenied = -65570;

    bool operator==(const NetworkError &) const = default;
};

// Descriptions that the user's texts tell apart within one domain and code: the timeouts (posix,
// ETIMEDOUT) and a control message this side could not send (protocol).
namespace error_description {
inline constexpr std::string_view idleTimeout = "the connection timed out";
inline constexpr std::string_view handshakeTimeout = "the handshake timed out";
inline constexpr std::string_view peerSilent = "the peer stopped answering";
inline constexpr std::string_view messageTooLong = "the message is longer than a control frame may be";
inline constexpr std::string_view messageNotEncodable = "the message could not be encoded";
} // namespace error_description

// Thrown by an endpoint's start() when the listener or browse cannot be made.
class NetworkFailure : public std::runtime_error {
public:
    explicit NetworkFailure(NetworkError error) : std::runtime_error(error.description), error_(std::move(error)) {}
    const NetworkError &error() const { return error_; }
    std::string description() const { return error_.description; }

private:
    NetworkError error_;
};

} // namespace quorvel::transport
