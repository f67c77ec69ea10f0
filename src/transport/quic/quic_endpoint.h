#pragma once

#include "network/bytes.h"
#include "network/local_identity.h"
#include "network/network_error.h"
#include "network/network_service.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace quorvel::transport::quic {

class NetworkLoop;

using StreamId = std::int64_t;

// Decides, for each datagram an endpoint receives, whether it reaches its connection now, later
// or never. Tests, benchmarks and the test peer install one to emulate a poorer link
// (transport/quic/link_emulation.h); an endpoint without one delivers every datagram at once.
class ReceiveShaper {
public:
    struct Verdict {
        enum class Fate { deliver, hold, drop };
        Fate fate = Fate::deliver;
        std::uint64_t due = 0; // when a held datagram is delivered, in monotonic nanoseconds
    };

    virtual ~ReceiveShaper() = default;
    // A datagram of `length` bytes arrived at `now`. Network thread only.
    virtual Verdict admit(std::size_t length, std::uint64_t now) = 0;
};

// Makes the shaper of one endpoint, since each endpoint's link has a state of its own.
using ReceiveShaperFactory = std::function<std::unique_ptr<ReceiveShaper>()>;

struct EndpointSettings {
    LocalIdentity identity;
    // The pin check, run inside the handshake once the peer has proven its key.
    PeerCertificateVerifier verifyPeer;
    // Runs on the network thread when verifyPeer refused a peer, before the handshake fails.
    std::function<void()> onPeerRefused;
    std::string alpn = std::string(TessaroNetworkService::alpn);
    std::uint64_t idleTimeoutMilliseconds = std::uint64_t(TessaroNetworkService::idleTimeoutMilliseconds);
    // Listening side: an established connection the application has not accepted (see
    // Connection::markAccepted) within this time is closed. 0: never.
    std::uint64_t helloTimeoutMilliseconds = 0;
    std::uint64_t keepAliveMilliseconds = std::uint64_t(TessaroNetworkService::keepAliveMilliseconds);
    // An established connection that has received nothing for this long is closed as lost.
    std::uint64_t silenceTimeoutMilliseconds = std::uint64_t(TessaroNetworkService::silenceTimeoutMilliseconds);
    ReceiveShaperFactory receiveShaper; // none: every datagram is delivered at once
};

// One QUIC connection. Used on the network thread only; a closed connection ignores calls.
class Connection {
public:
    using Completion = std::function<void(std::optional<NetworkError>)>;

    virtual ~Connection() = default;

    virtual std::optional<StreamId> openBidirectionalStream() = 0;
    virtual std::optional<StreamId> openUnidirectionalStream() = 0;
    // Queues bytes on a stream. `done` runs once the QUIC stack has taken all of them (no
    // error) or the stream or connection ended first (the error).
    virtual void write(StreamId stream, Bytes bytes, bool fin, Completion done = {}) = 0;
    // Like write, but `done` also waits until the peer has acknowledged the stream up to an
    // allowance before the end of these bytes: about one bandwidth-delay product of the path, at
    // least `minimumAllowance`. A sender that writes again only then keeps no more than that and
    // one write inside the stack, however narrow the link, while a wide link with a long round
    // trip still holds several writes in flight.
    virtual void writeAcknowledged(StreamId stream, Bytes bytes, std::uint64_t minimumAllowance, Completion done) = 0;
    // Aborts both directions of a stream.
    virtual void resetStream(StreamId stream, std::uint64_t applicationError) = 0;
    // The application accepted the peer of this connection: it is no longer closed at the
    // hello deadline.
    virtual void markAccepted() = 0;
    // A connection not yet accepted has this long from now for its hello (listening side).
    virtual void restartHelloWait(std::uint64_t milliseconds) = 0;
    // Sends CONNECTION_CLOSE with an application error; no further events follow.
    virtual void close(std::uint64_t applicationError) = 0;
    virtual bool isOpen() const = 0;
    virtual bool isLocalStream(StreamId stream) const = 0;
    // The leaf certificate (DER) the peer presented, once the pin check has accepted it; empty
    // before.
    virtual const Bytes &peerCertificate() const = 0;
    // Smoothed round-trip time, for benchmarks.
    virtual std::uint64_t smoothedRttNanoseconds() const = 0;
};

// What an endpoint reports, on the network thread, outside any call into the QUIC stack.
class ConnectionObserver {
public:
    virtual ~ConnectionObserver() = default;
    // The handshake is done and the peer authenticated (server: completed; client: confirmed).
    virtual void connectionEstablished(const std::shared_ptr<Connection> &connection) = 0;
    virtual void streamData(Connection &connection, StreamId stream, std::span<const std::uint8_t> data,
                            bool fin) = 0;
    virtual void streamReset(Connection &connection, StreamId stream, std::uint64_t applicationError) = 0;
    // The connection ended: error absent for a clean close by the peer or by us.
    virtual void connectionClosed(Connection &connection, std::optional<NetworkError> error) = 0;
};

// A UDP socket with its QUIC connections. The listening form accepts any number of
// connections and dispatches datagrams by connection ID; the dialing form makes one.
class Endpoint {
public:
    virtual ~Endpoint() = default; // drops every connection without a word on the wire

    // Both throw NetworkFailure when the socket cannot be made.
    static std::unique_ptr<Endpoint> listen(NetworkLoop &loop, EndpointSettings settings,
                                            ConnectionObserver &observer, std::uint16_t port = 0);
    // `localAddress`, numeric, binds the dialing socket to one of this host's addresses first.
    static std::unique_ptr<Endpoint> dial(NetworkLoop &loop, EndpointSettings settings,
                                          ConnectionObserver &observer, const std::string &address,
                                          std::uint16_t port, const std::string &localAddress = {});

    virtual std::uint16_t port() const = 0;
    // The dialled connection (dialing form only).
    virtual std::shared_ptr<Connection> connection() const = 0;
};

} // namespace quorvel::transport::quic
