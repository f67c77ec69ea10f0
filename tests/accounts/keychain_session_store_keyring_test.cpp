// The session item in the real keyring.
#include "accounts/client_fixture.h"
#include "accounts/errors.h"
#include "accounts/keychain_session_store.h"
#include "platform/linux/secret_keychain.h"
#include "session_samples.h"

#include <QUuid>

#include <gtest/gtest.h>

namespace quorvel::accounts {
namespace {

using testing::sampleSession;

// Names the item by the store's own service and account, so the tests can look at the keyring
// without going through load().
platform::KeychainQuery queryFor(const KeychainSessionStore &store)
{
    platform::KeychainQuery query;
    query.attributes.service = store.service().toStdString();
    query.attributes.account = store.account().toStdString();
    return query;
}

class KeychainSessionStoreTest : public ::testing::Test {
protected:
    // Runs after tests that have already removed the item too, so it relies on remove() accepting
    // a missing one.
    void TearDown() override { store.remove(); }

    // Declared before store, which is constructed from it and must be destroyed first.
    platform::SecretKeychain keychain{testing::testKeychainOptions()};
    KeychainSessionStore store{keychain, "com.quorvel.test.store." + QUuid::createUuid().toString(QUuid::WithoutBraces),
                               "current-session"};
};

TEST_F(KeychainSessionStoreTest, SavesAddsThenUpdatesOneItemAndLoadsItBack)
{
    EXPECT_FALSE(store.load());
    store.save(sampleSession("first"));
    store.save(sampleSession("second"));
    // Two saves must leave one match. A store that added a second item could still load the right
    // session, so the count is checked in the keyring itself.
    const auto matches = keychain.copyMatching(queryFor(store));
    ASSERT_EQ(matches.status, platform::KeychainStatus::success);
    EXPECT_EQ(matches.items.size(), 1u);
    EXPECT_EQ(matches.items[0].itemClass, platform::KeychainItemClass::genericPassword);
    // Exactly, dates included, and without an Apple identifier.
    EXPECT_EQ(store.load(), sampleSession("second"));
}

TEST_F(KeychainSessionStoreTest, AnItemThatDoesNotDecodeIsDeletedAndReadsAsNone)
{
    // Three ways to fail: an object with no fields, text that is not JSON, and an object with only
    // a provider.
    for (const std::string data : {"{}", "not json at all", R"({"provider":"google"})"}) {
        platform::KeychainItem item;
        item.attributes = queryFor(store).attributes;
        item.data.assign(data.begin(), data.end());
        // Each round needs the previous item gone, since all three use the same service and
        // account.
        ASSERT_EQ(keychain.add(item), platform::KeychainStatus::success);
        EXPECT_FALSE(store.load()) << data;
        // An empty load() alone would not tell a deleted item from one that was merely skipped.
        EXPECT_EQ(keychain.copyMatching(queryFor(store)).status, platform::KeychainStatus::itemNotFound) << data;
    }
}

TEST_F(KeychainSessionStoreTest, RemovingAMissingItemSucceeds)
{
    EXPECT_NO_THROW(store.remove());
    store.save(sampleSession("t"));
    store.remove();
    EXPECT_FALSE(store.load());
}

} // namespace
} // namespace quorvel::accounts
