#include "account_store.h"

#include "api_error.h"
#include "secrets.h"

#include <chrono>
#include <ctime>

namespace quorvel::accountservice {

using json = nlohmann::json;

namespace {

long long nowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string isoNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

ApiError invalidCode() { return {400, "INVALID_VERIFICATION_CODE", "验证码错误或已过期"}; }
ApiError userNotFound() { return {404, "USER_NOT_FOUND", "账号不存在"}; }

constexpr const char *schema = R"sql(
PRAGMA foreign_keys = ON;
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY,
  display_name TEXT,
  email TEXT,
  email_verified INTEGER NOT NULL DEFAULT 0,
  phone TEXT UNIQUE,
  apple_subject TEXT UNIQUE,
  password_hash TEXT,
  avatar_id TEXT,
  created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS sessions (
  id INTEGER PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  device_type TEXT NOT NULL,
  device_id TEXT NOT NULL,
  access_digest TEXT NOT NULL UNIQUE,
  access_expires INTEGER NOT NULL,
  refresh_digest TEXT NOT NULL UNIQUE,
  refresh_expires INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS verification_codes (
  phone TEXT NOT NULL,
  purpose TEXT NOT NULL,
  code_digest TEXT NOT NULL,
  expires INTEGER NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (phone, purpose));
CREATE TABLE IF NOT EXISTS avatars (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  data BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS common_info (
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY (user_id, key));
)sql";

} // namespace

AccountStore::AccountStore(const std::string &databasePath, StoreSettings settings)
    : db_(databasePath), settings_(settings)
{
    db_.exec(schema);
}

IssuedCode AccountStore::issueCode(const std::string &phone, const std::string &purpose)
{
    std::lock_guard lock(mutex_);
    if (purpose == "FORGOT_PASSWORD" && !userByPhone(phone))
        throw userNotFound();
    const std::string code = secrets::randomCode(6);
    db_.prepare("INSERT OR REPLACE INTO verification_codes (phone, purpose, code_digest, expires, attempts) "
                "VALUES (?, ?, ?, ?, 0)")
        .bind(1, phone)
        .bind(2, purpose)
        .bind(3, secrets::sha256Hex(code))
        .bind(4, nowSeconds() + settings_.codeLifetimeSeconds)
        .run();
    IssuedCode issued{settings_.codeLifetimeSeconds, std::nullopt};
    if (settings_.developmentCodes)
        issued.developmentCode = code;
    return issued;
}

bool AccountStore::codeMatches(const std::string &phone, const std::string &purpose, const std::string &code)
{
    auto query = db_.prepare("SELECT code_digest, expires, attempts FROM verification_codes WHERE phone = ? AND purpose = ?");
    query.bind(1, phone).bind(2, purpose);
    if (!query.step())
        return false;
    const bool usable = query.integer(1) > nowSeconds() && query.integer(2) < settings_.codeAttempts;
    if (usable && secrets::constantTimeEquals(query.text(0), secrets::sha256Hex(code))) {
        db_.prepare("DELETE FROM verification_codes WHERE phone = ? AND purpose = ?").bind(1, phone).bind(2, purpose).run();
        return true;
    }
    db_.prepare("UPDATE verification_codes SET attempts = attempts + 1 WHERE phone = ? AND purpose = ?")
        .bind(1, phone)
        .bind(2, purpose)
        .run();
    return false;
}

void AccountStore::consumeCode(const std::string &phone, const std::string &purpose, const std::string &code)
{
    if (!codeMatches(phone, purpose, code))
        throw invalidCode();
}

std::optional<std::string> AccountStore::userByPhone(const std::string &phone)
{
    auto query = db_.prepare("SELECT id FROM users WHERE phone = ?");
    query.bind(1, phone);
    if (!query.step())
        return std::nullopt;
    return query.text(0);
}

void AccountStore::requirePhoneFree(const std::string &phone, const std::string &userId)
{
    const auto owner = userByPhone(phone);
    if (owner && *owner != userId)
        throw ApiError{409, "PHONE_IN_USE", "该手机号已被其他账号使用"};
}

TokenGrant AccountStore::startSession(const std::string &userId, const Device &device)
{
    // One desktop session per account: a new desktop sign-in ends the previous one.
    if (device.type == "MACOS")
        db_.prepare("DELETE FROM sessions WHERE user_id = ? AND device_type = 'MACOS'").bind(1, userId).run();
    TokenGrant grant{secrets::randomToken(), secrets::randomToken(), settings_.accessTokenLifetimeSeconds};
    db_.prepare("INSERT INTO sessions (user_id, device_type, device_id, access_digest, access_expires, refresh_digest, "
                "refresh_expires) VALUES (?, ?, ?, ?, ?, ?, ?)")
        .bind(1, userId)
        .bind(2, device.type)
        .bind(3, device.id)
        .bind(4, secrets::sha256Hex(grant.accessToken))
        .bind(5, nowSeconds() + settings_.accessTokenLifetimeSeconds)
        .bind(6, secrets::sha256Hex(grant.refreshToken))
        .bind(7, nowSeconds() + settings_.refreshTokenLifetimeSeconds)
        .run();
    return grant;
}

TokenGrant AccountStore::signInWithCode(const std::string &phone, const std::string &code, const Device &device)
{
    std::lock_guard lock(mutex_);
    consumeCode(phone, "LOGIN", code);
    std::optional<std::string> userId = userByPhone(phone);
    if (!userId) {
        userId = secrets::randomIdentifier();
        db_.prepare("INSERT INTO users (id, phone, created_at) VALUES (?, ?, ?)").bind(1, *userId).bind(2, phone).bind(3, isoNow()).run();
    }
    return startSession(*userId, device);
}

TokenGrant AccountStore::signInWithPassword(const std::string &phone, const std::string &password, const Device &device)
{
    std::lock_guard lock(mutex_);
    auto query = db_.prepare("SELECT id, password_hash FROM users WHERE phone = ?");
    query.bind(1, phone);
    if (!query.step() || !query.optionalText(1) || !secrets::verifyPassword(query.text(1), password))
        throw ApiError{401, "INVALID_CREDENTIALS", "手机号或密码错误"};
    return startSession(query.text(0), device);
}

TokenGrant AccountStore::signInWithApple(const AppleIdentity &identity, const std::optional<std::string> &displayName,
                                         const Device &device)
{
    std::lock_guard lock(mutex_);
    auto query = db_.prepare("SELECT id FROM users WHERE apple_subject = ?");
    query.bind(1, identity.subject);
    std::string userId;
    if (query.step()) {
        userId = query.text(0);
    } else {
        userId = secrets::randomIdentifier();
        db_.prepare("INSERT INTO users (id, apple_subject, display_name, email, email_verified, created_at) "
                    "VALUES (?, ?, ?, ?, ?, ?)")
            .bind(1, userId)
            .bind(2, identity.subject)
            .bindOptional(3, displayName)
            .bindOptional(4, identity.email)
            .bind(5, std::int64_t(identity.emailVerified))
            .bind(6, isoNow())
            .run();
    }
    return startSession(userId, device);
}

TokenGrant AccountStore::refresh(const std::string &refreshToken)
{
    std::lock_guard lock(mutex_);
    auto query = db_.prepare("SELECT id FROM sessions WHERE refresh_digest = ? AND refresh_expires > ?");
    query.bind(1, secrets::sha256Hex(refreshToken)).bind(2, nowSeconds());
    if (!query.step())
        throw ApiError{401, "INVALID_REFRESH_TOKEN", "登录已过期，请重新登录"};
    TokenGrant grant{secrets::randomToken(), secrets::randomToken(), settings_.accessTokenLifetimeSeconds};
    db_.prepare("UPDATE sessions SET access_digest = ?, access_expires = ?, refresh_digest = ?, refresh_expires = ? "
                "WHERE id = ?")
        .bind(1, secrets::sha256Hex(grant.accessToken))
        .bind(2, nowSeconds() + settings_.accessTokenLifetimeSeconds)
        .bind(3, secrets::sha256Hex(grant.refreshToken))
        .bind(4, nowSeconds() + settings_.refreshTokenLifetimeSeconds)
        .bind(5, query.integer(0))
        .run();
    return grant;
}

void AccountStore::signOut(const std::string &refreshToken)
{
    std::lock_guard lock(mutex_);
    db_.prepare("DELETE FROM sessions WHERE refresh_digest = ?").bind(1, secrets::sha256Hex(refreshToken)).run();
}

std::string AccountStore::authenticate(const std::string &accessToken)
{
    std::lock_guard lock(mutex_);
    auto query = db_.prepare("SELECT user_id FROM sessions WHERE access_digest = ? AND access_expires > ?");
    query.bind(1, secrets::sha256Hex(accessToken)).bind(2, nowSeconds());
    if (!query.step())
        throw errors::unauthorized();
    return query.text(0);
}

json AccountStore::userLocked(const std::string &userId)
{
    auto query = db_.prepare("SELECT id, display_name, email, email_verified, phone, apple_subject, password_hash, "
                             "avatar_id, created_at FROM users WHERE id = ?");
    query.bind(1, userId);
    if (!query.step())
        throw userNotFound();
    json user{
        {"id", query.text(0)},
        {"emailVerified", query.integer(3) != 0},
        {"phoneVerified", query.optionalText(4).has_value()},
        {"appleLinked", query.optionalText(5).has_value()},
        {"passwordSet", query.optionalText(6).has_value()},
        {"createdAt", query.text(8)},
    };
    if (auto name = query.optionalText(1))
        user["displayName"] = *name;
    if (auto email = query.optionalText(2))
        user["email"] = *email;
    if (auto phone = query.optionalText(4))
        user["phone"] = *phone;
    if (auto avatar = query.optionalText(7))
        user["avatarUrl"] = "/api/v1/avatars/" + *avatar + ".jpg";
    return user;
}

json AccountStore::user(const std::string &userId)
{
    std::lock_guard lock(mutex_);
    return userLocked(userId);
}

void AccountStore::endSessions(const std::string &userId)
{
    db_.prepare("DELETE FROM sessions WHERE user_id = ?").bind(1, userId).run();
}

void AccountStore::resetPassword(const std::string &phone, const std::string &code, const std::string &newPassword)
{
    std::lock_guard lock(mutex_);
    const auto userId = userByPhone(phone);
    if (!userId)
        throw userNotFound();
    consumeCode(phone, "FORGOT_PASSWORD", code);
    db_.prepare("UPDATE users SET password_hash = ? WHERE id = ?").bind(1, secrets::hashPassword(newPassword)).bind(2, *userId).run();
    endSessions(*userId);
}

void AccountStore::changePassword(const std::string &userId, const std::optional<std::string> &currentPassword,
                                  const std::optional<std::string> &code, const std::string &newPassword)
{
    std::lock_guard lock(mutex_);
    auto query = db_.prepare("SELECT phone, password_hash FROM users WHERE id = ?");
    query.bind(1, userId);
    if (!query.step())
        throw userNotFound();
    const auto phone = query.optionalText(0);
    const auto hash = query.optionalText(1);
    // Proof: the current password, or a code sent to the account's phone; an account with
    // neither (Apple only) sets its first password with the session alone.
    const bool proven = (currentPassword && hash && secrets::verifyPassword(*hash, *currentPassword))
        || (code && phone && codeMatches(*phone, "CHANGE_PASSWORD", *code)) || (!hash && !phone);
    if (!proven)
        throw ApiError{403, "INVALID_CURRENT_CREDENTIAL", "当前密码或验证码不正确"};
    db_.prepare("UPDATE users SET password_hash = ? WHERE id = ?").bind(1, secrets::hashPassword(newPassword)).bind(2, userId).run();
    endSessions(userId);
}

json AccountStore::bindPhone(const std::string &userId, const std::string &phone, const std::string &code)
{
    std::lock_guard lock(mutex_);
    json current = userLocked(userId);
    if (current.contains("phone"))
        throw ApiError{409, "PHONE_ALREADY_BOUND", "账号已绑定手机号"};
    requirePhoneFree(phone, userId);
    consumeCode(phone, "BIND_PHONE", code);
    db_.prepare("UPDATE users SET phone = ? WHERE id = ?").bind(1, phone).bind(2, userId).run();
    return userLocked(userId);
}

json AccountStore::changePhone(const std::string &userId, const std::string &phone, const std::string &code,
                               const std::optional<std::string> &currentPassword,
                               const std::optional<std::string> &currentCode)
{
    std::lock_guard lock(mutex_);
    auto query = db_.prepare("SELECT phone, password_hash FROM users WHERE id = ?");
    query.bind(1, userId);
    if (!query.step())
        throw userNotFound();
    const auto currentPhone = query.optionalText(0);
    const auto hash = query.optionalText(1);
    if (!currentPhone)
        throw ApiError{400, "NO_PHONE", "账号尚未绑定手机号"};
    requirePhoneFree(phone, userId);
    const bool proven = (currentPassword && hash && secrets::verifyPassword(*hash, *currentPassword))
        || (currentCode && codeMatches(*currentPhone, "CHANGE_PHONE_CURRENT", *currentCode));
    if (!proven)
        throw ApiError{403, "INVALID_CURRENT_CREDENTIAL", "当前密码或验证码不正确"};
    consumeCode(phone, "CHANGE_PHONE", code);
    db_.prepare("UPDATE users SET phone = ? WHERE id = ?").bind(1, phone).bind(2, userId).run();
    return userLocked(userId);
}

json AccountStore::updateProfile(const std::string &userId, const std::optional<std::string> &displayName)
{
    std::lock_guard lock(mutex_);
    const std::optional<std::string> stored = displayName && !displayName->empty() ? displayName : std::nullopt;
    db_.prepare("UPDATE users SET display_name = ? WHERE id = ?").bindOptional(1, stored).bind(2, userId).run();
    return userLocked(userId);
}

json AccountStore::setAvatar(const std::string &userId, const std::string &jpeg)
{
    std::lock_guard lock(mutex_);
    const std::string avatarId = secrets::randomIdentifier();
    db_.prepare("DELETE FROM avatars WHERE user_id = ?").bind(1, userId).run();
    db_.prepare("INSERT INTO avatars (id, user_id, data) VALUES (?, ?, ?)").bind(1, avatarId).bind(2, userId).bindBlob(3, jpeg).run();
    db_.prepare("UPDATE users SET avatar_id = ? WHERE id = ?").bind(1, avatarId).bind(2, userId).run();
    return userLocked(userId);
}

void AccountStore::removeAvatar(const std::string &userId)
{
    std::lock_guard lock(mutex_);
    db_.prepare("DELETE FROM avatars WHERE user_id = ?").bind(1, userId).run();
    db_.prepare("UPDATE users SET avatar_id = NULL WHERE id = ?").bind(1, userId).run();
}

std::optional<std::string> AccountStore::avatar(const std::string &avatarId)
{
    std::lock_guard lock(mutex_);
    auto query = db_.prepare("SELECT data FROM avatars WHERE id = ?");
    query.bind(1, avatarId);
    if (!query.step())
        return std::nullopt;
    return query.blob(0);
}

void AccountStore::deleteAccount(const std::string &userId)
{
    std::lock_guard lock(mutex_);
    db_.prepare("DELETE FROM users WHERE id = ?").bind(1, userId).run();
}

json AccountStore::commonInfo(const std::string &userId)
{
    std::lock_guard lock(mutex_);
    auto query = db_.prepare("SELECT key, value FROM common_info WHERE user_id = ? ORDER BY key");
    query.bind(1, userId);
    json list = json::array();
    while (query.step())
        list.push_back({{"key", query.text(0)}, {"value", json::parse(query.text(1))}});
    return list;
}

void AccountStore::putCommonInfo(const std::string &userId, const std::string &key, const json &value)
{
    std::lock_guard lock(mutex_);
    db_.prepare("INSERT OR REPLACE INTO common_info (user_id, key, value) VALUES (?, ?, ?)")
        .bind(1, userId)
        .bind(2, key)
        .bind(3, value.dump())
        .run();
}

void AccountStore::expireAccessTokens()
{
    std::lock_guard lock(mutex_);
    db_.prepare("UPDATE sessions SET access_expires = 0").run();
}

} // namespace quorvel::accountservice
