// The certificate of a new identity, read back with GnuTLS's own parser.
#include "transport/tls_identity.h"

#include "support/in_memory_keychain.h"

#include <QDateTime>
#include <QTemporaryDir>

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <gtest/gtest.h>

#include <ctime>

namespace {

using namespace quorvel;
using transport::TLSIdentity;

// Makes one identity for each test and parses its certificate into crt, which the tests then only
// read. The time bounds and the label are taken at the making, because the TLSIdentity itself
// lives no longer than SetUp.
class IdentityCertificate : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The path is captured by value, so each settings object the identity asks for opens the
        // same file in the temporary directory, away from the user's real settings.
        TLSIdentity tlsIdentity(keychain, [path = directory.filePath("settings.ini")] {
            return std::make_unique<QSettings>(path, QSettings::IniFormat);
        });
        // The clock the identity reads: time() may lag it by a tick, into the second before.
        madeAfter = std::time_t(QDateTime::currentSecsSinceEpoch());
        // The two clock readings enclose this call, so the start of validity must lie between
        // them, both ends included.
        identity = tlsIdentity.localIdentity();
        madeBefore = std::time_t(QDateTime::currentSecsSinceEpoch());
        label = tlsIdentity.label();

        ASSERT_EQ(gnutls_x509_crt_init(&crt), 0);
        // The datum only points into identity's buffer and owns nothing, so it must not be freed.
        const gnutls_datum_t der{identity.certificateDer.data(), static_cast<unsigned>(identity.certificateDer.size())};
        ASSERT_EQ(gnutls_x509_crt_import(crt, &der, GNUTLS_X509_FMT_DER), 0);
    }
    // This runs even when an assertion stops SetUp early, which is why crt starts out null.
    void TearDown() override { gnutls_x509_crt_deinit(crt); }

    QTemporaryDir directory;
    quorvel::testing::InMemoryKeychain keychain;
    transport::LocalIdentity identity;
    std::string label;
    std::time_t madeAfter = 0, madeBefore = 0;
    gnutls_x509_crt_t crt = nullptr;
};

// Copies the bytes, so the result stays valid after the datum is freed.
std::vector<std::uint8_t> bytesOf(const gnutls_datum_t &datum) { return {datum.data, datum.data + datum.size}; }

TEST_F(IdentityCertificate, IsAV3EcdsaSha256CertificateOfAP256Key)
{
    EXPECT_EQ(gnutls_x509_crt_get_version(crt), 3);
    EXPECT_EQ(gnutls_x509_crt_get_signature_algorithm(crt), GNUTLS_SIGN_ECDSA_SHA256);
    gnutls_ecc_curve_t curve{};
    gnutls_datum_t x{}, y{};
    // Only the curve is of interest, but GnuTLS allocates both coordinates for the caller, who has
    // to free them.
    ASSERT_EQ(gnutls_x509_crt_get_pk_ecc_raw(crt, &curve, &x, &y), 0);
    gnutls_free(x.data);
    gnutls_free(y.data);
    EXPECT_EQ(curve, GNUTLS_ECC_CURVE_SECP256R1);

    // The certificate is passed as its own issuer, being self-signed. A return of 0 only says that
    // the check ran; the verdict is in status, which starts with all bits set so that an untouched
    // value cannot pass.
    unsigned status = ~0u;
    // The signature alone: the validity is judged below, and GnuTLS reads the time from a clock
    // that may still be in the second before the one the certificate was made in.
    ASSERT_EQ(gnutls_x509_crt_verify(crt, &crt, 1, GNUTLS_VERIFY_DISABLE_TIME_CHECKS, &status), 0);
    EXPECT_EQ(status, 0u) << "the self-signature verifies";

    // The private key handed to TLS is the certificate's.
    gnutls_x509_privkey_t key = nullptr;
    ASSERT_EQ(gnutls_x509_privkey_init(&key), 0);
    const gnutls_datum_t keyDer{identity.privateKeyDer.data(), static_cast<unsigned>(identity.privateKeyDer.size())};
    // The key is expected as unencrypted PKCS #8, hence the null password and the plain flag.
    ASSERT_EQ(gnutls_x509_privkey_import_pkcs8(key, &keyDer, GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN), 0);
    // A key id is a digest of the public key, computed alike from a private key and a certificate,
    // so equal ids show that the two belong together. Each size goes in as the buffer's capacity
    // and comes back as the length used.
    unsigned char keyId[64], certificateKeyId[64];
    size_t keyIdSize = sizeof keyId, certificateKeyIdSize = sizeof certificateKeyId;
    ASSERT_EQ(gnutls_x509_privkey_get_key_id(key, 0, keyId, &keyIdSize), 0);
    ASSERT_EQ(gnutls_x509_crt_get_key_id(crt, 0, certificateKeyId, &certificateKeyIdSize), 0);
    EXPECT_EQ(std::vector<unsigned char>(keyId, keyId + keyIdSize),
              std::vector<unsigned char>(certificateKeyId, certificateKeyId + certificateKeyIdSize));
    gnutls_x509_privkey_deinit(key);
}

TEST_F(IdentityCertificate, SerialIsAPositiveIntegerOfAtMostSixteenBytes)
{
    unsigned char serial[64];
    size_t size = sizeof serial;
    ASSERT_EQ(gnutls_x509_crt_get_serial(crt, serial, &size), 0);
    ASSERT_GE(size, 1u);
    // A DER integer is signed, so a set top bit in the first byte would make the serial negative.
    EXPECT_EQ(serial[0] & 0x80, 0) << "positive";
    // A leading zero byte is allowed only to keep the number positive: 00 9c needs it, 00 1c does
    // not.
    if (size > 1 && serial[0] == 0) {
        EXPECT_NE(serial[1] & 0x80, 0) << "no redundant leading zero";
    }
    // The sign byte is not counted, so a 16-byte value with its top bit set may take 17 bytes.
    EXPECT_LE(size - (serial[0] == 0 ? 1 : 0), 16u);
}

TEST_F(IdentityCertificate, SubjectAndIssuerAreTheLabelAsAUtf8StringCommonName)
{
    // The subject is a view into crt and goes away with it, so it is not freed here.
    gnutls_x509_dn_t subject = nullptr;
    ASSERT_EQ(gnutls_x509_crt_get_subject(crt, &subject), 0);
    gnutls_x509_ava_st ava{};
    ASSERT_EQ(gnutls_x509_dn_get_rdn_ava(subject, 0, 0, &ava), 0);
    EXPECT_STREQ(reinterpret_cast<char *>(ava.oid.data), GNUTLS_OID_X520_COMMON_NAME);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(ava.value.data), ava.value.size), label);
    EXPECT_EQ(ava.value_tag, 12u) << "UTF8String";
    // Looking one past the first entry, at each level in turn, has to fail; that proves the common
    // name stands alone.
    EXPECT_LT(gnutls_x509_dn_get_rdn_ava(subject, 0, 1, &ava), 0) << "one attribute";
    EXPECT_LT(gnutls_x509_dn_get_rdn_ava(subject, 1, 0, &ava), 0) << "one relative distinguished name";

    // Comparing the encoded names also catches a difference in string type that a comparison of
    // the text would miss.
    gnutls_datum_t subjectDer{}, issuerDer{};
    ASSERT_EQ(gnutls_x509_crt_get_raw_dn(crt, &subjectDer), 0);
    ASSERT_EQ(gnutls_x509_crt_get_raw_issuer_dn(crt, &issuerDer), 0);
    EXPECT_EQ(bytesOf(issuerDer), bytesOf(subjectDer));
    gnutls_free(subjectDer.data);
    gnutls_free(issuerDer.data);
}

TEST_F(IdentityCertificate, IsValidFor365CalendarDaysFromItsMaking)
{
    const auto notBefore = gnutls_x509_crt_get_activation_time(crt);
    const auto notAfter = gnutls_x509_crt_get_expiration_time(crt);
    EXPECT_GE(notBefore, madeAfter);
    EXPECT_LE(notBefore, madeBefore);
    // addDays works on local calendar time, so if the two dates fall on different sides of a clock
    // change, the span is an hour more or less than 365 times 86,400 seconds. The expected value
    // is computed in the same way for that reason.
    EXPECT_EQ(notAfter, QDateTime::fromSecsSinceEpoch(notBefore).addDays(365).toSecsSinceEpoch());
}

TEST_F(IdentityCertificate, CarriesTheFourExtensionsInOrderNoneCritical)
{
    struct Expected {
        const char *oid;
        std::vector<std::uint8_t> der;    // empty: checked below by field
    };
    // The rows stand in the order the certificate must use, since the loop below looks extensions
    // up by index and not by OID.
    const Expected expected[] = {
        {"2.5.29.19", {0x30, 0x00}},                  // basic constraints: cA absent, no path length
        {"2.5.29.15", {0x03, 0x02, 0x03, 0xa8}},      // digitalSignature, keyEncipherment, keyAgreement
        {"2.5.29.37", {}},
        {"2.5.29.17", {}},
    };
    unsigned index = 0;
    // Only the code for no more data ends the loop; any other failure stops the test, so a read
    // error cannot pass for the end of the list.
    for (;; ++index) {
        char oid[128];
        size_t oidSize = sizeof oid;
        // Starts at neither 0 nor 1, so the check below fails unless GnuTLS really writes the
        // flag.
        unsigned critical = 9;
        const int result = gnutls_x509_crt_get_extension_info(crt, index, oid, &oidSize, &critical);
        if (result == GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE)
            break;
        ASSERT_EQ(result, 0);
        // This has to come before expected is indexed, or a fifth extension would read past the
        // array.
        ASSERT_LT(index, std::size(expected)) << "extra extension " << oid;
        SCOPED_TRACE(oid);
        EXPECT_STREQ(oid, expected[index].oid);
        EXPECT_EQ(critical, 0u);
        if (!expected[index].der.empty()) {
            gnutls_datum_t data{};
            ASSERT_EQ(gnutls_x509_crt_get_extension_data2(crt, index, &data), 0);
            EXPECT_EQ(bytesOf(data), expected[index].der);
            gnutls_free(data.data);
        }
    }
    EXPECT_EQ(index, 4u);

    const char *purposes[] = {GNUTLS_KP_TLS_WWW_SERVER, GNUTLS_KP_TLS_WWW_CLIENT};
    // Runs one step past the array on purpose: 0 and 1 must match in order, and 2 must find
    // nothing, which rules out a further purpose.
    for (unsigned i = 0; i <= std::size(purposes); ++i) {
        char oid[128];
        size_t size = sizeof oid;
        const int result = gnutls_x509_crt_get_key_purpose_oid(crt, i, oid, &size, nullptr);
        if (i == std::size(purposes)) {
            EXPECT_EQ(result, GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE);
        } else {
            ASSERT_EQ(result, 0);
            EXPECT_STREQ(oid, purposes[i]);
        }
    }

    char name[256];
    size_t size = sizeof name;
    // On success this call returns the kind of name, not 0, so one comparison checks both that a
    // name exists and that it is a DNS name.
    ASSERT_EQ(gnutls_x509_crt_get_subject_alt_name(crt, 0, name, &size, nullptr), GNUTLS_SAN_DNSNAME);
    EXPECT_EQ(std::string(name, size), "Tessaro Mac._tessaro._udp.local");
    // The call before left the name's length here. Without the reset, a second name could fail for
    // lack of room instead of being found.
    size = sizeof name;
    EXPECT_EQ(gnutls_x509_crt_get_subject_alt_name(crt, 1, name, &size, nullptr), GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE);
}

} // namespace
