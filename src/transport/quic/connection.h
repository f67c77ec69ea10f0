#pragma once

#include "transport/quic/ngtcp2_api.h"
#include "transport/quic/quic_endpoint.h"
#include "transport/quic/send_stream.h"

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <sys/socket.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::transport::quic {

class QuicConnection;
class TlsCredentials;

// What a connection needs of the endpoint that owns it: the socket, the registry of connection
// IDs, and the settings it was made with.
class ConnectionHost {
public:
    virtual ~ConnectionHost() = default;

    // Flushes every connection soon, once, after the current work.
    virtual void requestFlush() = 0;
    // False with errno set when the datagram was not sent.
    virtual bool sendTo(const std::uint8_t *data, std::size_t length, const sockaddr_storage &to,
                        socklen_t toLength) = 0;
    // Has the socket report when it can take a datagram again.
    virtual void wantWritable() = 0;
    virtual void addConnectionId(const std::string &id, const std::shared_ptr<QuicConnection> &connection) = 0;
    virtual void removeConnectionId(const std::string &id) = 0;

    virtual const EndpointSettings &settings() const = 0;
    virtual ConnectionObserver &observer() = 0;
    virtual const TlsCredentials &credentials() const = 0;
    virtual const std::uint8_t *resetSecret() const = 0; // 32 bytes
    virtual const sockaddr_storage &local() const = 0;
    virtual socklen_t localLength() const = 0;
};

// One QUIC connection on the ngtcp2 stack, with its TLS session and its send streams. Events
// the stack raises inside its calls are gathered and delivered to the observer after it returns.
class QuicConnection final : public Connection, public std::enable_shared_from_this<QuicConnection> {
public:
    enum class State { handshaking, established, closing, draining, gone };

    QuicConnection(ConnectionHost &host, const sockaddr_storage &remote, socklen_t remoteLength);
    ~QuicConnection() override;

    // Makes the ngtcp2 connection; `initial` is the client's first packet header on a server.
    bool create(const ngtcp2_pkt_hd *initial);

    std::optional<StreamId> openBidirectionalStream() override { return openStream(true); }
    std::optional<StreamId> openUnidirectionalStream() override { return openStream(false); }
    void write(StreamId stream, Bytes bytes, bool fin, Completion done) override;
    void writeAcknowledged(StreamId stream, Bytes bytes, std::uint64_t minimumAllowance, Completion done) override;
    void resetStream(StreamId stream, std::uint64_t applicationError) override;
    void markAccepted() override
    {
        accepted_ = true;
        helloDeadline_ = UINT64_MAX;
    }
    void restartHelloWait(std::uint64_t milliseconds) override;
    bool isAccepted() const { return accepted_; }
    // Closes a connection never accepted, to make room for a pinned headset's; the observer
    // hears of it as of any other end.
    void giveWayToPinnedPeer();
    void close(std::uint64_t applicationError) override;
    bool isOpen() const override { return state_ == State::handshaking || state_ == State::established; }
    bool isLocalStream(StreamId stream) const override;
    const Bytes &peerCertificate() const override { return peerCertificate_; }
    std::uint64_t smoothedRttNanoseconds() const override;

    void receive(const std::uint8_t *data, std::size_t length, const sockaddr_storage &from, socklen_t fromLength);
    void handleDeadline(std::uint64_t now);
    std::uint64_t deadline() const;
    void flush();
    // Drops the connection without a word on the wire (the endpoint goes away).
    void detach();

    State state() const { return state_; }
    const sockaddr_storage &remote() const { return remote_; }
    const std::vector<std::string> &connectionIds() const { return connectionIds_; }

private:
    friend struct ConnectionCallbacks;

    std::optional<StreamId> openStream(bool bidirectional);
    void fail(int libraryError);
    std::uint64_t silenceDeadline() const;
    std::uint64_t keepAliveOverdue() const;
    std::uint64_t configuredKeepAlive() const; // ns; 0: none
    void setKeepAliveInterval(std::uint64_t nanoseconds);
    void loseSilentPeer();
    void writeClose(const ngtcp2_api::CloseError &close);
    void finish(State next, std::optional<NetworkError> error);
    void closeWithoutHello();
    void refuse(NetworkError why);
    void queue(StreamId stream, Bytes bytes, bool fin, std::uint64_t unacknowledgedAllowance, Completion done);
    std::uint64_t bandwidthDelayProduct() const;
    void runDeferred();
    bool sendDatagram(const std::uint8_t *data, std::size_t length);
    ngtcp2_path path();
    NetworkError localFailure(int libraryError) const;

    ConnectionHost *host_;
    sockaddr_storage remote_;
    socklen_t remoteLength_;
    ngtcp2_conn *conn_ = nullptr;
    gnutls_session_t session_ = nullptr;
    ngtcp2_crypto_conn_ref ref_{};
    State state_ = State::handshaking;
    bool server_ = false;
    bool refusedPeer_ = false;
    bool accepted_ = false;
    Bytes peerCertificate_;
    std::map<StreamId, SendStream> tx_;
    ngtcp2_api::DeliveryRate deliveryRate_; // of the path, for the bandwidth-delay product
    ngtcp2_api::Timestamps stamp_;          // every time handed to conn_ goes through it
    Bytes pendingDatagram_; // a datagram that met a full socket buffer
    Bytes closePacket_;     // re-sent while closing, once per incoming datagram
    std::uint64_t closeDeadline_ = UINT64_MAX;
    std::uint64_t helloDeadline_ = UINT64_MAX; // set once established, on a listening side
    std::uint64_t lastHeard_ = 0; // when a datagram of the peer was last read, monotonic ns
    std::uint64_t keepAliveInterval_ = 0; // what the stack's keep-alive timer now runs at, ns
    std::vector<std::string> connectionIds_;
    // Events gathered inside ngtcp2 callbacks, delivered once the stack has returned.
    std::vector<std::function<void()>> deferred_;
};

} // namespace quorvel::transport::quic
