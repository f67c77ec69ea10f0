/*
 * Supplies the in-memory keychain that the contract tests run against.
 */
#include "keychain_contract.h"
#include "support/in_memory_keychain.h"

std::unique_ptr<quorvel::platform::Keychain> makeKeychainUnderTest()
{
    return std::make_unique<quorvel::testing::InMemoryKeychain>();
}
