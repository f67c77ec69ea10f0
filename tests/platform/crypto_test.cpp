// The GnuTLS certificate builder's encodings and the key and name helpers, read back with
// GnuTLS's parser or against fixed bytes.
#include "platform/crypto.h"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace quorvel::platform;
using namespace std::chrono;

// A valid set of fields from which each test changes only what it checks. The clock is cut to
// whole seconds because the finer system time does not convert to seconds implicitly.
SelfSignedCertificateFields fieldsWith(std::string commonName)
{
    const auto now = time_point_cast<seconds>(system_clock::now());
    return {.commonName = std::move(commonName), .serialNumber = {0x01}, .notBefore = now, .notAfter = now + days(1), .dnsName = "x.local"};
}

bool contains(const Bytes &haystack, const Bytes &needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// A DER integer is signed and as short as possible. Leading zeros go, so 00 00 12 34 becomes 12
// 34, but a first byte of 0x80 or more would read as negative, so 80 01 becomes 00 80 01. In 00 80
// the zero is therefore needed and stays.
TEST(CertificateBuilder, WritesTheSerialAsAMinimalPositiveInteger)
{
    const struct {
        Bytes magnitude;
        Bytes encoded;    // the INTEGER's content octets
    } cases[] = {
        {{0x00, 0x00, 0x12, 0x34}, {0x12, 0x34}},
        {{0x80, 0x01}, {0x00, 0x80, 0x01}},
        {{0x7f, 0xff}, {0x7f, 0xff}},
        {{0x00, 0x80}, {0x00, 0x80}},
    };
    const auto key = P256PrivateKey::generate();
    for (const auto &c : cases) {
        auto fields = fieldsWith("serial");
        fields.serialNumber = c.magnitude;
        const auto der = makeSelfSignedCertificate(key, fields);
        gnutls_x509_crt_t crt;
        gnutls_x509_crt_init(&crt);
        // The datum's pointer is not const although the import only reads from it, hence the cast.
        const gnutls_datum_t datum{const_cast<unsigned char *>(der.data()), static_cast<unsigned>(der.size())};
        ASSERT_EQ(gnutls_x509_crt_import(crt, &datum, GNUTLS_X509_FMT_DER), 0);
        unsigned char serial[32];
        // Goes in as the buffer's capacity and comes back as the number of bytes written.
        size_t size = sizeof serial;
        ASSERT_EQ(gnutls_x509_crt_get_serial(crt, serial, &size), 0);
        EXPECT_EQ(Bytes(serial, serial + size), c.encoded);
        gnutls_x509_crt_deinit(crt);
    }
}

TEST(CertificateBuilder, WritesUtcTimeUntil2049AndGeneralizedTimeAfter)
{
    // The literals are split after the length byte because a hex escape takes every hex digit that
    // follows it: joined, the year would become part of \x0d. Tag 0x17 has 13 characters and a
    // two-digit year, tag 0x18 has 15 and a four-digit year.
    const struct {
        sys_seconds notAfter;
        std::string encoded;    // tag, length and text of the time
    } cases[] = {
        {sys_days(2027y / 3 / 4) + 5h + 6min + 7s, "\x17\x0d" "270304050607Z"},
        {sys_days(2049y / 12 / 31) + 23h + 59min + 59s, "\x17\x0d" "491231235959Z"},
        {sys_days(2050y / 1 / 1), "\x18\x0f" "20500101000000Z"},
    };
    const auto key = P256PrivateKey::generate();
    for (const auto &c : cases) {
        auto fields = fieldsWith("time");
        fields.notAfter = c.notAfter;
        // Searches the raw bytes, since a parser would return the same kind of time for both
        // encodings and hide which one was written.
        EXPECT_TRUE(contains(makeSelfSignedCertificate(key, fields), Bytes(c.encoded.begin(), c.encoded.end()))) << c.encoded;
    }
}

TEST(CertificateCommonName, ReadsTheSubjectsCommonName)
{
    const auto key = P256PrivateKey::generate();
    EXPECT_EQ(certificateCommonName(makeSelfSignedCertificate(key, fieldsWith("张三的头显"))), "张三的头显");
    // An empty name reads back as no name, not as an empty string.
    EXPECT_EQ(certificateCommonName(makeSelfSignedCertificate(key, fieldsWith(""))), std::nullopt);
    // A well-formed but empty DER sequence: it parses as DER, yet it is no certificate.
    EXPECT_EQ(certificateCommonName({0x30, 0x00}), std::nullopt);
    EXPECT_EQ(certificateCommonName({}), std::nullopt);
}

TEST(P256PrivateKey, RoundTripsThroughPkcs8AndMatchesItsCertificate)
{
    const auto key = P256PrivateKey::generate();
    const auto restored = P256PrivateKey::fromPkcs8Der(key.pkcs8Der());
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->publicKeyDer(), key.publicKeyDer());
    EXPECT_EQ(certificatePublicKeyDer(makeSelfSignedCertificate(key, fieldsWith("k"))), key.publicKeyDer());
    // A second key must differ, or the equalities above would also hold for a generator that
    // returns a constant.
    EXPECT_NE(P256PrivateKey::generate().publicKeyDer(), key.publicKeyDer());

    auto damaged = key.pkcs8Der();
    // Half the bytes leave the outer DER length pointing past the end, so the import must refuse
    // it.
    damaged.resize(damaged.size() / 2);
    EXPECT_FALSE(P256PrivateKey::fromPkcs8Der(damaged));
    EXPECT_FALSE(P256PrivateKey::fromPkcs8Der({}));
}

TEST(Sha256, MatchesTheStandardVectors)
{
    // Writes the high four bits first, so byte 0xe3 becomes "e3" and leading zeros are kept.
    const auto hex = [](const Bytes &bytes) {
        std::string text;
        for (auto byte : bytes)
            text += "0123456789abcdef"[byte >> 4], text += "0123456789abcdef"[byte & 15];
        return text;
    };
    EXPECT_EQ(hex(sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex(sha256({'a', 'b', 'c'})), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

} // namespace
