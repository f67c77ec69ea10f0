#pragma once

#include "platform/keychain.h"

#include <memory>

// The keychain the contract tests run against; each test binary defines it.
std::unique_ptr<quorvel::platform::Keychain> makeKeychainUnderTest();
