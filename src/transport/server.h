#pragma once

#include "transport/endpoint_core.h"

#include <cstdint>

namespace quorvel::transport {

namespace endpoint_detail {

// The listening endpoint without its message type: everything runs on its network thread.
class ServerCore final : public EndpointCore {
public:
    ServerCore(LocalIdentityProvider identity, PeerCertificateVerifier verifier, EndpointOptions options,
               EndpointOutputs outputs);

    QCoro::Task<> sendMedia(Bytes packet);
    QCoro::Task<> acceptPeer(ChannelId channel);
    QCoro::Task<> invalidate();
    // Closes every connection whose peer presented this certificate (DER); a channel on one
    // ends with an error.
    QCoro::Task<> endConnectionsPresenting(Bytes certificateDer);
    // Serves the connections held while the pin of this certificate (DER) was being written.
    QCoro::Task<> admitConnectionsPresenting(Bytes certificateDer);

    // The UDP port of the running listener, 0 when none (for tests and tools).
    std::uint16_t port() const;

private:
    struct State;
    State *state_;
};

} // namespace endpoint_detail

// The listening endpoint: advertises itself over DNS-SD with the pairing code, serves one
// peer at a time over QUIC, and sends media on one one-way stream per video source. Its start
// serves until the token is cancelled, a later start replaces this one, or the endpoint goes.
// Its received media stream is never fed: the listening side receives no media.
template <TransportMessage Message>
class Server final : public endpoint_detail::MessagingEndpoint<Message, endpoint_detail::ServerCore> {
public:
    using endpoint_detail::MessagingEndpoint<Message, endpoint_detail::ServerCore>::MessagingEndpoint;

    QCoro::Task<> sendMedia(Bytes packet) override { return this->core().sendMedia(std::move(packet)); }
    QCoro::Task<> acceptPeer(ChannelId channel) override { return this->core().acceptPeer(channel); }
    QCoro::Task<> invalidate() override { return this->core().invalidate(); }
    // For a peer whose pin could not be stored: it is never served on a trust that no keychain
    // holds.
    QCoro::Task<> endConnectionsPresenting(Bytes certificateDer)
    {
        return this->core().endConnectionsPresenting(std::move(certificateDer));
    }
    // For a peer whose pin is now stored (EndpointOptions::peerPinState held it until then).
    QCoro::Task<> admitConnectionsPresenting(Bytes certificateDer)
    {
        return this->core().admitConnectionsPresenting(std::move(certificateDer));
    }

    std::uint16_t port() const { return this->core().port(); }
};

} // namespace quorvel::transport
