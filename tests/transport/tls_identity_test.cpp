// The identity's algorithm and every failure path, against the in-memory keychain.
#include "transport/tls_identity.h"

#include "platform/crypto.h"
#include "support/in_memory_keychain.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace quorvel;
using platform::KeychainItem;
using platform::KeychainItemClass;
using platform::KeychainStatus;
using quorvel::testing::InMemoryKeychain;
using transport::TLSIdentity;
using Call = InMemoryKeychain::Call;
using Op = InMemoryKeychain::Operation;

// The settings file and the keychain belong to the fixture and outlive each TLSIdentity, so
// calling makeIdentity twice in one test plays two starts of the program on the same machine.
// googletest builds a new fixture for each test, so no identifier or keychain item carries over.
class TLSIdentityTest : public ::testing::Test {
protected:
    // The identity works on the fixture's own keychain, which is why the tests can inspect items
    // and calls afterwards. The lambda holds the path by value and opens a new QSettings on each
    // call, always over the same INI file.
    TLSIdentity makeIdentity()
    {
        return TLSIdentity(keychain, [path = settingsPath()] { return std::make_unique<QSettings>(path, QSettings::IniFormat); });
    }
    QString settingsPath() const { return directory.filePath("settings.ini"); }
    // Reads through a separate QSettings instead of asking the identity, so it shows what was
    // really stored. A missing key gives an empty string, which the failure test relies on.
    QString storedIdentifier() const
    {
        return QSettings(settingsPath(), QSettings::IniFormat).value(TLSIdentity::installationIdKey).toString();
    }

    // Returns copies, so a result stays usable after the keychain changes.
    std::vector<KeychainItem> itemsOf(KeychainItemClass itemClass) const
    {
        std::vector<KeychainItem> items;
        for (const auto &item : keychain.items()) {
            if (item.itemClass == itemClass)
                items.push_back(item);
        }
        return items;
    }

    // Stores a complete identity under the label, as a previous start would have.
    void storeIdentity(const std::string &label)
    {
        auto identity = makeIdentity();
        identity.localIdentity();
        // The label does not steer what is made. It derives from the identifier in the settings
        // file, so callers pass makeIdentity().label() and this checks that another object arrives
        // at the same one.
        ASSERT_EQ(identity.label(), label);
        // Forgets the calls made while storing, so that writes() later reports just the start
        // under test.
        keychain.clearCalls();
    }

    // A pair matches when the public key derived from the private key equals the one inside the
    // certificate. The assertion on the parsed key returns early, so an unreadable key is never
    // dereferenced.
    static void expectPaired(const transport::LocalIdentity &identity)
    {
        const auto key = platform::P256PrivateKey::fromPkcs8Der(identity.privateKeyDer);
        ASSERT_TRUE(key);
        EXPECT_EQ(platform::certificatePublicKeyDer(identity.certificateDer), key->publicKeyDer());
    }

    QTemporaryDir directory;
    InMemoryKeychain keychain;
};

TEST_F(TLSIdentityTest, FirstStartStoresALowercaseUuidAndMakesTheIdentity)
{
    auto tlsIdentity = makeIdentity();
    const auto identity = tlsIdentity.localIdentity();

    const auto identifier = storedIdentifier();
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$").match(identifier).hasMatch())
        << identifier.toStdString();
    const auto label = "com.nimbel.tessaro.transport." + identifier.toStdString();
    EXPECT_EQ(tlsIdentity.label(), label);

    const auto keys = itemsOf(KeychainItemClass::key);
    const auto certificates = itemsOf(KeychainItemClass::certificate);
    ASSERT_EQ(keys.size(), 1u);
    ASSERT_EQ(certificates.size(), 1u);
    // Whole attribute sets are compared, so an extra attribute fails too. The key repeats the
    // label as its application tag, in bytes without a terminating null, while the certificate
    // carries the label alone.
    EXPECT_EQ(keys[0].attributes, (platform::KeychainAttributes{.label = label, .applicationTag = platform::Bytes(label.begin(), label.end())}));
    EXPECT_EQ(certificates[0].attributes, (platform::KeychainAttributes{.label = label}));
    EXPECT_EQ(identity.certificateDer, certificates[0].data);
    expectPaired(identity);

    // The absent leftovers are cleaned up before anything is made.
    EXPECT_THAT(keychain.writes(), ::testing::ElementsAre(Call{Op::delete_, KeychainItemClass::certificate},
                                                          Call{Op::delete_, KeychainItemClass::key},
                                                          Call{Op::add, KeychainItemClass::key},
                                                          Call{Op::add, KeychainItemClass::certificate}));
}

TEST_F(TLSIdentityTest, LaterStartReadsTheSameIdentityWithoutWriting)
{
    // The TLSIdentity is a temporary that is gone after this statement, so the later start can get
    // the same identity only from the keychain and the settings file.
    const auto first = makeIdentity().localIdentity();
    keychain.clearCalls();
    QFile settings(settingsPath());
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    // Comparing the raw bytes catches any change to the file, not just a new identifier. Opening
    // it also requires that the first start has already written it to disk.
    const auto settingsBefore = settings.readAll();
    settings.close();

    const auto later = makeIdentity().localIdentity();

    EXPECT_EQ(later.certificateDer, first.certificateDer);
    EXPECT_EQ(later.privateKeyDer, first.privateKeyDer);
    EXPECT_TRUE(keychain.writes().empty());
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    EXPECT_EQ(settings.readAll(), settingsBefore);
}

TEST_F(TLSIdentityTest, IncompleteIdentitiesAreRemovedAndMadeAnew)
{
    struct Case {
        const char *name;
        bool keepKey;
        bool keepCertificate;
    };
    for (const auto &c : {Case{"only the key", true, false}, Case{"only the certificate", false, true}}) {
        SCOPED_TRACE(c.name);
        // Both rounds share one fixture, so each clears the keychain first. The settings file
        // stays, so both rounds work under the same label.
        keychain.delete_({KeychainItemClass::key, {}});
        keychain.delete_({KeychainItemClass::certificate, {}});
        const auto label = makeIdentity().label();
        storeIdentity(label);
        // Taken while both halves are still present, so the loop at the end can compare the new
        // items with the old key and the old certificate. The half that was kept must be replaced
        // as well: with "only the key", making a new certificate for the old key would fail.
        const auto old = keychain.items();
        if (!c.keepKey)
            keychain.delete_({KeychainItemClass::key, {}});
        if (!c.keepCertificate)
            keychain.delete_({KeychainItemClass::certificate, {}});
        keychain.clearCalls();

        const auto identity = makeIdentity().localIdentity();

        expectPaired(identity);
        const auto keys = itemsOf(KeychainItemClass::key);
        const auto certificates = itemsOf(KeychainItemClass::certificate);
        ASSERT_EQ(keys.size(), 1u);
        ASSERT_EQ(certificates.size(), 1u);
        for (const auto &item : old)
            EXPECT_NE(item.data, item.itemClass == KeychainItemClass::key ? keys[0].data : certificates[0].data) << "a leftover survived";
    }
}

TEST_F(TLSIdentityTest, AKeyAndACertificateThatDoNotBelongTogetherAreReplaced)
{
    const auto label = makeIdentity().label();
    storeIdentity(label);
    const auto stranger = platform::P256PrivateKey::generate();
    keychain.delete_({KeychainItemClass::key, {}});
    // The foreign key gets the same label and tag as the right one, so a lookup finds a key and a
    // certificate and the identity looks complete. Only comparing their public keys reveals the
    // mismatch.
    keychain.add({KeychainItemClass::key, {.label = label, .applicationTag = platform::Bytes(label.begin(), label.end())}, stranger.pkcs8Der()});

    const auto identity = makeIdentity().localIdentity();

    expectPaired(identity);
    EXPECT_EQ(itemsOf(KeychainItemClass::key).size(), 1u);
    EXPECT_EQ(itemsOf(KeychainItemClass::certificate).size(), 1u);
    EXPECT_NE(itemsOf(KeychainItemClass::key)[0].data, stranger.pkcs8Der());
}

// One keychain operation that is made to fail, with the state expected afterwards. The failure
// applies to the given operation on the given item class; other calls work normally.
struct FailureCase {
    const char *name;
    bool identityStored;    // whether a complete identity is there before the start
    Op operation;
    KeychainItemClass itemClass;
    KeychainStatus status;
    const char *description;
    std::vector<Call> writes;    // what the start tried to change
    bool keychainUnchanged;      // else: nothing of a new identity is left
};

// googletest finds this through the namespace of the type and prints the case's name in messages
// instead of its raw bytes.
void PrintTo(const FailureCase &c, std::ostream *out) { *out << c.name; }

class TLSIdentityFailure : public TLSIdentityTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(TLSIdentityFailure, ThrowsTheExactErrorAndLeavesNothingHalfMade)
{
    const auto &c = GetParam();
    // Must come before failOperation, because storing an identity uses the same keychain
    // operations that are about to fail.
    if (c.identityStored)
        storeIdentity(makeIdentity().label());
    const auto before = keychain.items();
    keychain.failOperation(c.operation, c.status, c.itemClass);

    try {
        makeIdentity().localIdentity();
        FAIL() << "no error";
    } catch (const TLSIdentity::IdentityError &error) {
        EXPECT_EQ(error.description(), c.description);
        EXPECT_STREQ(error.what(), c.description);
    }
    EXPECT_EQ(keychain.writes(), c.writes);
    if (c.keychainUnchanged)
        EXPECT_EQ(keychain.items(), before);
    else
        EXPECT_TRUE(keychain.items().empty());
    // This holds even when the first keychain read fails on a fresh installation, so a later start
    // uses the same label.
    EXPECT_FALSE(storedIdentifier().isEmpty()) << "the installation identifier always survives";
}

// Writes are compared as a sequence, so the order matters: certificate first, then key. The same
// pair appears before anything is made and again after a failure once adding has begun.
const std::vector<Call> cleanUp = {{Op::delete_, KeychainItemClass::certificate}, {Op::delete_, KeychainItemClass::key}};

// Takes the left side by value, so cleanUp itself stays unchanged when it is used on both ends of
// a sum.
std::vector<Call> operator+(std::vector<Call> a, const std::vector<Call> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Failed attempts count as writes. When the key cannot be stored, five calls are expected: two
// deletions, the refused add and two more deletions. A failed deletion before the adds ends the
// start at once. In the last case no certificate exists at first, so the key is not read until
// both items have been added; that is why a failing key read shows up as the second read.
INSTANTIATE_TEST_SUITE_P(
    Failures, TLSIdentityFailure,
    ::testing::Values(
        FailureCase{"locked keychain on the read", true, Op::copyMatching, KeychainItemClass::certificate,
                    KeychainStatus::interactionNotAllowed,
                    "本机 TLS 身份读取失败：-25308（钥匙串已锁定，解锁需要用户确认，操作没有执行。）", {}, true},
        FailureCase{"unknown status on the key read", true, Op::copyMatching, KeychainItemClass::key,
                    static_cast<KeychainStatus>(-1234), "本机 TLS 身份读取失败：-1234（未知钥匙串错误）", {}, true},
        FailureCase{"no keychain service", false, Op::copyMatching, KeychainItemClass::certificate, KeychainStatus::notAvailable,
                    "本机 TLS 身份读取失败：-25291（没有可用的钥匙串：Secret Service 不可用或没有在限定时间内应答。）", {}, true},
        FailureCase{"certificate leftovers cannot be deleted", false, Op::delete_, KeychainItemClass::certificate,
                    KeychainStatus::ioError, "本机 TLS 身份清理残留身份失败：-36（读写钥匙串时出错。）",
                    {{Op::delete_, KeychainItemClass::certificate}}, true},
        FailureCase{"key leftovers cannot be deleted", false, Op::delete_, KeychainItemClass::key, KeychainStatus::ioError,
                    "本机 TLS 身份清理残留身份失败：-36（读写钥匙串时出错。）", cleanUp, true},
        FailureCase{"the key cannot be stored", false, Op::add, KeychainItemClass::key, KeychainStatus::interactionNotAllowed,
                    "本机 TLS 私钥生成失败：钥匙串已锁定，解锁需要用户确认，操作没有执行。（-25308）",
                    cleanUp + std::vector<Call>{{Op::add, KeychainItemClass::key}} + cleanUp, false},
        FailureCase{"the certificate add refused", false, Op::add, KeychainItemClass::certificate, KeychainStatus::duplicateItem,
                    "本机 TLS 身份保存证书失败：-25299（钥匙串中已有这一项。）",
                    cleanUp + std::vector<Call>{{Op::add, KeychainItemClass::key}, {Op::add, KeychainItemClass::certificate}} + cleanUp,
                    false},
        FailureCase{"the second read fails", false, Op::copyMatching, KeychainItemClass::key, KeychainStatus::ioError,
                    "本机 TLS 身份读取失败：-36（读写钥匙串时出错。）",
                    cleanUp + std::vector<Call>{{Op::add, KeychainItemClass::key}, {Op::add, KeychainItemClass::certificate}} + cleanUp,
                    false}),
    [](const auto &info) {
        // googletest allows only letters, digits and underscores in these names, and they must
        // stay distinct after the replacement: "no keychain service" becomes
        // "no_keychain_service". The cast is needed because isalnum is undefined for negative char
        // values.
        std::string name = info.param.name;
        for (auto &c : name)
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST(TLSIdentityError, DescriptionsOfTheStepsThatTheKeychainCannotFail)
{
    using Error = TLSIdentity::IdentityError;
    // A code without a known text still shows its number, followed by the general wording, as with
    // -1234 above.
    EXPECT_EQ(Error::keychain(Error::Operation::convert, -67671).description(), "本机 TLS 身份转换失败：-67671（未知钥匙串错误）");
    EXPECT_EQ(Error::keychain(Error::Operation::read, 0).description(), "本机 TLS 身份读取失败：0（没有错误。）");
    EXPECT_EQ(Error::certificate().description(), "本机 TLS 证书生成失败");
    // A reason given as text stands alone, whereas a refused keychain add also puts the status
    // code in brackets after it.
    EXPECT_EQ(Error::keyGeneration("无法生成或导出 P-256 私钥").description(), "本机 TLS 私钥生成失败：无法生成或导出 P-256 私钥");
}

} // namespace
