#pragma once

#include "database.h"
#include "identity_token.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <optional>
#include <string>

namespace quorvel::accountservice {

struct StoreSettings {
    long long accessTokenLifetimeSeconds = 3600;
    long long refreshTokenLifetimeSeconds = 30LL * 24 * 3600;
    long long codeLifetimeSeconds = 300;
    int codeAttempts = 5;
    // Code requests for one phone number and purpose: at most one in this many seconds ...
    long long codeRequestIntervalSeconds = 60;
    // ... and for one phone number at most this many an hour, whatever the purpose.
    int codeRequestsPerHour = 5;
    // Wrong passwords for one phone number in a row before sign-in is locked for a while.
    int passwordFailuresBeforeLock = 5;
    long long passwordLockSeconds = 15 * 60;
    bool developmentCodes = false;
};

struct Device {
    std::string type;
    std::string id;
};

struct TokenGrant {
    std::string accessToken;
    std::string refreshToken;
    long long expiresInSeconds = 0;
};

struct IssuedCode {
    long long expiresInSeconds = 0;
    std::optional<std::string> developmentCode;
};

// The accounts, their sessions, codes, avatars and key/value items, in SQLite. Tokens and codes
// are kept only as digests, passwords only as salted hashes. Safe to call from any thread: each
// thread has its own connection, and each change is one transaction. Password hashes are
// checked outside any transaction, so a slow hash holds up no one else. Every refusal is thrown
// as an ApiError.
class AccountStore {
public:
    AccountStore(const std::string &databasePath, StoreSettings settings);

    IssuedCode issueCode(const std::string &phone, const std::string &purpose);

    // The first code sign-in of a number creates its account.
    TokenGrant signInWithCode(const std::string &phone, const std::string &code, const Device &device);
    TokenGrant signInWithPassword(const std::string &phone, const std::string &password, const Device &device);
    TokenGrant signInWithApple(const AppleIdentity &identity, const std::optional<std::string> &displayName,
                               const Device &device);
    // Rotates the refresh token; a used or unknown one is refused.
    TokenGrant refresh(const std::string &refreshToken);
    void signOut(const std::string &refreshToken);

    // The account an access token belongs to.
    std::string authenticate(const std::string &accessToken);
    nlohmann::json user(const std::string &userId);

    void resetPassword(const std::string &phone, const std::string &code, const std::string &newPassword);
    void changePassword(const std::string &userId, const std::optional<std::string> &currentPassword,
                        const std::optional<std::string> &code, const std::string &newPassword);
    nlohmann::json bindPhone(const std::string &userId, const std::string &phone, const std::string &code);
    nlohmann::json changePhone(const std::string &userId, const std::string &phone, const std::string &code,
                               const std::optional<std::string> &currentPassword,
                               const std::optional<std::string> &currentCode);
    nlohmann::json updateProfile(const std::string &userId, const std::optional<std::string> &displayName);
    nlohmann::json setAvatar(const std::string &userId, const std::string &jpeg);
    void removeAvatar(const std::string &userId);
    std::optional<std::string> avatar(const std::string &avatarId);
    void deleteAccount(const std::string &userId);

    nlohmann::json commonInfo(const std::string &userId);
    void putCommonInfo(const std::string &userId, const std::string &key, const nlohmann::json &value);

    // Test control: every access token stops being valid now.
    void expireAccessTokens();
    // Test control: how many password hashes the sign-ins have checked, stand-ins included.
    long long passwordHashChecks() const { return passwordHashChecks_; }

private:
    TokenGrant startSession(Database &db, const std::string &userId, const Device &device);
    void consumeCode(Database &db, const std::string &phone, const std::string &purpose, const std::string &code);
    bool codeMatches(Database &db, const std::string &phone, const std::string &purpose, const std::string &code);
    void limitCodeRequests(Database &db, const std::string &phone, const std::string &purpose);
    // Counts a password attempt before the hash is checked, so parallel guesses are counted too;
    // refuses it while the number is locked.
    void countPasswordAttempt(const std::string &phone);
    std::optional<std::string> userByPhone(Database &db, const std::string &phone);
    void requirePhoneFree(Database &db, const std::string &phone, const std::string &userId);
    nlohmann::json setPhone(Database &db, const std::string &userId, const std::string &phone);
    nlohmann::json userRecord(Database &db, const std::string &userId);
    void endSessions(Database &db, const std::string &userId);
    struct Credentials {
        std::optional<std::string> phone;
        std::optional<std::string> passwordHash;
    };
    Credentials credentials(Database &db, const std::string &userId);
    // The hash is checked against a stand-in when there is none, so an unknown number takes
    // as long to refuse as a wrong password.
    bool passwordMatches(const std::optional<std::string> &hash, const std::string &password) const;

    ConnectionPool pool_;
    StoreSettings settings_;
    std::string standInHash_;
    mutable std::atomic<long long> passwordHashChecks_{0};
};

} // namespace quorvel::accountservice
