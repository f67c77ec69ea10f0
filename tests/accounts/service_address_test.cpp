/*
 * Checks how the base address of the account service is picked, which addresses may carry secrets,
 * and how avatar addresses become full URLs. Each test walks a table of inputs and expected
 * results and streams the input into the failure message, so a failing row can be told from the
 * others. The first two tests need only static calls, while the avatar test builds a client
 * because relative paths are resolved against its configured base URL.
 */
#include "accounts/server_auth_service.h"
#include "accounts/service_address.h"
#include "runtime/clock.h"
#include "support/in_memory_keychain.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quorvel::accounts {
namespace {

TEST(ServiceAddress, TheFirstQualifyingSourceWins)
{
    const QUrl fallback = ServiceAddress::builtInDefault();
    EXPECT_EQ(fallback.scheme(), "http");
    EXPECT_EQ(fallback.host(), "127.0.0.1");
    struct Case {
        std::optional<QString> environment;
        std::optional<QString> build;
        QUrl expected;
    };
    // An empty string counts as not set: with "" in the environment the build address wins. When
    // neither source qualifies, as with "not a url" and "", the built-in default is left.
    const std::vector<Case> cases{
        {"https://env.example/api", "https://build.example", QUrl("https://env.example/api")},
        {QString(""), "https://build.example", QUrl("https://build.example")},
        {std::nullopt, "https://build.example", QUrl("https://build.example")},
        {"not a url", QString(""), fallback},
        {std::nullopt, std::nullopt, fallback},
        {" https://env.example", std::nullopt, fallback},   // used unchanged, so it does not parse
    };
    for (const Case &entry : cases)
        EXPECT_EQ(ServiceAddress::choose(entry.environment, entry.build), entry.expected)
            << entry.environment.value_or("<unset>").toStdString();
}

TEST(ServiceAddress, PlainHttpOnlyToLoopback)
{
    const std::vector<std::pair<const char *, bool>> cases{
        {"https://accounts.example.com", true}, {"http://127.0.0.1:47821", true}, {"http://127.8.0.1", true},
        {"http://localhost:8080/api", true},    {"http://[::1]:9000", true},      {"http://accounts.example.com", false},
        {"http://10.0.0.2", false},             {"http://127.0.0.1.example.com", false}, {"file:///etc/passwd", false},
    };
    for (const auto &[url, permitted] : cases)
        EXPECT_EQ(ServiceAddress::permitsSecrets(QUrl(url)), permitted) << url;
}

TEST(AvatarAddress, ResolvesRelativePathsAndAcceptsOnlyWebSchemes)
{
    QTemporaryDir folder;
    QSettings settings(folder.filePath("settings.ini"), QSettings::IniFormat);
    testing::InMemoryKeychain keychain;
    ServerAuthConfiguration configuration;
    configuration.baseURL = QUrl("https://accounts.example.com/base");
    const ServerAuthService client(keychain, settings, runtime::Clock::system(), configuration);

    // The base path is kept even before a leading slash, where QUrl::resolved() would drop
    // "/base". In "/a b?c" the question mark belongs to the path, so it becomes %3F and opens no
    // query.
    const std::vector<std::pair<std::optional<QString>, std::optional<QUrl>>> cases{
        {std::nullopt, std::nullopt},
        {QString(""), std::nullopt},
        {"https://cdn.example.com/a.jpg", QUrl("https://cdn.example.com/a.jpg")},
        {"http://cdn.example.com/a.jpg", QUrl("http://cdn.example.com/a.jpg")},
        {"/api/v1/avatars/x.jpg", QUrl("https://accounts.example.com/base/api/v1/avatars/x.jpg")},
        {"api/v1/avatars/x.jpg", QUrl("https://accounts.example.com/base/api/v1/avatars/x.jpg")},
        {"/a b?c", QUrl("https://accounts.example.com/base/a%20b%3Fc")},
        {"javascript:alert(1)", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
    };
    for (const auto &[address, expected] : cases)
        EXPECT_EQ(client.avatarURL(address), expected) << address.value_or("<none>").toStdString();
}

} // namespace
} // namespace quorvel::accounts
