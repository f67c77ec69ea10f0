/*
 * Converts account records between C++ values and JSON. A stored session goes through
 * encodeSession and decodeSession, which rely on toJson and authSessionFromJson; these in turn
 * hand the nested user to the matching user functions. Readers return nothing if a required field
 * is missing or a known field has the wrong type, and they ignore unknown keys. Empty optional
 * fields are left out when writing and read back as empty.
 */
#include "accounts/models.h"

#include "accounts/json_fields.h"

#include <nlohmann/json.hpp>

#include <array>
#include <utility>

namespace quorvel::accounts {
namespace {

using json = nlohmann::json;

// 2001-01-01 00:00:00 UTC in Unix time.
constexpr double referenceDateUnixSeconds = 978307200.0;

// One table serves both directions, so writing and reading cannot disagree. The length is part of
// the type, and a row added without raising it does not compile. A purpose without a row becomes
// an empty string in toRaw.
constexpr std::array<std::pair<VerificationPurpose, const char *>, 7> purposeNames{{
    {VerificationPurpose::register_, "REGISTER"},
    {VerificationPurpose::login, "LOGIN"},
    {VerificationPurpose::forgotPassword, "FORGOT_PASSWORD"},
    {VerificationPurpose::changePassword, "CHANGE_PASSWORD"},
    {VerificationPurpose::changePhone, "CHANGE_PHONE"},
    {VerificationPurpose::changePhoneCurrent, "CHANGE_PHONE_CURRENT"},
    {VerificationPurpose::bindPhone, "BIND_PHONE"},
}};

// Accepts whole numbers as well as fractions, since a time on an exact second may be written
// either way.
std::optional<Timestamp> timestampField(const json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number())
        return std::nullopt;
    return Timestamp{it->get<double>()};
}

} // namespace

// Moves the origin from 1970 to 2001: Unix time 978307260 becomes 60, and moments before 2001
// become negative.
Timestamp Timestamp::fromWallTime(std::chrono::system_clock::time_point time)
{
    const std::chrono::duration<double> sinceEpoch = time.time_since_epoch();
    return {sinceEpoch.count() - referenceDateUnixSeconds};
}

QString toRaw(AuthenticationProvider provider)
{
    // Every value other than apple is written as phone, so a new provider needs its own branch
    // here and in the reverse function.
    return provider == AuthenticationProvider::apple ? QStringLiteral("apple") : QStringLiteral("phone");
}

// The match is exact and case-sensitive. "Apple" gives nothing, which makes authSessionFromJson
// reject the whole session.
std::optional<AuthenticationProvider> authenticationProviderFromRaw(const QString &raw)
{
    if (raw == QLatin1String("apple"))
        return AuthenticationProvider::apple;
    if (raw == QLatin1String("phone"))
        return AuthenticationProvider::phone;
    return std::nullopt;
}

QString toRaw(VerificationPurpose purpose)
{
    for (const auto &[value, name] : purposeNames)
        if (value == purpose)
            return QString::fromLatin1(name);
    return {};
}

std::optional<VerificationPurpose> verificationPurposeFromRaw(const QString &raw)
{
    for (const auto &[value, name] : purposeNames)
        if (raw == QLatin1String(name))
            return value;
    return std::nullopt;
}

json toJson(const AuthUser &user)
{
    json object{
        {"id", user.id.toStdString()},
        {"emailVerified", user.emailVerified},
        {"phoneVerified", user.phoneVerified},
        {"appleLinked", user.appleLinked},
        {"createdAt", user.createdAt.toStdString()},
    };
    putOptional(object, "displayName", user.displayName);
    putOptional(object, "email", user.email);
    putOptional(object, "phone", user.phone);
    // Three states are kept apart: true, false, and unknown, which writes no key.
    if (user.passwordSet)
        object["passwordSet"] = *user.passwordSet;
    putOptional(object, "avatarUrl", user.avatarUrl);
    return object;
}

// The result contains both tokens in plain text, so it must not be logged.
json toJson(const AuthSession &session)
{
    json object{
        {"user", toJson(session.user)},
        {"provider", toRaw(session.provider).toStdString()},
        {"accessToken", session.accessToken.toStdString()},
        {"refreshToken", session.refreshToken.toStdString()},
        {"accessTokenExpiresAt", session.accessTokenExpiresAt.secondsSinceReferenceDate},
        {"createdAt", session.createdAt.secondsSinceReferenceDate},
    };
    putOptional(object, "appleUserIdentifier", session.appleUserIdentifier);
    return object;
}

std::optional<AuthUser> authUserFromJson(const json &object)
{
    if (!object.is_object())
        return std::nullopt;
    AuthUser user;
    const auto id = requiredString(object, "id");
    const auto emailVerified = requiredBool(object, "emailVerified");
    const auto phoneVerified = requiredBool(object, "phoneVerified");
    const auto appleLinked = requiredBool(object, "appleLinked");
    // The user's creation time is text passed through unparsed, unlike the session's, which is a
    // number of seconds.
    const auto createdAt = requiredString(object, "createdAt");
    if (!id || !emailVerified || !phoneVerified || !appleLinked || !createdAt)
        return std::nullopt;
    // These read straight into the user; on a wrong type the partly filled record is discarded.
    if (!readOptionalString(object, "displayName", user.displayName) || !readOptionalString(object, "email", user.email)
        || !readOptionalString(object, "phone", user.phone) || !readOptionalBool(object, "passwordSet", user.passwordSet)
        || !readOptionalString(object, "avatarUrl", user.avatarUrl))
        return std::nullopt;
    user.id = *id;
    user.emailVerified = *emailVerified;
    user.phoneVerified = *phoneVerified;
    user.appleLinked = *appleLinked;
    user.createdAt = *createdAt;
    return user;
}

std::optional<AuthSession> authSessionFromJson(const json &object)
{
    // The key is checked first because at() throws when it is missing.
    if (!object.is_object() || !object.contains("user"))
        return std::nullopt;
    const auto user = authUserFromJson(object.at("user"));
    const auto providerText = requiredString(object, "provider");
    // A missing provider and an unknown one both end up empty and are refused below.
    const auto provider = providerText ? authenticationProviderFromRaw(*providerText) : std::nullopt;
    const auto accessToken = requiredString(object, "accessToken");
    const auto refreshToken = requiredString(object, "refreshToken");
    const auto expiresAt = timestampField(object, "accessTokenExpiresAt");
    const auto createdAt = timestampField(object, "createdAt");
    if (!user || !provider || !accessToken || !refreshToken || !expiresAt || !createdAt)
        return std::nullopt;
    // Filled by position: the nullopt holds the place of appleUserIdentifier, which the next step
    // reads. The tokens are both strings, so swapping them would still compile.
    AuthSession session{*user, *provider, *accessToken, *refreshToken, *expiresAt, std::nullopt, *createdAt};
    if (!readOptionalString(object, "appleUserIdentifier", session.appleUserIdentifier))
        return std::nullopt;
    return session;
}

std::optional<VerificationCodeReceipt> verificationCodeReceiptFromJson(const json &object)
{
    if (!object.is_object())
        return std::nullopt;
    // Both 300 and 300.0 are accepted; 300.5 and the text "300" are refused.
    const auto seconds = requiredInt64(object, "expiresInSeconds");
    if (!seconds)
        return std::nullopt;
    VerificationCodeReceipt receipt{*seconds, std::nullopt};
    if (!readOptionalString(object, "developmentCode", receipt.developmentCode))
        return std::nullopt;
    return receipt;
}

QByteArray encodeSession(const AuthSession &session)
{
    // The dump has no added whitespace, and its doubles carry enough digits to read back
    // unchanged.
    return QByteArray::fromStdString(toJson(session).dump());
}

std::optional<AuthSession> decodeSession(const QByteArray &bytes)
{
    // Parsing without exceptions turns malformed or empty bytes into a discarded value.
    // KeychainSessionStore::load deletes its item when this function returns nothing, so stricter
    // reading here signs users out.
    const json parsed = json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (parsed.is_discarded())
        return std::nullopt;
    return authSessionFromJson(parsed);
}

} // namespace quorvel::accounts
