#pragma once

#include "transport/endpoint_core.h"
#include "transport/local_identity.h"
#include "transport/peer_messaging_manager.h"

#include <QCoroTask>

#include <memory>
#include <string>

namespace quorvel::transport {

namespace endpoint_detail {

// The listening endpoint without its message type: everything runs on its network thread.
class ServerCore {
public:
    ServerCore(LocalIdentityProvider identity, PeerCertificateVerifier verifier, EndpointOptions options,
               EndpointOutputs outputs);
    ~ServerCore();

    QCoro::Task<> start(std::string pairingCode, runtime::CancellationToken token);
    QCoro::Task<> send(std::optional<Bytes> json);
    QCoro::Task<> sendMedia(Bytes packet);
    QCoro::Task<> acceptPeer();
    QCoro::Task<> releaseConnection();
    QCoro::Task<> invalidate();

    // The UDP port of the running listener, 0 when none (for tests and tools).
    std::uint16_t port() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace endpoint_detail

// The listening endpoint: advertises itself over DNS-SD with the pairing code, serves one
// peer at a time over QUIC, and sends media on one one-way stream per video source.
template <TransportMessage Message>
class Server final : public PeerMessagingManager<Message> {
public:
    Server(LocalIdentityProvider identity, PeerCertificateVerifier verifier, EndpointOptions options = {})
        : core_(std::make_unique<endpoint_detail::ServerCore>(std::move(identity), std::move(verifier), std::move(options),
                                                         streams_.outputs))
    {
    }

    runtime::AsyncStream<Message> &receivedMessages() override { return streams_.messages; }
    // Never fed: the listening side receives no media.
    runtime::AsyncStream<Bytes> &receivedMedia() override { return streams_.media; }
    runtime::AsyncStream<ConnectionEvent> &events() override { return streams_.events; }

    // Serves until the token is cancelled, a later start replaces this one, or the endpoint goes.
    QCoro::Task<> start(std::string pairingCode, runtime::CancellationToken token = {}) override
    {
        return core_->start(std::move(pairingCode), std::move(token));
    }
    QCoro::Task<> send(Message message) override { return core_->send(endpoint_detail::encodeMessage(message)); }
    QCoro::Task<> sendMedia(Bytes packet) override { return core_->sendMedia(std::move(packet)); }
    QCoro::Task<> acceptPeer() override { return core_->acceptPeer(); }
    QCoro::Task<> releaseConnection() override { return core_->releaseConnection(); }
    QCoro::Task<> invalidate() override { return core_->invalidate(); }

    std::uint16_t port() const { return core_->port(); }

private:
    endpoint_detail::EndpointStreams<Message> streams_;
    std::unique_ptr<endpoint_detail::ServerCore> core_;
};

} // namespace quorvel::transport
