#pragma once

#include "accounts/server_auth_service.h"
#include "outcome.h"
#include "platform/linux/secret_keychain.h"
#include "runtime/clock.h"
#include "support/local_account_service.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace quorvel::accounts::testing {

// The real keyring, under a schema of the tests' own.
platform::SecretKeychain::Options testKeychainOptions();

// A client of the local account service, with its own settings file and its own item in the
// real keyring (so that tests can run side by side).
class ClientFixture : public ::testing::Test {
protected:
    ClientFixture();
    void TearDown() override;

    virtual quorvel::testing::LocalAccountService &service() = 0;

    ServerAuthConfiguration configuration();
    std::unique_ptr<ServerAuthService> makeClient(platform::Keychain &keychain,
                                                  runtime::Clock &clock = runtime::Clock::system());
    std::unique_ptr<ServerAuthService> makeClient() { return makeClient(keychain); }
    std::unique_ptr<ServerAuthService> makeClient(ServerAuthConfiguration configuration,
                                                  platform::Keychain &keychain,
                                                  runtime::Clock &clock = runtime::Clock::system());

    KeychainSessionStore store(platform::Keychain &on) const;
    std::optional<AuthSession> savedSession() { return store(keychain).load(); }

    static QString uniquePhone();
    // Asks for a development code and signs in with it.
    AuthSession signInWithCode(ServerAuthService &client, const QString &phone);
    QString developmentCode(ServerAuthService &client, const QString &phone, VerificationPurpose purpose);

    QTemporaryDir folder;
    std::unique_ptr<QSettings> settings;
    platform::SecretKeychain keychain;
    QString keychainService;
};

// One service per test suite, started with the options of `Kind`.
template <typename Kind>
class ServiceSuite : public ClientFixture {
protected:
    static void SetUpTestSuite() { service_ = std::make_unique<quorvel::testing::LocalAccountService>(Kind::options()); }
    static void TearDownTestSuite() { service_.reset(); }
    quorvel::testing::LocalAccountService &service() override { return *service_; }

private:
    static inline std::unique_ptr<quorvel::testing::LocalAccountService> service_;
};

} // namespace quorvel::accounts::testing
