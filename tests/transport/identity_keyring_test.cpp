// The identity and the pins on the real Secret Service of the test session.
#include "transport/certificate_trust_manager.h"
#include "transport/tls_identity.h"

#include "platform/crypto.h"
#include "platform/linux/secret_keychain.h"
#include "trust_test_certificates.h"

#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <atomic>

namespace {

using namespace quorvel;
using platform::Keychain;
using platform::KeychainItemClass;
using platform::KeychainStatus;
using transport::CertificateTrustManager;
using transport::TLSIdentity;

// Counts the calls that change the store.
class CountingKeychain final : public Keychain {
public:
    // Keeps a reference, so the wrapped keychain must outlive this one.
    explicit CountingKeychain(Keychain &inner)
        : inner_(inner)
    {
    }
    std::atomic<int> writes = 0;    // the pins are written from the trust manager's thread

    // The comma operator counts before forwarding, so a call that fails in the store is counted
    // too. Reads through copyMatching leave the counter alone.
    KeychainStatus add(const platform::KeychainItem &item) override { return ++writes, inner_.add(item); }
    KeychainStatus update(const platform::KeychainQuery &query, const platform::Bytes &data) override
    {
        return ++writes, inner_.update(query, data);
    }
    platform::KeychainMatches copyMatching(const platform::KeychainQuery &query) override { return inner_.copyMatching(query); }
    KeychainStatus delete_(const platform::KeychainQuery &query) override { return ++writes, inner_.delete_(query); }

private:
    Keychain &inner_;
};

class OnTheKeyring : public ::testing::Test {
protected:
    // A schema of this test's own keeps parallel tests (and their resets) apart.
    platform::SecretKeychain keyring{{.schemaName = "com.quorvel.test." + QUuid::createUuid().toString(QUuid::Id128).toStdString()}};
    // Declaration order matters here: the wrapper needs the keyring, and tlsIdentity below needs
    // both the wrapper and the directory, whose path is taken while tlsIdentity is being
    // constructed. Destruction runs in reverse, so nothing outlives what it refers to.
    CountingKeychain keychain{keyring};
    QTemporaryDir directory;
    // The factory captures the path by value and opens the same file at each call, so settings
    // written through one object can be read through the next.
    TLSIdentity tlsIdentity{keychain, [path = directory.filePath("settings.ini")] {
                                return std::make_unique<QSettings>(path, QSettings::IniFormat);
                            }};

    // Asks the keyring itself rather than the counting wrapper, so the result is what the store
    // really holds under that label.
    std::size_t countOf(KeychainItemClass itemClass, const std::string &label)
    {
        return keyring.copyMatching({itemClass, {.label = label}}).items.size();
    }
};

TEST_F(OnTheKeyring, FirstStartCreatesTheIdentityAndALaterStartOnlyReadsIt)
{
    const auto first = tlsIdentity.localIdentity();
    const auto label = tlsIdentity.label();
    EXPECT_EQ(countOf(KeychainItemClass::key, label), 1u);
    EXPECT_EQ(countOf(KeychainItemClass::certificate, label), 1u);
    EXPECT_EQ(platform::certificateCommonName(first.certificateDer), label);

    // Creating the identity wrote to the store; starting again from zero makes the final check
    // cover the second call alone.
    keychain.writes = 0;
    const auto later = tlsIdentity.localIdentity();
    EXPECT_EQ(later.certificateDer, first.certificateDer);
    EXPECT_EQ(later.privateKeyDer, first.privateKeyDer);
    EXPECT_EQ(keychain.writes, 0);
}

TEST_F(OnTheKeyring, AHalfIdentityIsCleanedUpAndMadeAnew)
{
    // Each pass deletes one half and leaves the other behind. The second pass starts from the
    // identity renewed in the first.
    for (const auto lost : {KeychainItemClass::certificate, KeychainItemClass::key}) {
        SCOPED_TRACE(lost == KeychainItemClass::key ? "certificate without key" : "key without certificate");
        const auto old = tlsIdentity.localIdentity();
        const auto label = tlsIdentity.label();
        ASSERT_EQ(keyring.delete_({lost, {.label = label}}), KeychainStatus::success);

        const auto renewed = tlsIdentity.localIdentity();

        EXPECT_NE(renewed.certificateDer, old.certificateDer);
        EXPECT_NE(renewed.privateKeyDer, old.privateKeyDer);
        // Exactly one item of each class under the old label shows that the surviving half was
        // replaced, not joined by a second one, and that the label stayed the same.
        EXPECT_EQ(countOf(KeychainItemClass::key, label), 1u);
        EXPECT_EQ(countOf(KeychainItemClass::certificate, label), 1u);
        const auto key = platform::P256PrivateKey::fromPkcs8Der(renewed.privateKeyDer);
        ASSERT_TRUE(key);
        // Two new halves could still come from different pairs, so the certificate's public key is
        // compared with the one derived from the private key.
        EXPECT_EQ(platform::certificatePublicKeyDer(renewed.certificateDer), key->publicKeyDer());
    }
}

TEST_F(OnTheKeyring, PinsLiveThroughTheirWholeLifecycle)
{
    CertificateTrustManager trust(keychain);
    const auto peer = quorvel::testing::makePeerCertificate("peer");
    // Has the same common name as the peer, so only the certificate itself can tell the two apart.
    const auto impostor = quorvel::testing::makePeerCertificate("peer");

    EXPECT_TRUE(trust.resetTrustedPeers()) << "nothing to delete";
    EXPECT_TRUE(trust.verify({peer}));
    // Pins are written on another thread. Without this wait the first pin's write could land after
    // the reset below and be counted against the later calls.
    trust.waitForPendingWrites();
    keychain.writes = 0;
    EXPECT_TRUE(trust.verify({peer}));
    EXPECT_FALSE(trust.verify({impostor}));
    // Waits again before reading the counter, so that a write still queued by either call cannot
    // escape the check.
    trust.waitForPendingWrites();
    EXPECT_EQ(keychain.writes, 0);

    // A second manager over the same store has to get the pin from there. The impostor is tried
    // first: were the pin not found, it would be accepted as a first contact.
    CertificateTrustManager afterRestart(keychain);
    EXPECT_FALSE(afterRestart.verify({impostor}));
    EXPECT_TRUE(afterRestart.verify({peer}));

    EXPECT_TRUE(afterRestart.resetTrustedPeers());
    // With the pins gone, whoever comes first under the name is pinned, so the roles are now
    // swapped and the former peer is refused.
    EXPECT_TRUE(afterRestart.verify({impostor}));
    EXPECT_FALSE(afterRestart.verify({peer}));
    afterRestart.waitForPendingWrites();
}

// The imitating name is 14 characters of "Paired Headset", a NUL and an "x", hence the explicit
// length 16; built from the bare literal, the string would end at the NUL and equal the real name.
TEST_F(OnTheKeyring, ASubjectWithANulIsRefusedAndTheHeadsetItImitatesKeepsItsPin)
{
    CertificateTrustManager trust(keychain);
    const auto headset = quorvel::testing::makePeerCertificate("Paired Headset");
    ASSERT_TRUE(trust.verify({headset}));
    trust.waitForPendingWrites();
    keychain.writes = 0;

    // Once stored cut at the NUL, each such contact filed another "Paired Headset" pin.
    for (int contact = 0; contact < 3; ++contact)
        EXPECT_FALSE(trust.verify({quorvel::testing::makePeerCertificate(std::string("Paired Headset\0x", 16))}));
    trust.waitForPendingWrites();
    EXPECT_EQ(keychain.writes, 0);
    const auto pins = keyring.copyMatching({KeychainItemClass::genericPassword, {.service = CertificateTrustManager::service}});
    // Stops the test here if the count is wrong, as the next line indexes the first item.
    ASSERT_EQ(pins.items.size(), 1u);
    EXPECT_EQ(pins.items[0].attributes.account, "Paired Headset");

    EXPECT_TRUE(trust.verify({headset}));
    CertificateTrustManager afterRestart(keychain);
    EXPECT_TRUE(afterRestart.verify({headset}));
    EXPECT_TRUE(afterRestart.resetTrustedPeers());
}

} // namespace
