#pragma once

#include "network/bytes.h"

#include <functional>
#include <vector>

namespace quorvel::transport {

// The device's TLS identity as the endpoints hand it to the TLS library.
struct LocalIdentity {
    Bytes certificateDer;   // the self-signed X.509 certificate
    Bytes privateKeyDer;    // its P-256 private key, PKCS#8 DER
};

// Loads or creates the device identity; throws an error with a description() on failure.
using LocalIdentityProvider = std::function<LocalIdentity()>;

// Decides whether the peer's certificate chain (leaf first, DER) is trusted. Runs on the
// endpoint's network thread, inside the handshake.
using PeerCertificateVerifier = std::function<bool(const std::vector<Bytes> &chainDer)>;

} // namespace quorvel::transport
