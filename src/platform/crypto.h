#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel::platform {

using Bytes = std::vector<std::uint8_t>;

// A failure of the cryptography library, with its message.
class CryptoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    std::string description() const { return what(); }
};

struct SelfSignedCertificateFields;

// A P-256 (secp256r1) signing key.
class P256PrivateKey {
public:
    // A fresh random key; throws CryptoError.
    static P256PrivateKey generate();
    // The key in a PKCS#8 DER blob; none when the blob is not a P-256 key.
    static std::optional<P256PrivateKey> fromPkcs8Der(const Bytes &der);

    P256PrivateKey(P256PrivateKey &&) noexcept;
    P256PrivateKey &operator=(P256PrivateKey &&) noexcept;
    ~P256PrivateKey();

    // Unencrypted PKCS#8 DER; throws CryptoError.
    Bytes pkcs8Der() const;
    // The public key as a DER SubjectPublicKeyInfo; throws CryptoError.
    Bytes publicKeyDer() const;

private:
    struct Handle;
    friend Bytes makeSelfSignedCertificate(const P256PrivateKey &key, const SelfSignedCertificateFields &fields);

    explicit P256PrivateKey(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
};

Bytes sha256(const Bytes &data);
// `count` bytes from the system's cryptographic random source; throws CryptoError.
Bytes randomBytes(std::size_t count);

// What a self-signed endpoint certificate says. The rest is fixed: X.509 v3, signed with
// ECDSA-SHA256 by the key, and four non-critical extensions in this order: basic constraints
// (not a CA), key usage (digitalSignature, keyEncipherment, keyAgreement), extended key usage
// (serverAuth, clientAuth), and a subject alternative name with one dNSName.
struct SelfSignedCertificateFields {
    std::string commonName;                 // of subject and issuer, as a UTF8String
    Bytes serialNumber;                     // a big-endian magnitude; encoded as a positive integer
    std::chrono::sys_seconds notBefore;
    std::chrono::sys_seconds notAfter;
    std::string dnsName;
};

// The DER certificate; throws CryptoError.
Bytes makeSelfSignedCertificate(const P256PrivateKey &key, const SelfSignedCertificateFields &fields);

// The subject's common name of a DER certificate; none when it does not parse or has none.
std::optional<std::string> certificateCommonName(const Bytes &certificateDer);
// The DER SubjectPublicKeyInfo of a DER certificate; none when it does not parse.
std::optional<Bytes> certificatePublicKeyDer(const Bytes &certificateDer);

} // namespace quorvel::platform
