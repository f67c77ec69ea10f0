// What every Keychain implementation must do alike; run against the Secret Service and against
// the in-memory double, so that the double stays faithful.
#include "keychain_contract.h"

#include <QUuid>

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace quorvel::platform;

// GoogleTest builds a new fixture for each test, so each one gets its own keychain object and its
// own prefix. The prefix, not the new object, is what keeps items apart when the storage behind
// the keychain is shared.
class KeychainContract : public ::testing::Test {
protected:
    // Every test names its items uniquely, since the real keyring is shared by parallel tests.
    std::string unique(const std::string &name) const { return prefix + name; }

    // Only the service carries the prefix; the account stays as given. That is enough to keep
    // tests apart, because these items are looked up by service, and it lets one test store
    // several accounts under one service.
    KeychainItem password(const std::string &account, Bytes data) const
    {
        return {KeychainItemClass::genericPassword, {.service = unique("service"), .account = account}, std::move(data)};
    }

    std::unique_ptr<Keychain> keychain = makeKeychainUnderTest();
    // Drawn once per fixture, so unique("service") returns the same string throughout a test and a
    // query can repeat the name an item was added with.
    std::string prefix = "test." + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() + ".";
};

// Each binary names the suite after its keychain, so that the test names differ.
using KEYCHAIN_CONTRACT = KeychainContract;

TEST_F(KEYCHAIN_CONTRACT, RoundTripsBinaryDataAndEveryAttribute)
{
    // The data holds zero bytes at the start and in the middle, and 0xff, so a store that treats
    // it as a C string or as UTF-8 text would fail. The account checks that text outside ASCII
    // survives.
    const KeychainItem item{KeychainItemClass::key,
                            {.label = unique("label"), .service = unique("service"), .account = "张三",
                             .applicationTag = Bytes{0x00, 0x01, 0xff}},
                            Bytes{0x00, 0xff, 0x10, 0x00, 'x'}};
    ASSERT_EQ(keychain->add(item), KeychainStatus::success);

    // The query sets the label alone, so the other attributes in the result must come from the
    // store and not from the query.
    const auto matches = keychain->copyMatching({KeychainItemClass::key, {.label = unique("label")}});
    ASSERT_EQ(matches.status, KeychainStatus::success);
    ASSERT_EQ(matches.items.size(), 1u);
    EXPECT_EQ(matches.items[0], item);
}

// An item without data is still an item: the lookup must report success with one match, not
// itemNotFound.
TEST_F(KEYCHAIN_CONTRACT, EmptyDataIsKept)
{
    ASSERT_EQ(keychain->add(password("empty", {})), KeychainStatus::success);
    const auto matches = keychain->copyMatching({KeychainItemClass::genericPassword, {.service = unique("service")}});
    ASSERT_EQ(matches.status, KeychainStatus::success);
    ASSERT_EQ(matches.items.size(), 1u);
    EXPECT_TRUE(matches.items[0].data.empty());
}

TEST_F(KEYCHAIN_CONTRACT, QueriesMatchClassAndEverySetAttribute)
{
    // Unique too: the keyring keeps the items of an earlier run of this test.
    const std::string tagName = unique("tag");
    const Bytes tag(tagName.begin(), tagName.end());
    // The data bytes 1, 2 and 3 tell the three items apart in the table below. The key and the
    // certificate share a label on purpose, so that only the class can separate them.
    ASSERT_EQ(keychain->add(password("a", {1})), KeychainStatus::success);
    ASSERT_EQ(keychain->add({KeychainItemClass::key, {.label = unique("id"), .applicationTag = tag}, {2}}), KeychainStatus::success);
    ASSERT_EQ(keychain->add({KeychainItemClass::certificate, {.label = unique("id")}, {3}}), KeychainStatus::success);

    struct Case {
        const char *name;
        KeychainQuery query;
        std::optional<std::uint8_t> data;    // the one item expected, or none for not found
    };
    // A query matches when the class and all the attributes it sets agree; attributes left unset
    // do not restrict it. The key is thus found by label or by tag alone, but not by its label
    // with a different tag. An attribute the item lacks counts as a mismatch, as with the
    // certificate queried by service.
    const Case cases[] = {
        {"password by service", {KeychainItemClass::genericPassword, {.service = unique("service")}}, 1},
        {"password by service and account", {KeychainItemClass::genericPassword, {.service = unique("service"), .account = "a"}}, 1},
        {"password of another account", {KeychainItemClass::genericPassword, {.service = unique("service"), .account = "b"}}, std::nullopt},
        {"key by label", {KeychainItemClass::key, {.label = unique("id")}}, 2},
        {"key by tag", {KeychainItemClass::key, {.applicationTag = tag}}, 2},
        {"key by label and another tag", {KeychainItemClass::key, {.label = unique("id"), .applicationTag = Bytes{'x'}}}, std::nullopt},
        {"certificate by label", {KeychainItemClass::certificate, {.label = unique("id")}}, 3},
        {"certificate with an attribute it lacks", {KeychainItemClass::certificate, {.label = unique("id"), .service = unique("service")}}, std::nullopt},
        {"password by the label of a key", {KeychainItemClass::genericPassword, {.label = unique("id")}}, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto matches = keychain->copyMatching(c.query);
        // No match must show in both places: the itemNotFound status and an empty list.
        if (!c.data) {
            EXPECT_EQ(matches.status, KeychainStatus::itemNotFound);
            EXPECT_TRUE(matches.items.empty());
            continue;
        }
        ASSERT_EQ(matches.status, KeychainStatus::success);
        ASSERT_EQ(matches.items.size(), 1u);
        EXPECT_EQ(matches.items[0].data, Bytes{*c.data});
    }
}

// What makes a duplicate depends on the class. A password is identified by service and account, so
// different data does not make it new. For a certificate the data counts: {7} twice under one
// label is refused, while {8} under that label is accepted.
TEST_F(KEYCHAIN_CONTRACT, RefusesDuplicates)
{
    ASSERT_EQ(keychain->add(password("a", {1})), KeychainStatus::success);
    EXPECT_EQ(keychain->add(password("a", {2})), KeychainStatus::duplicateItem) << "same service and account";
    EXPECT_EQ(keychain->add(password("b", {1})), KeychainStatus::success);

    const KeychainItem certificate{KeychainItemClass::certificate, {.label = unique("id")}, {7}};
    ASSERT_EQ(keychain->add(certificate), KeychainStatus::success);
    EXPECT_EQ(keychain->add(certificate), KeychainStatus::duplicateItem);
    EXPECT_EQ(keychain->add({KeychainItemClass::certificate, {.label = unique("id")}, {8}}), KeychainStatus::success)
        << "another certificate under the same label";

    // Still {1} and not {2}: a refused add must not act as an update.
    const auto stored = keychain->copyMatching({KeychainItemClass::genericPassword, {.service = unique("service"), .account = "a"}});
    ASSERT_EQ(stored.items.size(), 1u);
    EXPECT_EQ(stored.items[0].data, Bytes{1}) << "the refused add changed nothing";
}

TEST_F(KEYCHAIN_CONTRACT, RefusesTextAttributesWithANulInside)
{
    // Stored cut at the NUL, such an item would be found by another name and never by its own.
    ASSERT_EQ(keychain->add(password("Paired Headset", {1})), KeychainStatus::success);
    // The explicit length keeps the tail: 14 characters, the NUL and the 'x' make 16. Built from
    // the literal alone, the string would end before the NUL and equal the valid account added
    // above.
    const std::string withNul("Paired Headset\0x", 16);
    const KeychainQuery byName{KeychainItemClass::genericPassword, {.service = unique("service"), .account = withNul}};
    EXPECT_EQ(keychain->add(password(withNul, {2})), KeychainStatus::param);
    EXPECT_EQ(keychain->add({KeychainItemClass::key, {.label = unique(std::string("a\0b", 3))}, {3}}), KeychainStatus::param);
    // Queries are held to the same rule as items. The answer is param rather than itemNotFound,
    // and neither update nor delete may fall back to the account "Paired Headset".
    EXPECT_EQ(keychain->copyMatching(byName).status, KeychainStatus::param);
    EXPECT_EQ(keychain->update(byName, {4}), KeychainStatus::param);
    EXPECT_EQ(keychain->delete_(byName), KeychainStatus::param);

    // The query leaves out the account, so it would also show a second item stored under a
    // shortened or altered name.
    const auto stored = keychain->copyMatching({KeychainItemClass::genericPassword, {.service = unique("service")}});
    ASSERT_EQ(stored.items.size(), 1u);
    EXPECT_EQ(stored.items[0], password("Paired Headset", {1})) << "the item of the name before the NUL is untouched";
    EXPECT_EQ(keychain->copyMatching({KeychainItemClass::key, {.label = unique("a")}}).status, KeychainStatus::itemNotFound);
}

// Both items share a service, so the account in the query must confine the update to "a". The new
// data is longer than the old, and it replaces the old rather than being appended.
TEST_F(KEYCHAIN_CONTRACT, UpdateReplacesTheDataOfMatches)
{
    ASSERT_EQ(keychain->add(password("a", {1})), KeychainStatus::success);
    ASSERT_EQ(keychain->add(password("b", {2})), KeychainStatus::success);

    EXPECT_EQ(keychain->update({KeychainItemClass::genericPassword, {.service = unique("service"), .account = "a"}}, {9, 9}),
              KeychainStatus::success);
    const auto a = keychain->copyMatching({KeychainItemClass::genericPassword, {.service = unique("service"), .account = "a"}});
    const auto b = keychain->copyMatching({KeychainItemClass::genericPassword, {.service = unique("service"), .account = "b"}});
    ASSERT_EQ(a.items.size(), 1u);
    ASSERT_EQ(b.items.size(), 1u);
    EXPECT_EQ(a.items[0].data, (Bytes{9, 9}));
    EXPECT_EQ(b.items[0].data, Bytes{2});

    // An update without a match reports itemNotFound; it does not add the item.
    EXPECT_EQ(keychain->update({KeychainItemClass::genericPassword, {.service = unique("service"), .account = "c"}}, {1}),
              KeychainStatus::itemNotFound);
}

// The query names only the service, so it must remove accounts "a" and "b" together. The item
// under the other service also has account "a" and must stay.
TEST_F(KEYCHAIN_CONTRACT, DeleteRemovesEveryMatchAndOnlyThem)
{
    ASSERT_EQ(keychain->add(password("a", {1})), KeychainStatus::success);
    ASSERT_EQ(keychain->add(password("b", {2})), KeychainStatus::success);
    ASSERT_EQ(keychain->add({KeychainItemClass::genericPassword, {.service = unique("other"), .account = "a"}, {3}}),
              KeychainStatus::success);

    EXPECT_EQ(keychain->delete_({KeychainItemClass::genericPassword, {.service = unique("service")}}), KeychainStatus::success);
    EXPECT_EQ(keychain->copyMatching({KeychainItemClass::genericPassword, {.service = unique("service")}}).status,
              KeychainStatus::itemNotFound);
    EXPECT_EQ(keychain->copyMatching({KeychainItemClass::genericPassword, {.service = unique("other")}}).status,
              KeychainStatus::success);
    // Deleting again finds nothing left, and that is reported as itemNotFound, not as success.
    EXPECT_EQ(keychain->delete_({KeychainItemClass::genericPassword, {.service = unique("service")}}),
              KeychainStatus::itemNotFound);
}

// The keychain is created on the test's thread but used on the worker, so an implementation must
// not tie itself to the thread that built it.
TEST_F(KEYCHAIN_CONTRACT, WorksFromAnotherThread)
{
    KeychainStatus added{}, found{};
    std::thread worker([&] {
        added = keychain->add(password("thread", {5}));
        found = keychain->copyMatching({KeychainItemClass::genericPassword, {.service = unique("service")}}).status;
    });
    // The worker writes both statuses through references, so they may be read only after the join.
    worker.join();
    EXPECT_EQ(added, KeychainStatus::success);
    EXPECT_EQ(found, KeychainStatus::success);
}

TEST_F(KEYCHAIN_CONTRACT, EveryStatusItUsesHasAMessage)
{
    for (auto status : {KeychainStatus::success, KeychainStatus::ioError, KeychainStatus::param, KeychainStatus::notAvailable,
                        KeychainStatus::duplicateItem, KeychainStatus::itemNotFound, KeychainStatus::interactionNotAllowed}) {
        EXPECT_TRUE(keychainStatusMessage(status).has_value()) << toRaw(status);
    }
    // A value outside the known statuses gives no message instead of a generic text.
    EXPECT_FALSE(keychainStatusMessage(static_cast<KeychainStatus>(-1234)).has_value());
}

} // namespace
