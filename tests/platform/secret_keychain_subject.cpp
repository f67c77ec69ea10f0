/*
 * Gives the shared keychain contract a Secret Service keychain with default options.
 */
#include "keychain_contract.h"
#include "platform/linux/secret_keychain.h"

std::unique_ptr<quorvel::platform::Keychain> makeKeychainUnderTest()
{
    return std::make_unique<quorvel::platform::SecretKeychain>();
}
