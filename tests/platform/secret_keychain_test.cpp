// How the Secret Service keychain fails: no bus, no service, a service that never answers, and a
// locked collection. Each case brings up a private session bus of its own.
// GLib's headers use "signals" as a name, which Qt defines as a keyword: they come first.
#include <gio/gio.h>

#include "platform/linux/secret_keychain.h"
#include "support/private_session_bus.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace {

using namespace quorvel::platform;
using namespace std::chrono_literals;
using quorvel::testing::PrivateSessionBus;

// The session bus connection is made once per process, so each case needs a fresh process, as
// ctest gives it.
class SecretKeychainFailure : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Outlives the fixture, so the first case in a process runs and any later one is skipped
        // instead of meeting the first one's bus connection.
        static bool busChosen = false;
        if (busChosen)
            GTEST_SKIP() << "needs a process of its own (run it through ctest)";
        busChosen = true;
    }

    // Every operation's status, and the longest any of them took.
    std::vector<KeychainStatus> everyOperation(Keychain &keychain, std::chrono::steady_clock::duration &longest)
    {
        const KeychainItem item{KeychainItemClass::genericPassword, {.service = "failure.test", .account = "a"}, {1}};
        // Names no account, so it covers the item above by its service alone.
        const KeychainQuery query{KeychainItemClass::genericPassword, {.service = "failure.test"}};
        std::vector<KeychainStatus> statuses;
        // Reset here because callers pass it in uninitialised.
        longest = {};
        // Runs one operation, appends its status and keeps the longest time so far. The statuses
        // therefore stand in call order: add, copy, update, delete.
        const auto timed = [&](auto operation) {
            const auto start = std::chrono::steady_clock::now();
            statuses.push_back(operation());
            longest = std::max(longest, std::chrono::steady_clock::now() - start);
        };
        timed([&] { return keychain.add(item); });
        timed([&] { return keychain.copyMatching(query).status; });
        timed([&] { return keychain.update(query, {2}); });
        timed([&] { return keychain.delete_(query); });
        return statuses;
    }
};

// One entry for each operation that everyOperation() runs. Adding an operation there means
// changing this count and the one in the locked-collection case.
const std::vector<KeychainStatus> allNotAvailable(4, KeychainStatus::notAvailable);

TEST_F(SecretKeychainFailure, NoSessionBusMeansNoKeychain)
{
    // Has to be set before the keychain is first used, since the connection then made lasts for
    // the whole process.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorvel-test-bus");
    SecretKeychain keychain;
    std::chrono::steady_clock::duration longest;
    EXPECT_EQ(everyOperation(keychain, longest), allNotAvailable);
    EXPECT_NE(keychainStatusMessage(KeychainStatus::notAvailable)->find("Secret Service"), std::string::npos);
}

TEST_F(SecretKeychainFailure, ABusWithoutASecretServiceMeansNoKeychain)
{
    PrivateSessionBus bus;
    SecretKeychain keychain;
    std::chrono::steady_clock::duration longest;
    EXPECT_EQ(everyOperation(keychain, longest), allNotAvailable);
}

TEST_F(SecretKeychainFailure, AServiceThatNeverAnswersFailsWithinTheLimit)
{
    PrivateSessionBus bus;
    // Owns the service's name and swallows every call made to it.
    GError *error = nullptr;
    // A connection of its own, separate from the process's shared one, so that the silent service
    // is a different peer on the bus from the keychain that calls it.
    GDBusConnection *silent = g_dbus_connection_new_for_address_sync(
        bus.address.toUtf8().constData(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_TRUE(silent) << error->message;
    // GDBus runs filters on its own worker thread, so calls are swallowed even while the test
    // thread is blocked inside a keychain operation. It is installed before the name is requested,
    // so no call to the service can slip past it.
    g_dbus_connection_add_filter(
        silent,
        [](GDBusConnection *, GDBusMessage *message, gboolean incoming, gpointer) -> GDBusMessage * {
            // Only incoming calls are dropped. Replies must pass, or the RequestName call below
            // would never get its answer.
            if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
                // The filter owns the message it is given: it must either release it, as here, or
                // hand it back.
                g_object_unref(message);
                return nullptr;
            }
            return message;
        },
        nullptr, nullptr);
    GVariant *owned = g_dbus_connection_call_sync(silent, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.secrets", 4u), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    ASSERT_TRUE(owned) << error->message;
    g_variant_unref(owned);

    SecretKeychain keychain({.operationLimit = 500ms});
    std::chrono::steady_clock::duration longest;
    EXPECT_EQ(everyOperation(keychain, longest), allNotAvailable);
    // Leaves a slow machine ample room above the 500 ms limit, yet stays below the 25 seconds that
    // D-Bus calls usually wait by default.
    EXPECT_LT(longest, 10s) << "bounded by the operation limit, not by D-Bus's own time-out";
    // Held until now because the name must stay owned while the operations run.
    g_object_unref(silent);
}

TEST_F(SecretKeychainFailure, ALockedCollectionFailsAtOnceWithoutAPrompt)
{
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.startKeyring());
    // Longer than the 10 seconds allowed below, so an operation that waited for an unlock until
    // its limit would fail the test.
    SecretKeychain keychain({.operationLimit = 20s});
    // Shows that the keyring works while unlocked, so the failures that follow come from the lock
    // and not from a missing service.
    ASSERT_EQ(keychain.add({KeychainItemClass::genericPassword, {.service = "failure.test", .account = "stored"}, {1}}),
              KeychainStatus::success);

    ASSERT_TRUE(bus.lockKeyring());

    std::chrono::steady_clock::duration longest;
    // A locked collection has a status of its own, so callers can tell it from a service that is
    // not there.
    EXPECT_EQ(everyOperation(keychain, longest), std::vector<KeychainStatus>(4, KeychainStatus::interactionNotAllowed));
    EXPECT_LT(longest, 10s) << "no operation waited for an unlock";
    // The user's message is in Chinese; the word looked for means "locked".
    EXPECT_NE(keychainStatusMessage(KeychainStatus::interactionNotAllowed)->find("锁定"), std::string::npos);
}

} // namespace
