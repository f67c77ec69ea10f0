#pragma once

#include "platform/keychain.h"
#include "transport/bytes.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::transport {

// Trusts a peer's self-signed certificate by pinning: the first certificate seen for a subject
// is remembered by its SHA-256 fingerprint in the keychain, and every later certificate of that
// subject must be the same one. The pin is the whole decision; validity dates, the rest of the
// chain and names are not looked at (the handshake has proven possession of the key).
class CertificateTrustManager {
public:
    static constexpr const char *service = "com.nimbel.tessaro.transport.trusted-certificates";

    explicit CertificateTrustManager(platform::Keychain &keychain);

    // True accepts the chain (leaf first, DER); every failure refuses. Usable as a
    // PeerCertificateVerifier; safe to call from any thread.
    bool verify(const std::vector<Bytes> &chainDer);
    // Deletes every pin; true when afterwards none exists.
    bool resetTrustedPeers();

    // 64 lowercase hexadecimal characters of the SHA-256 digest of the DER certificate.
    static std::string fingerprint(const Bytes &certificateDer);

private:
    enum class Lookup { found, absent, failed };
    Lookup storedFingerprint(const std::string &subject, std::string &fingerprint);
    bool store(const std::string &fingerprint, const std::string &subject);
    bool decide(const std::vector<Bytes> &chainDer);

    platform::Keychain &keychain_;
    // The look-up and the store of a first contact belong together.
    std::mutex mutex_;
};

} // namespace quorvel::transport
