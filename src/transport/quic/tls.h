#pragma once

#include "transport/quic/quic_endpoint.h"

#include <gnutls/gnutls.h>

namespace quorvel::transport::quic {

// The device identity loaded into GnuTLS credentials, shared by the sessions of one endpoint.
class TlsCredentials {
public:
    explicit TlsCredentials(const LocalIdentity &identity); // throws NetworkFailure
    ~TlsCredentials();
    TlsCredentials(const TlsCredentials &) = delete;
    TlsCredentials &operator=(const TlsCredentials &) = delete;
    gnutls_certificate_credentials_t get() const { return credentials_; }

private:
    gnutls_certificate_credentials_t credentials_ = nullptr;
};

// TLS 1.3 only, the ALPN mandatory, a peer certificate required in both directions, and the
// pin check run by `verify` (the GnuTLS verify function of the session).
// Returns 0 or a GnuTLS error code.
int configureSession(gnutls_session_t session, bool server, const TlsCredentials &credentials,
                     const std::string &alpn, gnutls_certificate_verify_function *verify);

// The DER certificates the peer presented, leaf first.
std::vector<Bytes> peerCertificateChain(gnutls_session_t session);

} // namespace quorvel::transport::quic
