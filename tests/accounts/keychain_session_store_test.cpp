/*
 * Checks how the session store reports keychain failures, using an in-memory keychain that can be
 * told to refuse one operation. Each test sets up the refusal, runs a store call through a helper
 * that compares the AuthError case, then looks at what the keychain still holds. Refused reads
 * must be distinguishable from refused writes, and a failed replacement or removal must leave the
 * earlier session loadable.
 */
#include "accounts/errors.h"
#include "accounts/keychain_session_store.h"
#include "session_samples.h"
#include "support/in_memory_keychain.h"

#include <gtest/gtest.h>

#include <functional>

namespace quorvel::accounts {
namespace {

using quorvel::testing::InMemoryKeychain;
using testing::sampleSession;

// False both when nothing is thrown and when the case differs. Exceptions of other types pass
// through to the test.
bool failsWith(AuthError::Case expected, const std::function<void()> &operation)
{
    try {
        operation();
    } catch (const AuthError &error) {
        return error.errorCase() == expected;
    }
    return false;
}

bool failsWithPersistence(const std::function<void()> &operation)
{
    return failsWith(AuthError::Case::persistenceFailed, operation);
}

TEST(KeychainSessionStoreFailures, RefusedOperationsAreReportedAndKeepTheItem)
{
    using Operation = InMemoryKeychain::Operation;
    // add is absent because a session is already saved here, so the second save takes the update
    // path. The next test covers add.
    const std::vector<Operation> refused{Operation::copyMatching, Operation::update, Operation::delete_};
    for (const Operation operation : refused) {
        InMemoryKeychain keychain;
        const KeychainSessionStore store(keychain, "service", "account");
        store.save(sampleSession("kept"));
        // Set only after the first save, which has to succeed for there to be an item to keep.
        keychain.failOperation(operation, platform::KeychainStatus::interactionNotAllowed);
        // A refused read says that reading failed, not saving.
        const auto expected =
            operation == Operation::copyMatching ? AuthError::Case::sessionUnreadable : AuthError::Case::persistenceFailed;
        EXPECT_TRUE(failsWith(expected, [&] {
            if (operation == Operation::copyMatching)
                store.load();
            else if (operation == Operation::update)
                store.save(sampleSession("new"));
            else
                store.remove();
        }));
        // Without this the load below would itself be refused in the copyMatching round.
        keychain.clearFailures();
        EXPECT_EQ(store.load(), sampleSession("kept"));
    }
}

TEST(KeychainSessionStoreFailures, ARefusedAddAfterNotFoundIsReported)
{
    // Starts empty, so save finds nothing to update and has to add.
    InMemoryKeychain keychain;
    const KeychainSessionStore store(keychain, "service", "account");
    keychain.failOperation(InMemoryKeychain::Operation::add, platform::KeychainStatus::ioError);
    EXPECT_TRUE(failsWithPersistence([&] { store.save(sampleSession("t")); }));
    EXPECT_TRUE(keychain.items().empty());
}

} // namespace
} // namespace quorvel::accounts
