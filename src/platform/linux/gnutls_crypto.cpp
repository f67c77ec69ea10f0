/*
 * Makes, stores and reads P-256 keys and self-signed X.509 certificates through GnuTLS, along with
 * SHA-256 and random bytes. Small owner structs free each GnuTLS object on every way out, and
 * buffers GnuTLS allocates are copied into Bytes. Failing GnuTLS steps throw CryptoError through
 * one helper, while key or certificate input that cannot be read gives an absent result. A
 * certificate is filled in field by field, then signed, then exported, in that order.
 */
#include "platform/crypto.h"

#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509-ext.h>
#include <gnutls/x509.h>

#include <algorithm>
#include <string_view>

namespace quorvel::platform {

namespace {

void check(int result, const char *step)
{
    // GnuTLS reports errors as negative codes; zero and positive results pass.
    if (result < 0)
        throw CryptoError(std::string(step) + ": " + gnutls_strerror(result));
}

gnutls_datum_t datumOf(const Bytes &bytes)
{
    // The datum borrows the bytes, so they must outlive its use. The cast is needed because
    // gnutls_datum_t has no const form; callers here pass it only as input.
    return {const_cast<unsigned char *>(bytes.data()), static_cast<unsigned>(bytes.size())};
}

// Takes over a datum that GnuTLS allocated.
Bytes takeDatum(gnutls_datum_t &datum)
{
    Bytes bytes(datum.data, datum.data + datum.size);
    gnutls_free(datum.data);
    // Clearing the caller's datum leaves it no pointer to the freed memory.
    datum = {};
    return bytes;
}

// Owns one certificate object. Copying is deleted because two owners would free the same handle.
struct Certificate {
    Certificate() { check(gnutls_x509_crt_init(&crt), "certificate init"); }
    ~Certificate() { gnutls_x509_crt_deinit(crt); }
    Certificate(const Certificate &) = delete;
    Certificate &operator=(const Certificate &) = delete;

    // Parses a DER certificate; false when it does not parse.
    bool import(const Bytes &der)
    {
        const auto datum = datumOf(der);
        return gnutls_x509_crt_import(crt, &datum, GNUTLS_X509_FMT_DER) == GNUTLS_E_SUCCESS;
    }

    gnutls_x509_crt_t crt = nullptr;
};

struct PublicKey {
    PublicKey() { check(gnutls_pubkey_init(&key), "public key init"); }
    ~PublicKey() { gnutls_pubkey_deinit(key); }
    PublicKey(const PublicKey &) = delete;
    PublicKey &operator=(const PublicKey &) = delete;

    // Exports the key as a DER SubjectPublicKeyInfo; throws CryptoError on failure.
    Bytes der() const
    {
        gnutls_datum_t out{};
        check(gnutls_pubkey_export2(key, GNUTLS_X509_FMT_DER, &out), "public key export");
        return takeDatum(out);
    }

    gnutls_pubkey_t key = nullptr;
};

// A DER length of the definite form.
void appendLength(Bytes &out, std::size_t length)
{
    // Lengths up to 127 are the byte itself. Longer ones are a byte of 0x80 plus the digit count,
    // then the digits with the highest first: 300 is 0x012c, so it gives 82 01 2c. Zero takes the
    // short form, so the loop below yields at least one digit.
    if (length < 0x80) {
        out.push_back(static_cast<std::uint8_t>(length));
        return;
    }
    Bytes digits;
    for (; length; length >>= 8)
        digits.insert(digits.begin(), static_cast<std::uint8_t>(length & 0xff));
    out.push_back(static_cast<std::uint8_t>(0x80 | digits.size()));
    out.insert(out.end(), digits.begin(), digits.end());
}

Bytes utf8StringDer(const std::string &text)
{
    // 0x0c is the DER tag of UTF8String; "AB" becomes 0c 02 41 42. The length counts bytes, not
    // characters.
    Bytes der{0x0c};
    appendLength(der, text.size());
    der.insert(der.end(), text.begin(), text.end());
    return der;
}

// The content octets of a positive DER INTEGER of the magnitude.
Bytes positiveIntegerContent(const Bytes &magnitude)
{
    // DER wants the shortest form, so leading zeros go. A set top bit would read as a negative
    // number, so a zero is put back in front: 00 00 8f becomes 00 8f, while 00 05 becomes 05. An
    // empty or all-zero magnitude becomes a single 00.
    Bytes content(std::find_if(magnitude.begin(), magnitude.end(), [](auto byte) { return byte != 0; }), magnitude.end());
    if (content.empty() || content.front() & 0x80)
        content.insert(content.begin(), 0x00);
    return content;
}

void setExtension(gnutls_x509_crt_t crt, const char *oid, const Bytes &value)
{
    // The last argument marks the extension as not critical. The OID doubles as the step name, so
    // an error tells which extension failed.
    check(gnutls_x509_crt_set_extension_by_oid(crt, oid, value.data(), value.size(), 0), oid);
}

} // namespace

struct P256PrivateKey::Handle {
    Handle() { check(gnutls_x509_privkey_init(&key), "private key init"); }
    ~Handle() { gnutls_x509_privkey_deinit(key); }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;

    gnutls_x509_privkey_t key = nullptr;
};

P256PrivateKey::P256PrivateKey(std::unique_ptr<Handle> handle)
    : handle_(std::move(handle))
{
}

// The moves and the destructor are defaulted here, where Handle is complete, since destroying the
// owned Handle needs its full definition.
P256PrivateKey::P256PrivateKey(P256PrivateKey &&) noexcept = default;
P256PrivateKey &P256PrivateKey::operator=(P256PrivateKey &&) noexcept = default;
P256PrivateKey::~P256PrivateKey() = default;

P256PrivateKey P256PrivateKey::generate()
{
    auto handle = std::make_unique<Handle>();
    check(gnutls_x509_privkey_generate(handle->key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0),
          "P-256 key generation");
    return P256PrivateKey(std::move(handle));
}

std::optional<P256PrivateKey> P256PrivateKey::fromPkcs8Der(const Bytes &der)
{
    auto handle = std::make_unique<Handle>();
    const auto datum = datumOf(der);
    if (gnutls_x509_privkey_import_pkcs8(handle->key, &datum, GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN) < 0)
        return std::nullopt;
    // A well-formed PKCS #8 key may still be RSA or lie on another curve. The algorithm is checked
    // first, because only an elliptic-curve key can be asked for its curve; the null arguments
    // skip the key's numbers.
    gnutls_ecc_curve_t curve{};
    if (gnutls_x509_privkey_get_pk_algorithm(handle->key) != GNUTLS_PK_ECDSA
        || gnutls_x509_privkey_export_ecc_raw(handle->key, &curve, nullptr, nullptr, nullptr) < 0
        || curve != GNUTLS_ECC_CURVE_SECP256R1)
        return std::nullopt;
    return P256PrivateKey(std::move(handle));
}

Bytes P256PrivateKey::pkcs8Der() const
{
    gnutls_datum_t out{};
    check(gnutls_x509_privkey_export2_pkcs8(handle_->key, GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN, &out),
          "private key export");
    return takeDatum(out);
}

Bytes P256PrivateKey::publicKeyDer() const
{
    gnutls_privkey_t privateKey = nullptr;
    check(gnutls_privkey_init(&privateKey), "private key init");
    // Public keys derive from GnuTLS's abstract key type, so the X.509 key is wrapped in one.
    // Import flags of 0 leave ownership with handle_; this owner frees just the wrapper.
    const std::unique_ptr<gnutls_privkey_st, void (*)(gnutls_privkey_t)> owner(privateKey, gnutls_privkey_deinit);
    check(gnutls_privkey_import_x509(privateKey, handle_->key, 0), "private key import");
    PublicKey publicKey;
    check(gnutls_pubkey_import_privkey(publicKey.key, privateKey, 0, 0), "public key derivation");
    return publicKey.der();
}

Bytes sha256(const Bytes &data)
{
    // GnuTLS writes the whole digest without being told the room, so the buffer must hold
    // SHA-256's 32 bytes.
    Bytes digest(32);
    check(gnutls_hash_fast(GNUTLS_DIG_SHA256, data.data(), data.size(), digest.data()), "SHA-256");
    return digest;
}

Bytes randomBytes(std::size_t count)
{
    Bytes bytes(count);
    check(gnutls_rnd(GNUTLS_RND_RANDOM, bytes.data(), bytes.size()), "random bytes");
    return bytes;
}

Bytes makeSelfSignedCertificate(const P256PrivateKey &key, const SelfSignedCertificateFields &fields)
{
    Certificate certificate;
    const auto crt = certificate.crt;
    // Extensions exist only in version 3 certificates.
    check(gnutls_x509_crt_set_version(crt, 3), "version");
    const auto serial = positiveIntegerContent(fields.serialNumber);
    check(gnutls_x509_crt_set_serial(crt, serial.data(), serial.size()), "serial number");
    const auto commonName = utf8StringDer(fields.commonName);
    // The 1 says the value is already DER. Given plain text, GnuTLS would choose the string type
    // itself; this way the name is a UTF8String whatever its characters.
    check(gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 1, commonName.data(), commonName.size()),
          "subject");
    // GnuTLS takes both times as seconds since the Unix epoch.
    check(gnutls_x509_crt_set_activation_time(crt, fields.notBefore.time_since_epoch().count()), "not before");
    check(gnutls_x509_crt_set_expiration_time(crt, fields.notAfter.time_since_epoch().count()), "not after");
    check(gnutls_x509_crt_set_key(crt, key.handle_->key), "subject public key");

    // Basic constraints and key usage are written by OID: GnuTLS's own setters would mark them
    // critical. A basic constraints sequence with cA left at its default is empty.
    setExtension(crt, GNUTLS_X509EXT_OID_BASIC_CONSTRAINTS, Bytes{0x30, 0x00});
    gnutls_datum_t keyUsage{};
    check(gnutls_x509_ext_export_key_usage(GNUTLS_KEY_DIGITAL_SIGNATURE | GNUTLS_KEY_KEY_ENCIPHERMENT
                                               | GNUTLS_KEY_KEY_AGREEMENT,
                                           &keyUsage),
          "key usage");
    setExtension(crt, GNUTLS_X509EXT_OID_KEY_USAGE, takeDatum(keyUsage));
    // Each call adds a purpose to the same extended key usage extension, so the certificate serves
    // for both ends of a TLS connection.
    check(gnutls_x509_crt_set_key_purpose_oid(crt, GNUTLS_KP_TLS_WWW_SERVER, 0), "server authentication");
    check(gnutls_x509_crt_set_key_purpose_oid(crt, GNUTLS_KP_TLS_WWW_CLIENT, 0), "client authentication");
    check(gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_DNSNAME, fields.dnsName.data(),
                                               static_cast<unsigned>(fields.dnsName.size()), GNUTLS_FSAN_SET),
          "subject alternative name");

    // Signing with itself as the issuer copies the subject into the issuer.
    check(gnutls_x509_crt_sign2(crt, crt, key.handle_->key, GNUTLS_DIG_SHA256, 0), "signature");
    gnutls_datum_t out{};
    check(gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_DER, &out), "certificate export");
    return takeDatum(out);
}

std::optional<std::string> certificateCommonName(const Bytes &certificateDer)
{
    Certificate certificate;
    gnutls_x509_dn_t subject = nullptr;
    if (!certificate.import(certificateDer) || gnutls_x509_crt_get_subject(certificate.crt, &subject) < 0)
        return std::nullopt;
    // Read the attribute itself: GnuTLS's text form writes values it cannot show as "#" and hex.
    gnutls_x509_ava_st ava{};
    // The subject is a list of RDNs, each holding one or more attributes. Failing at index 0 means
    // there is no such RDN, so the name has ended without a common name; failing later only ends
    // this RDN.
    for (int rdn = 0;; ++rdn) {
        for (int index = 0;; ++index) {
            if (gnutls_x509_dn_get_rdn_ava(subject, rdn, index, &ava) < 0) {
                if (index == 0)
                    return std::nullopt;
                break;
            }
            const std::string_view oid(reinterpret_cast<const char *>(ava.oid.data), ava.oid.size);
            // The OID is cut at a NUL, so it compares equal whether or not its size counts a
            // terminator.
            if (oid.substr(0, oid.find('\0')) != GNUTLS_OID_X520_COMMON_NAME)
                continue;
            constexpr unsigned long utf8String = 12, printableString = 19, ia5String = 22;
            // The first common name decides: with another string type, or empty, the result is
            // absent and no later one is tried.
            if (ava.value_tag != utf8String && ava.value_tag != printableString && ava.value_tag != ia5String)
                return std::nullopt;
            // The attribute points into the certificate's memory, so the text is copied before the
            // certificate is freed.
            std::string name(reinterpret_cast<const char *>(ava.value.data), ava.value.size);
            if (name.empty())
                return std::nullopt;
            return name;
        }
    }
}

std::optional<Bytes> certificatePublicKeyDer(const Bytes &certificateDer)
{
    Certificate certificate;
    if (!certificate.import(certificateDer))
        return std::nullopt;
    PublicKey publicKey;
    if (gnutls_pubkey_import_x509(publicKey.key, certificate.crt, 0) < 0)
        return std::nullopt;
    // An export failure becomes an absent result like a parse failure. Failing to set up the
    // GnuTLS objects above still throws.
    try {
        return publicKey.der();
    } catch (const CryptoError &) {
        return std::nullopt;
    }
}

} // namespace quorvel::platform
