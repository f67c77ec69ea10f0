/*
 * Builds self-signed certificates with their keys at run time, and a verifier that accepts peers
 * by certificate hash. Each GnuTLS result that is checked turns into an exception on failure, and
 * exported buffers are copied into ordinary byte containers. The fingerprint stored with an
 * identity and the one computed by the verifier come from the same function, so the two strings
 * compare directly.
 */
#include "test_identity.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <ctime>
#include <stdexcept>

namespace quorvel::testing {
namespace {

// GnuTLS reports errors as negative codes, so zero and positive results pass.
void check(int rv, const char *what)
{
    if (rv < 0)
        throw std::runtime_error(std::string(what) + ": " + gnutls_strerror(rv));
}

// Takes over a buffer GnuTLS allocated: the bytes are copied first, then the original is released,
// so the datum must not be read afterwards.
transport::Bytes take(gnutls_datum_t &datum)
{
    transport::Bytes bytes(datum.data, datum.data + datum.size);
    gnutls_free(datum.data);
    return bytes;
}

} // namespace

std::string certificateFingerprint(const transport::Bytes &der)
{
    unsigned char digest[32];
    gnutls_hash_fast(GNUTLS_DIG_SHA256, der.data(), der.size(), digest);
    static const char *hex = "0123456789abcdef";
    std::string text;
    for (unsigned char b : digest) {
        // High nibble first, so byte 0x0a becomes "0a" and the 32 bytes always give 64 characters.
        text += hex[b >> 4];
        text += hex[b & 15];
    }
    return text;
}

TestIdentity makeTestIdentity(const std::string &commonName)
{
    gnutls_x509_privkey_t key;
    gnutls_x509_crt_t crt;
    check(gnutls_x509_privkey_init(&key), "key init");
    check(gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0),
          "key generate");
    check(gnutls_x509_crt_init(&crt), "crt init");
    check(gnutls_x509_crt_set_version(crt, 3), "version");
    unsigned char serial[16];
    gnutls_rnd(GNUTLS_RND_NONCE, serial, sizeof serial);
    // Clearing the top bit keeps the serial positive as a DER integer, and setting the low bit
    // keeps its first byte from being zero: 0x80 becomes 0x01.
    serial[0] = (serial[0] & 0x7f) | 1;
    check(gnutls_x509_crt_set_serial(crt, serial, sizeof serial), "serial");
    check(gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, commonName.data(), commonName.size()),
          "dn");
    const time_t now = time(nullptr);
    check(gnutls_x509_crt_set_activation_time(crt, now), "activation");
    check(gnutls_x509_crt_set_expiration_time(crt, now + 365L * 24 * 3600), "expiration");
    check(gnutls_x509_crt_set_key(crt, key), "set key");
    // The certificate is its own issuer. Subject, validity and key have to be set by now, because
    // the signature covers them.
    check(gnutls_x509_crt_sign2(crt, crt, key, GNUTLS_DIG_SHA256, 0), "sign");

    gnutls_datum_t der;
    check(gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_DER, &der), "export crt");
    TestIdentity result;
    result.identity.certificateDer = take(der);
    check(gnutls_x509_privkey_export2_pkcs8(key, GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN, &der),
          "export key");
    result.identity.privateKeyDer = take(der);
    result.fingerprint = certificateFingerprint(result.identity.certificateDer);
    gnutls_x509_crt_deinit(crt);
    gnutls_x509_privkey_deinit(key);
    return result;
}

transport::PeerCertificateVerifier acceptFingerprints(std::set<std::string> fingerprints)
{
    return [fingerprints = std::move(fingerprints)](const std::vector<transport::Bytes> &chain) {
        // The empty check must come first, since front() on an empty vector is undefined. Only the
        // first certificate counts; the rest of the chain is ignored.
        return !chain.empty() && fingerprints.count(certificateFingerprint(chain.front())) == 1;
    };
}

} // namespace quorvel::testing
