/*
 * Makes throwaway peer certificates for tests, where two calls with the same name still differ in
 * key and serial number, and the private key is not handed out.
 */
#pragma once

#include "platform/crypto.h"

#include <string>

namespace quorvel::testing {

// A self-signed certificate of a fresh key with the given common name.
inline platform::Bytes makePeerCertificate(const std::string &commonName)
{
    // X.509 validity times have no fractions of a second, so the clock is cut to whole seconds
    // first.
    const auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    return platform::makeSelfSignedCertificate(platform::P256PrivateKey::generate(),
                                               {.commonName = commonName,
                                                .serialNumber = platform::randomBytes(16),
                                                .notBefore = now,
                                                .notAfter = now + std::chrono::days(365),
                                                .dnsName = "peer.local"});
}

} // namespace quorvel::testing
