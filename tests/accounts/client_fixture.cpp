/*
 * Gives account tests their clients of the local service, each fixture with a temporary settings
 * file and a randomly named keychain service. Clients made by one fixture share that settings
 * object, and by default that service name, so a second client can stand for a restarted program.
 * Sign-in runs in two steps: a login code is requested, then spent for a session. TearDown removes
 * the stored session afterwards.
 */
#include "accounts/client_fixture.h"

#include <QRandomGenerator>
#include <QUuid>

namespace quorvel::accounts::testing {

platform::SecretKeychain::Options testKeychainOptions()
{
    platform::SecretKeychain::Options options;
    options.schemaName = "com.quorvel.test.Accounts";
    return options;
}

// The settings path comes from folder, so folder must stay declared before settings in the class.
ClientFixture::ClientFixture()
    : settings(std::make_unique<QSettings>(folder.filePath("settings.ini"), QSettings::IniFormat)),
      keychain(testKeychainOptions()),
      keychainService(QStringLiteral("com.quorvel.test.authentication.") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

// The keyring outlives the process, so without this removal each run could leave an item under its
// random service name.
void ClientFixture::TearDown()
{
    store(keychain).remove();
}

ServerAuthConfiguration ClientFixture::configuration()
{
    ServerAuthConfiguration configuration;
    configuration.baseURL = service().baseURL();
    configuration.keychainService = keychainService;
    return configuration;
}

std::unique_ptr<ServerAuthService> ClientFixture::makeClient(platform::Keychain &on, runtime::Clock &clock)
{
    return makeClient(configuration(), on, clock);
}

std::unique_ptr<ServerAuthService> ClientFixture::makeClient(ServerAuthConfiguration configuration,
                                                             platform::Keychain &on, runtime::Clock &clock)
{
    return std::make_unique<ServerAuthService>(on, *settings, clock, std::move(configuration));
}

KeychainSessionStore ClientFixture::store(platform::Keychain &on) const
{
    return KeychainSessionStore(on, keychainService, QString::fromLatin1(KeychainSessionStore::standardAccount));
}

// Pads a number from 0 to 99999999 to eight digits after 139, so 42 gives 13900000042, always 11
// digits. Uniqueness rests on chance.
QString ClientFixture::uniquePhone()
{
    return QStringLiteral("139%1").arg(QRandomGenerator::global()->bounded(100000000), 8, 10, QLatin1Char('0'));
}

QString ClientFixture::developmentCode(ServerAuthService &client, const QString &phone, VerificationPurpose purpose)
{
    const auto receipt = await(client.requestCode(phone, purpose));
    if (!receipt.value || !receipt.value->developmentCode) {
        // ADD_FAILURE marks the test failed but does not stop it, so the caller goes on with an
        // empty code.
        ADD_FAILURE() << "no development code";
        return {};
    }
    return *receipt.value->developmentCode;
}

AuthSession ClientFixture::signInWithCode(ServerAuthService &client, const QString &phone)
{
    const QString code = developmentCode(client, phone, VerificationPurpose::login);
    const auto session = await(client.loginWithSMS(phone, code));
    if (!session.value) {
        ADD_FAILURE() << "sign-in failed";
        return {};
    }
    return *session.value;
}

} // namespace quorvel::accounts::testing
