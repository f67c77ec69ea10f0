/*
 * Checks how account records are read from and written to JSON, how enum values and errors map to
 * their strings, and how a device id is kept in settings. The JSON tests start from a complete
 * user object, or a session built on it, and alter it key by key, so a failure points at a single
 * field. Readers report bad input through an empty optional, which is why the tests assert on the
 * result before looking inside it. The helpers build fresh values on each call, so the tests share
 * no state and can run in any order.
 */
#include "accounts/client_device_identity.h"
#include "accounts/errors.h"
#include "accounts/models.h"

#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quorvel::accounts {
namespace {

using json = nlohmann::json;

// Carries every key the tests later remove or mistype, so a case needs to change just one of them.
// The extra unknownKey holds an array to show that a surplus key does no harm whatever its type.
json fullUser()
{
    return json::parse(R"({"id":"u1","displayName":"林","email":"a@b.cn","emailVerified":true,"phone":"13800138000",
        "phoneVerified":true,"appleLinked":false,"passwordSet":true,"avatarUrl":"/api/v1/avatars/x.jpg",
        "createdAt":"2024-05-01T08:00:00Z","unknownKey":[1,2]})");
}

// The two dates have fractions such as 1/3 that no short decimal can express. They survive a round
// trip only if the writer emits enough digits to restore the very same double. The absent email
// and Apple identifier cover optionals inside the nested user and on the session itself.
AuthSession sampleSession()
{
    AuthUser user = *authUserFromJson(fullUser());
    user.email.reset();
    return AuthSession{user, AuthenticationProvider::phone, "access", "refresh", Timestamp{7.5e8 + 0.123456789},
                       std::nullopt, Timestamp{7.4e8 + 1.0 / 3}};
}

TEST(AuthUserJson, ReadsEveryFieldAndIgnoresUnknownKeys)
{
    const auto user = authUserFromJson(fullUser());
    ASSERT_TRUE(user);
    EXPECT_EQ(user->id, "u1");
    EXPECT_EQ(user->displayName, QStringLiteral("林"));
    EXPECT_EQ(user->passwordSet, true);
    EXPECT_EQ(user->avatarUrl, QStringLiteral("/api/v1/avatars/x.jpg"));
    EXPECT_EQ(user->createdAt, "2024-05-01T08:00:00Z");
    // Compares the whole struct, which also covers the fields not checked one by one above, such
    // as the phone and its flag.
    EXPECT_EQ(authUserFromJson(toJson(*user)), user);
}

TEST(AuthUserJson, MissingOrNullOptionalsReadAsAbsent)
{
    // Runs the same checks twice, first with the keys erased and then with them set to null,
    // because both forms must read alike.
    for (const bool asNull : {false, true}) {
        json object = fullUser();
        for (const char *key : {"displayName", "email", "phone", "passwordSet", "avatarUrl"}) {
            if (asNull)
                object[key] = nullptr;
            else
                object.erase(key);
        }
        const auto user = authUserFromJson(object);
        ASSERT_TRUE(user) << object.dump();
        // Tests that the optional is empty, not that its value is false: the source object says
        // true, so a leftover value would show here.
        EXPECT_FALSE(user->passwordSet);
        EXPECT_FALSE(user->displayName || user->email || user->phone || user->avatarUrl);
    }
}

TEST(AuthUserJson, MissingOrMistypedRequiredKeyFails)
{
    // A json() value marks a key to be erased; other values replace the original. The last two
    // rows show that an optional key may be missing but not mistyped: "true" as text fails the
    // whole user instead of reading as absent. Likewise 1 is not accepted for a boolean.
    const std::vector<std::pair<const char *, json>> cases{
        {"id", json()},        {"emailVerified", json()}, {"phoneVerified", "yes"}, {"appleLinked", 1},
        {"createdAt", 12345},  {"id", 7},                 {"passwordSet", "true"},  {"avatarUrl", false},
    };
    for (const auto &[key, value] : cases) {
        json object = fullUser();
        if (value.is_null())
            object.erase(key);
        else
            object[key] = value;
        EXPECT_FALSE(authUserFromJson(object)) << object.dump();
    }
}

TEST(AuthUserJson, WritingLeavesAbsentOptionalsOut)
{
    AuthUser user = *authUserFromJson(fullUser());
    user.email.reset();
    user.passwordSet.reset();
    // An absent optional leaves no key at all, not a null, while phone, which still has its value,
    // is written.
    const json written = toJson(user);
    EXPECT_FALSE(written.contains("email"));
    EXPECT_FALSE(written.contains("passwordSet"));
    EXPECT_TRUE(written.contains("phone"));
}

TEST(AuthSessionJson, RoundTripsExactlyWithoutAppleIdentifier)
{
    const AuthSession session = sampleSession();
    const QByteArray bytes = encodeSession(session);
    const json written = json::parse(bytes.toStdString());
    EXPECT_FALSE(written.contains("appleUserIdentifier"));
    EXPECT_FALSE(written["user"].contains("email"));
    EXPECT_EQ(written["provider"], "phone");
    // The date must stay a JSON number with its fraction; a rounded integer or a text date would
    // break the equality below.
    EXPECT_TRUE(written["accessTokenExpiresAt"].is_number_float());
    EXPECT_EQ(decodeSession(bytes), session);

    // The same session with the identifier present, so both states of that optional go through a
    // round trip.
    AuthSession apple = session;
    apple.provider = AuthenticationProvider::apple;
    apple.appleUserIdentifier = "001234.abcd";
    EXPECT_EQ(decodeSession(encodeSession(apple)), apple);
}

TEST(AuthSessionJson, DatesAreSecondsSince2001)
{
    // 2001-01-01T00:00:10Z
    const auto time = std::chrono::system_clock::time_point(std::chrono::seconds(978307210));
    // The reference date lies 978307200 s after the Unix epoch, so 978307210 - 978307200 leaves
    // 10.
    EXPECT_EQ(Timestamp::fromWallTime(time).secondsSinceReferenceDate, 10.0);
}

TEST(AuthSessionJson, RejectsUnknownProviderAndBrokenFields)
{
    const json good = json::parse(encodeSession(sampleSession()).toStdString());
    // Raw provider names are matched by case, so "Phone" fails although "phone" is valid. An empty
    // user object fails through its missing required keys, and that failure rejects the whole
    // session.
    const std::vector<std::pair<const char *, json>> cases{
        {"provider", "google"}, {"provider", "Phone"}, {"accessTokenExpiresAt", "2024-01-01"},
        {"refreshToken", json()}, {"user", json::object()}, {"appleUserIdentifier", 5},
    };
    for (const auto &[key, value] : cases) {
        json object = good;
        if (value.is_null())
            object.erase(key);
        else
            object[key] = value;
        EXPECT_FALSE(decodeSession(QByteArray::fromStdString(object.dump()))) << object.dump();
    }
    // Valid JSON without the keys and text that is no JSON give the same empty result; neither may
    // throw.
    EXPECT_FALSE(decodeSession("{}"));
    EXPECT_FALSE(decodeSession("not json"));
}

TEST(VerificationCodeReceiptJson, DevelopmentCodeIsOptional)
{
    EXPECT_EQ(verificationCodeReceiptFromJson(json::parse(R"({"expiresInSeconds":300})")),
              (VerificationCodeReceipt{300, std::nullopt}));
    EXPECT_EQ(verificationCodeReceiptFromJson(json::parse(R"({"expiresInSeconds":60,"developmentCode":"123456"})")),
              (VerificationCodeReceipt{60, QStringLiteral("123456")}));
    // The number must be an integer within range: 1.5 is not cut to 1, and 18446744073709551615,
    // which is 2^64 - 1, must not wrap to -1 when stored as a signed value.
    for (const char *bad : {R"({})", R"({"expiresInSeconds":"300"})", R"({"expiresInSeconds":1.5})",
                            R"({"expiresInSeconds":18446744073709551615})"})
        EXPECT_FALSE(verificationCodeReceiptFromJson(json::parse(bad))) << bad;
}

TEST(RawValues, PurposesAndProvidersRoundTrip)
{
    const std::vector<std::pair<VerificationPurpose, const char *>> purposes{
        {VerificationPurpose::register_, "REGISTER"},
        {VerificationPurpose::login, "LOGIN"},
        {VerificationPurpose::forgotPassword, "FORGOT_PASSWORD"},
        {VerificationPurpose::changePassword, "CHANGE_PASSWORD"},
        {VerificationPurpose::changePhone, "CHANGE_PHONE"},
        {VerificationPurpose::changePhoneCurrent, "CHANGE_PHONE_CURRENT"},
        {VerificationPurpose::bindPhone, "BIND_PHONE"},
    };
    // Checks both directions of the mapping, so a typing error in either one shows.
    for (const auto &[purpose, raw] : purposes) {
        EXPECT_EQ(toRaw(purpose), raw);
        EXPECT_EQ(verificationPurposeFromRaw(raw), purpose);
    }
    // Purposes are upper case and providers lower case on the wire, and the other spelling is
    // refused, not folded.
    EXPECT_FALSE(verificationPurposeFromRaw("login"));
    EXPECT_EQ(authenticationProviderFromRaw("apple"), AuthenticationProvider::apple);
    EXPECT_FALSE(authenticationProviderFromRaw("APPLE"));
}

TEST(AuthErrorDescription, ServerShowsMessageAloneOtherCasesTheirTexts)
{
    // The code stays out of the text shown to the user; it is available through code() alone.
    EXPECT_EQ(AuthError::server("ANY_CODE", "手机号格式不正确").description(), "手机号格式不正确");
    EXPECT_EQ(AuthError::server("", "").description(), "");
    EXPECT_EQ(AuthError::invalidAppleCredential().description(), "无法读取 Apple 登录凭据，请重试。");
    EXPECT_EQ(AuthError::invalidServerResponse().description(), "认证服务返回了无法识别的数据。");
    EXPECT_EQ(AuthError::persistenceFailed().description(), "无法安全保存登录状态，请重试。");
    EXPECT_EQ(AuthError::sessionUnreadable().description(), "无法读取已保存的登录状态，请确认密钥环已解锁后重试。");
    EXPECT_EQ(AuthError::unauthorized().code(), "UNAUTHORIZED");
    EXPECT_EQ(AuthError::unauthorized().description(), "登录已失效");
}

TEST(ClientDeviceIdentity, MakesStoresAndKeepsALowerCaseUuid)
{
    // A temporary INI file keeps the test away from the user's own settings and is removed with
    // the directory.
    QTemporaryDir dir;
    QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
    settings.setValue(ClientDeviceIdentity::settingsKey, QString());
    const QString first = ClientDeviceIdentity::id(settings);
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$").match(first).hasMatch())
        << first.toStdString();
    // A second call must find the stored id; making a new one would turn the same desktop into
    // another device.
    EXPECT_EQ(ClientDeviceIdentity::id(settings), first);

    // A separate settings object on the same path sees the id, so it was written to the settings
    // and not merely remembered by the class.
    QSettings reread(dir.filePath("settings.ini"), QSettings::IniFormat);
    EXPECT_EQ(reread.value(ClientDeviceIdentity::settingsKey).toString(), first);
    // A stored value is handed back as it is, with no check that it looks like a UUID.
    reread.setValue(ClientDeviceIdentity::settingsKey, "kept-as-is");
    EXPECT_EQ(ClientDeviceIdentity::id(reread), "kept-as-is");
}

} // namespace
} // namespace quorvel::accounts
