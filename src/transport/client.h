#pragma once

#include "transport/endpoint_core.h"

namespace quorvel::transport {

namespace endpoint_detail {

// The dialing endpoint without its message type: everything runs on its network thread.
class ClientCore final : public EndpointCore {
public:
    ClientCore(LocalIdentityProvider identity, PeerCertificateVerifier verifier, EndpointOptions options,
               EndpointOutputs outputs);

private:
    struct State;
};

} // namespace endpoint_detail

// The dialing endpoint: browses for the service whose TXT record carries the pairing code,
// connects to it, talks on the control stream it opens, and receives every media stream.
// Its start returns once connected, or once connecting has failed; it throws when the browse fails.
template <TransportMessage Message>
class Client final : public endpoint_detail::MessagingEndpoint<Message, endpoint_detail::ClientCore> {
public:
    using endpoint_detail::MessagingEndpoint<Message, endpoint_detail::ClientCore>::MessagingEndpoint;

    // The dialing side sends no media.
    QCoro::Task<> sendMedia(Bytes) override { co_return; }
    QCoro::Task<> invalidate() override { return this->releaseConnection(); }
};

} // namespace quorvel::transport
