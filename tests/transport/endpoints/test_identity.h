#pragma once

#include "network/local_identity.h"

#include <set>
#include <string>

namespace quorvel::testing {

// A throwaway self-signed P-256 identity with the given common name.
struct TestIdentity {
    transport::LocalIdentity identity;
    std::string fingerprint; // SHA-256 of the certificate, lowercase hex
};

TestIdentity makeTestIdentity(const std::string &commonName);
std::string certificateFingerprint(const transport::Bytes &der);

// Accepts exactly the peers whose leaf certificate has one of these fingerprints.
transport::PeerCertificateVerifier acceptFingerprints(std::set<std::string> fingerprints);

} // namespace quorvel::testing
