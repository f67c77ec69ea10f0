#pragma once

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>

namespace quorvel::transport::quic {

// The ngtcp2 callback table of a connection: the crypto helper's callbacks and ours, which
// find their QuicConnection in the stack's user data.
ngtcp2_callbacks connectionCallbacks(bool server);

// The GnuTLS verify function of a connection's session: the endpoint's pin check, run once
// the peer has proven possession of its key.
int verifyPeerCertificate(gnutls_session_t session);

} // namespace quorvel::transport::quic
