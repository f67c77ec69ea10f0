// Pinning decisions and every way the keychain can fail them, against the in-memory keychain.
#include "transport/certificate_trust_manager.h"

#include "support/in_memory_keychain.h"
#include "trust_test_certificates.h"

#include <gtest/gtest.h>

namespace {

using namespace quorvel;
using platform::KeychainItemClass;
using platform::KeychainStatus;
using quorvel::testing::InMemoryKeychain;
using quorvel::testing::makePeerCertificate;
using transport::CertificateTrustManager;
using Op = InMemoryKeychain::Operation;

class CertificateTrust : public ::testing::Test {
protected:
    std::optional<std::string> pinOf(const std::string &subject) const
    {
        for (const auto &item : keychain.items()) {
            if (item.itemClass == KeychainItemClass::genericPassword
                && item.attributes == platform::KeychainAttributes{.service = CertificateTrustManager::service, .account = subject})
                return std::string(item.data.begin(), item.data.end());
        }
        return std::nullopt;
    }

    InMemoryKeychain keychain;
    CertificateTrustManager trust{keychain};
    const transport::Bytes peerA = makePeerCertificate("peer-a");
    const transport::Bytes otherPeerA = makePeerCertificate("peer-a");
    const transport::Bytes peerB = makePeerCertificate("peer-b");
};

TEST_F(CertificateTrust, FirstContactPinsTheFingerprintAndTheSameCertificateLaterPassesWithoutAWrite)
{
    EXPECT_TRUE(trust.verify({peerA}));
    EXPECT_EQ(pinOf("peer-a"), CertificateTrustManager::fingerprint(peerA));

    keychain.clearCalls();
    EXPECT_TRUE(trust.verify({peerA}));
    EXPECT_TRUE(keychain.writes().empty());
}

TEST_F(CertificateTrust, ADifferentCertificateOfAPinnedSubjectIsRefusedAndThePinKept)
{
    ASSERT_TRUE(trust.verify({peerA}));
    keychain.clearCalls();

    EXPECT_FALSE(trust.verify({otherPeerA}));
    EXPECT_EQ(pinOf("peer-a"), CertificateTrustManager::fingerprint(peerA));
    EXPECT_TRUE(keychain.writes().empty());
    EXPECT_TRUE(trust.verify({peerB})) << "other subjects have pins of their own";
}

TEST_F(CertificateTrust, OnlyTheLeafIsJudged)
{
    ASSERT_TRUE(trust.verify({peerA, peerB}));
    EXPECT_FALSE(pinOf("peer-b")) << "the rest of the chain is not pinned";
    EXPECT_FALSE(trust.verify({otherPeerA, peerA})) << "a pinned certificate further down does not help";
}

TEST_F(CertificateTrust, RefusesChainsWithoutAUsableLeaf)
{
    const struct {
        const char *name;
        std::vector<transport::Bytes> chain;
    } cases[] = {
        {"no certificate", {}},
        {"a leaf that is not a certificate", {{0x30, 0x03, 0x02, 0x01, 0x00}}},
        {"an empty leaf", {{}}},
        {"a leaf without a common name", {makePeerCertificate("")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(trust.verify(c.chain));
    }
    EXPECT_TRUE(keychain.items().empty());
}

TEST_F(CertificateTrust, ThePinMustMatchExactly)
{
    const auto exact = CertificateTrustManager::fingerprint(peerA);
    std::string upper = exact;
    for (auto &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const struct {
        const char *name;
        std::string storedPin;
        bool accepted;
    } cases[] = {
        {"the same text", exact, true},
        {"upper case", upper, false},
        {"a prefix", exact.substr(0, 63), false},
        {"a trailing newline", exact + "\n", false},
        {"empty", "", false},
        {"not UTF-8", "\xff\xfe", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        keychain.delete_({KeychainItemClass::genericPassword, {}});
        keychain.add({KeychainItemClass::genericPassword,
                      {.service = CertificateTrustManager::service, .account = "peer-a"},
                      {c.storedPin.begin(), c.storedPin.end()}});
        EXPECT_EQ(trust.verify({peerA}), c.accepted);
        EXPECT_EQ(pinOf("peer-a"), c.storedPin) << "a verification never rewrites a pin";
    }
}

TEST_F(CertificateTrust, NoKeychainFailureTurnsIntoAcceptance)
{
    const KeychainStatus statuses[] = {KeychainStatus::ioError, KeychainStatus::notAvailable, KeychainStatus::interactionNotAllowed,
                                       KeychainStatus::duplicateItem, KeychainStatus::param, static_cast<KeychainStatus>(-1234)};
    for (const bool pinned : {false, true}) {
        for (const auto operation : {Op::copyMatching, Op::add}) {
            for (const auto status : statuses) {
                SCOPED_TRACE(::testing::Message() << "pinned " << pinned << ", operation " << int(operation) << ", status "
                                                  << toRaw(status));
                keychain.clearFailures();
                keychain.delete_({KeychainItemClass::genericPassword, {}});
                if (pinned)
                    ASSERT_TRUE(trust.verify({peerA}));
                keychain.failOperation(operation, status);
                if (!pinned || operation == Op::copyMatching)
                    EXPECT_FALSE(trust.verify({peerA})) << "even the pinned certificate, when its pin cannot be read";
                EXPECT_FALSE(trust.verify({otherPeerA}));
                EXPECT_FALSE(trust.verify({peerB}));
                EXPECT_EQ(pinOf("peer-a"), pinned ? std::optional(CertificateTrustManager::fingerprint(peerA)) : std::nullopt);
            }
        }
    }
}

TEST_F(CertificateTrust, AfterAResetAnyCertificateIsPinnedAnew)
{
    ASSERT_TRUE(trust.verify({peerA}));
    ASSERT_TRUE(trust.verify({peerB}));
    keychain.add({KeychainItemClass::genericPassword, {.service = "another.service", .account = "peer-a"}, {1}});

    EXPECT_TRUE(trust.resetTrustedPeers());
    EXPECT_FALSE(pinOf("peer-a"));
    EXPECT_FALSE(pinOf("peer-b"));
    EXPECT_EQ(keychain.items().size(), 1u) << "items of other services stay";

    EXPECT_TRUE(trust.verify({otherPeerA}));
    EXPECT_EQ(pinOf("peer-a"), CertificateTrustManager::fingerprint(otherPeerA));
    EXPECT_FALSE(trust.verify({peerA}));
}

TEST_F(CertificateTrust, ResetSucceedsWithoutPinsAndFailsWhenTheKeychainDoes)
{
    EXPECT_TRUE(trust.resetTrustedPeers());

    ASSERT_TRUE(trust.verify({peerA}));
    keychain.failOperation(Op::delete_, KeychainStatus::interactionNotAllowed);
    EXPECT_FALSE(trust.resetTrustedPeers());
    EXPECT_TRUE(pinOf("peer-a"));
}

TEST(CertificateFingerprint, IsTheLowercaseHexSha256OfTheDer)
{
    EXPECT_EQ(CertificateTrustManager::fingerprint({'a', 'b', 'c'}),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const auto text = CertificateTrustManager::fingerprint(makePeerCertificate("peer"));
    EXPECT_EQ(text.size(), 64u);
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
}

} // namespace
