/*
 * Prepares GnuTLS for QUIC handshakes. TlsCredentials loads one certificate and key, and
 * configureSession() applies them to a session along with the protocol limits, the ngtcp2 hooks,
 * the peer check and the ALPN. GnuTLS keeps a pointer to the credentials, not a copy, so they must
 * outlive the sessions that use them.
 */
#include "transport/quic/tls.h"

#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <string>

namespace quorvel::transport::quic {
namespace {

// TLS 1.3 only. QUIC carries no middlebox compatibility records, hence the last flag.
constexpr const char *priority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
    "+AES-128-CCM:-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1:+GROUP-SECP521R1:"
    "%DISABLE_TLS13_COMPAT_MODE";

NetworkError tlsError(int code, const std::string &what)
{
    return NetworkError{NetworkError::Domain::tls, code, what + ": " + gnutls_strerror(code)};
}

} // namespace

TlsCredentials::TlsCredentials(const LocalIdentity &identity)
{
    int rv = gnutls_certificate_allocate_credentials(&credentials_);
    if (rv < 0)
        throw NetworkFailure(tlsError(rv, "TLS credentials cannot be made"));
    // The datum type has no const form, hence the casts; GnuTLS only reads these bytes while
    // importing them.
    gnutls_datum_t cert{const_cast<unsigned char *>(identity.certificateDer.data()),
                        unsigned(identity.certificateDer.size())};
    gnutls_datum_t key{const_cast<unsigned char *>(identity.privateKeyDer.data()),
                       unsigned(identity.privateKeyDer.size())};
    rv = gnutls_certificate_set_x509_key_mem2(credentials_, &cert, &key, GNUTLS_X509_FMT_DER, nullptr,
                                              GNUTLS_PKCS_PLAIN);
    // A constructor that throws never gets its destructor run, so the credentials are freed here.
    if (rv < 0) {
        gnutls_certificate_free_credentials(credentials_);
        credentials_ = nullptr;
        throw NetworkFailure(tlsError(rv, "the device identity cannot be used for TLS"));
    }
}

TlsCredentials::~TlsCredentials()
{
    if (credentials_)
        gnutls_certificate_free_credentials(credentials_);
}

int configureSession(gnutls_session_t session, bool server, const TlsCredentials &credentials,
                     const std::string &alpn, gnutls_certificate_verify_function *verify)
{
    int rv = gnutls_priority_set_direct(session, priority, nullptr);
    if (rv < 0)
        return rv;
    // Hooks the session to ngtcp2, which carries the handshake messages and takes the traffic
    // secrets in place of TLS records. Its failure value is not a GnuTLS code, so it is mapped to
    // one to keep the return contract.
    rv = server ? ngtcp2_crypto_gnutls_configure_server_session(session)
                : ngtcp2_crypto_gnutls_configure_client_session(session);
    if (rv != 0)
        return GNUTLS_E_INTERNAL_ERROR;
    rv = gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials.get());
    if (rv < 0)
        return rv;
    // A GnuTLS server asks for no client certificate by default; REQUIRE fails the handshake when
    // the client sends none.
    if (server)
        gnutls_certificate_server_set_request(session, GNUTLS_CERT_REQUIRE);
    // Runs after CertificateVerify, so the peer has proven it holds the certificate's key.
    gnutls_session_set_verify_function(session, verify);
    // GnuTLS takes the bare protocol name here, without the length prefix of the wire format.
    gnutls_datum_t protocol{reinterpret_cast<unsigned char *>(const_cast<char *>(alpn.data())),
                            unsigned(alpn.size())};
    return gnutls_alpn_set_protocols(session, &protocol, 1, GNUTLS_ALPN_MANDATORY);
}

std::vector<Bytes> peerCertificateChain(gnutls_session_t session)
{
    unsigned count = 0;
    const gnutls_datum_t *certs = gnutls_certificate_get_peers(session, &count);
    std::vector<Bytes> chain;
    // The array is null when the peer sent no certificate, which gives an empty chain. The bytes
    // belong to the session, so they are copied.
    for (unsigned i = 0; certs && i < count; ++i)
        chain.emplace_back(certs[i].data, certs[i].data + certs[i].size);
    return chain;
}

} // namespace quorvel::transport::quic
