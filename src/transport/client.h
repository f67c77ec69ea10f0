#pragma once

#include "transport/server.h"

namespace quorvel::transport {

namespace endpoint_detail {

// The dialing endpoint without its message type: everything runs on its network thread.
class ClientCore {
public:
    ClientCore(LocalIdentityProvider identity, PeerCertificateVerifier verifier, EndpointOptions options,
               EndpointOutputs outputs);
    ~ClientCore();

    QCoro::Task<> start(std::string pairingCode);
    QCoro::Task<> send(std::optional<std::string> json);
    QCoro::Task<> releaseConnection();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace endpoint_detail

// The dialing endpoint: browses for the service whose TXT record carries the pairing code,
// connects to it, talks on the control stream it opens, and receives every media stream.
template <TransportMessage Message>
class Client final : public PeerMessagingManager<Message> {
public:
    Client(LocalIdentityProvider identity, PeerCertificateVerifier verifier, EndpointOptions options = {})
        : core_(std::make_unique<endpoint_detail::ClientCore>(std::move(identity), std::move(verifier), std::move(options),
                                                         streams_.outputs))
    {
    }

    runtime::AsyncStream<Message> &receivedMessages() override { return streams_.messages; }
    runtime::AsyncStream<Bytes> &receivedMedia() override { return streams_.media; }
    runtime::AsyncStream<ConnectionEvent> &events() override { return streams_.events; }

    // Returns once connected, or once connecting has failed; throws when the browse fails.
    QCoro::Task<> start(std::string pairingCode) override { return core_->start(std::move(pairingCode)); }
    QCoro::Task<> send(Message message) override { return core_->send(endpoint_detail::encodeMessage(message)); }
    // The dialing side sends no media.
    QCoro::Task<> sendMedia(Bytes) override { co_return; }
    QCoro::Task<> releaseConnection() override { return core_->releaseConnection(); }
    QCoro::Task<> invalidate() override { return core_->releaseConnection(); }

private:
    endpoint_detail::EndpointStreams<Message> streams_;
    std::unique_ptr<endpoint_detail::ClientCore> core_;
};

} // namespace quorvel::transport
