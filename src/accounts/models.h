#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <optional>

namespace quorvel::accounts {

// A moment as seconds since 2001-01-01 00:00:00 UTC, with fraction: the form every stored and
// exchanged date of the accounts takes, kept as that number so it round-trips exactly.
struct Timestamp {
    double secondsSinceReferenceDate = 0;

    static Timestamp fromWallTime(std::chrono::system_clock::time_point time);
    Timestamp advanced(double seconds) const { return {secondsSinceReferenceDate + seconds}; }

    auto operator<=>(const Timestamp &) const = default;
};

enum class AuthenticationProvider { apple, phone };

QString toRaw(AuthenticationProvider provider);
std::optional<AuthenticationProvider> authenticationProviderFromRaw(const QString &raw);

enum class VerificationPurpose { register_, login, forgotPassword, changePassword, changePhone, changePhoneCurrent, bindPhone };

QString toRaw(VerificationPurpose purpose);
std::optional<VerificationPurpose> verificationPurposeFromRaw(const QString &raw);

// The account profile as the account service reports it.
struct AuthUser {
    QString id;
    std::optional<QString> displayName;
    std::optional<QString> email;
    bool emailVerified = false;
    std::optional<QString> phone;
    bool phoneVerified = false;
    bool appleLinked = false;
    std::optional<bool> passwordSet;
    std::optional<QString> avatarUrl;
    // Kept exactly as the service writes it; never read as a date.
    QString createdAt;

    bool operator==(const AuthUser &) const = default;
};

// The signed-in session; its JSON form is the content of the stored session item.
struct AuthSession {
    AuthUser user;
    AuthenticationProvider provider = AuthenticationProvider::phone;
    QString accessToken;
    QString refreshToken;
    Timestamp accessTokenExpiresAt;
    std::optional<QString> appleUserIdentifier;
    Timestamp createdAt;

    bool operator==(const AuthSession &) const = default;
};

// The reply to a verification-code request.
struct VerificationCodeReceipt {
    std::int64_t expiresInSeconds = 0;
    // The code itself, sent only by a service in a test setting.
    std::optional<QString> developmentCode;

    bool operator==(const VerificationCodeReceipt &) const = default;
};

// What the Sign in with Apple flow hands to the account service client.
struct AppleSignInCredential {
    QString userIdentifier;
    std::optional<QString> displayName;
    std::optional<QByteArray> identityToken;
    std::optional<QByteArray> authorizationCode;
    // The nonce whose digest was handed to Apple.
    QString rawNonce;
};

// JSON forms. A reader answers nothing when a required key is missing or mistyped; unknown keys
// are ignored and a null optional reads as absent. Writers leave absent optionals out.
nlohmann::json toJson(const AuthUser &user);
nlohmann::json toJson(const AuthSession &session);
std::optional<AuthUser> authUserFromJson(const nlohmann::json &json);
std::optional<AuthSession> authSessionFromJson(const nlohmann::json &json);
std::optional<VerificationCodeReceipt> verificationCodeReceiptFromJson(const nlohmann::json &json);

// The same, from and to UTF-8 bytes; unparseable bytes read as nothing.
QByteArray encodeSession(const AuthSession &session);
std::optional<AuthSession> decodeSession(const QByteArray &bytes);

} // namespace quorvel::accounts
