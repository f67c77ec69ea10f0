/*
 * Keeps accounts and their sign-in state in SQLite, from the table definitions to the queries on
 * them. Sign-ins by code, password or Apple identity all end in startSession, which hands out a
 * token pair; authenticate and refresh later find the session again by token digest. A code goes
 * from issueCode through a digest row to codeMatches, which spends it or counts the miss before
 * the caller opens its own transaction. Helpers that take a Database work on the calling thread's
 * connection, and some rely on the transaction their caller has open.
 */
#include "account_store.h"

#include "api_error.h"
#include "secrets.h"
#include "unix_time.h"

#include <chrono>
#include <ctime>

namespace quorvel::accountservice {

using json = nlohmann::json;

namespace {

std::string isoNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    // The text takes 20 characters plus the terminator for a four-digit year, so 32 bytes are
    // enough.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

ApiError invalidCode() { return {400, "INVALID_VERIFICATION_CODE", "验证码错误或已过期"}; }
ApiError userNotFound() { return {404, "USER_NOT_FOUND", "账号不存在"}; }
ApiError invalidCredentials() { return {401, "INVALID_CREDENTIALS", "手机号或密码错误"}; }

constexpr long long hourSeconds = 3600;

// Runs at every start, so each statement must tolerate existing tables; a column added here does
// not reach a table already on disk. phone and apple_subject are UNIQUE yet nullable: SQLite lets
// many rows hold NULL, so accounts without one can coexist. verification_codes allows one code per
// number and purpose. The cascades from users work only on connections with foreign_keys turned
// on.
constexpr const char *schema = R"sql(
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
CREATE TABLE IF NOT EXISTS code_requests (
  phone TEXT NOT NULL,
  purpose TEXT NOT NULL,
  requested_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS code_requests_by_phone ON code_requests (phone, requested_at);
CREATE TABLE IF NOT EXISTS password_failures (
  phone TEXT PRIMARY KEY,
  failures INTEGER NOT NULL,
  locked_until INTEGER NOT NULL);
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

// Expects a query with exactly one row, which COUNT(*) gives even when nothing matches, so the
// result of step is ignored.
std::int64_t count(Statement &query)
{
    query.step();
    return query.integer(0);
}

} // namespace

AccountStore::AccountStore(const std::string &databasePath, StoreSettings settings)
    : pool_(databasePath), settings_(settings), standInHash_(secrets::hashPassword(secrets::randomToken()))
{
    pool_.local().exec(schema);
}

void AccountStore::limitCodeRequests(Database &db, const std::string &phone, const std::string &purpose)
{
    const long long now = nowSeconds();
    // Rows an hour old or older go first, which lets the hourly count below do without a time
    // condition.
    db.prepare("DELETE FROM code_requests WHERE phone = ? AND requested_at <= ?").bind(1, phone).bind(2, now - hourSeconds).run();
    // With an interval of 60 and a request at 1000, another at 1059 is refused because 1000 > 999,
    // and one at 1060 passes because 1000 > 1000 is false.
    if (count(db.prepare("SELECT COUNT(*) FROM code_requests WHERE phone = ? AND purpose = ? AND requested_at > ?")
                  .bind(1, phone)
                  .bind(2, purpose)
                  .bind(3, now - settings_.codeRequestIntervalSeconds))
        > 0)
        throw ApiError{429, "CODE_REQUESTED_TOO_SOON", "验证码发送过于频繁，请稍后再试"};
    // All purposes count here: with a limit of 5, five stored rows refuse the sixth request.
    // Refusals throw before the insert, so they are not counted themselves.
    if (count(db.prepare("SELECT COUNT(*) FROM code_requests WHERE phone = ?").bind(1, phone)) >= settings_.codeRequestsPerHour)
        throw ApiError{429, "TOO_MANY_CODE_REQUESTS", "验证码请求次数过多，请一小时后再试"};
    db.prepare("INSERT INTO code_requests (phone, purpose, requested_at) VALUES (?, ?, ?)")
        .bind(1, phone)
        .bind(2, purpose)
        .bind(3, now)
        .run();
}

IssuedCode AccountStore::issueCode(const std::string &phone, const std::string &purpose)
{
    // A code is issued for an unknown number too, so the answer does not tell which numbers
    // have accounts.
    Database &db = pool_.local();
    // Limit check, request row and code row commit together, and the code is returned only after
    // that, so a caller never holds a code that was not stored.
    Transaction transaction(db);
    limitCodeRequests(db, phone, purpose);
    const std::string code = secrets::randomCode(6);
    // expires minus the lifetime is when the previous code was issued, so the fifth value below
    // compares that moment with one hour ago. A code issued at 1000 with a lifetime of 300 expires
    // at 1300: at 4599 the bound is 1299 and its attempts carry over, at 4600 the bound is 1300
    // and they restart at 0.
    const long long now = nowSeconds();
    // Wrong guesses keep counting across new codes of the last hour, so asking again buys none.
    db.prepare("INSERT INTO verification_codes (phone, purpose, code_digest, expires, attempts) VALUES (?, ?, ?, ?, 0) "
               "ON CONFLICT (phone, purpose) DO UPDATE SET code_digest = excluded.code_digest, "
               "expires = excluded.expires, "
               "attempts = CASE WHEN verification_codes.expires > ? THEN verification_codes.attempts ELSE 0 END")
        .bind(1, phone)
        .bind(2, purpose)
        .bind(3, secrets::sha256Hex(code))
        .bind(4, now + settings_.codeLifetimeSeconds)
        .bind(5, now - hourSeconds + settings_.codeLifetimeSeconds)
        .run();
    transaction.commit();
    IssuedCode issued{settings_.codeLifetimeSeconds, std::nullopt};
    if (settings_.developmentCodes)
        issued.developmentCode = code;
    return issued;
}

// Answers whether the code is right and uses it up in the same step: a right code deletes its row
// and cannot serve twice, a wrong or late one adds an attempt. Callers run it before opening a
// transaction of their own.
bool AccountStore::codeMatches(Database &db, const std::string &phone, const std::string &purpose, const std::string &code)
{
    // Its own transaction, committed either way: a wrong guess stays counted whatever the
    // caller does next.
    Transaction transaction(db);
    auto query = db.prepare("SELECT code_digest, expires, attempts FROM verification_codes WHERE phone = ? AND purpose = ?");
    query.bind(1, phone).bind(2, purpose);
    if (!query.step())
        return false;
    // Checked before the comparison, so with five attempts counted (the default) even the right
    // code is refused. This path writes nothing, so the count stays as it is.
    if (query.integer(2) >= settings_.codeAttempts)
        throw ApiError{429, "TOO_MANY_CODE_ATTEMPTS", "验证码错误次数过多，请稍后重新获取"};
    // The expiry second itself is too late: a code expiring at 1300 fails at 1300. The digests are
    // compared in constant time, so timing does not show how much of them agrees.
    const bool matches =
        query.integer(1) > nowSeconds() && secrets::constantTimeEquals(query.text(0), secrets::sha256Hex(code));
    if (matches)
        db.prepare("DELETE FROM verification_codes WHERE phone = ? AND purpose = ?").bind(1, phone).bind(2, purpose).run();
    else
        db.prepare("UPDATE verification_codes SET attempts = attempts + 1 WHERE phone = ? AND purpose = ?")
            .bind(1, phone)
            .bind(2, purpose)
            .run();
    transaction.commit();
    return matches;
}

void AccountStore::consumeCode(Database &db, const std::string &phone, const std::string &purpose, const std::string &code)
{
    if (!codeMatches(db, phone, purpose, code))
        throw invalidCode();
}

std::optional<std::string> AccountStore::userByPhone(Database &db, const std::string &phone)
{
    auto query = db.prepare("SELECT id FROM users WHERE phone = ?");
    query.bind(1, phone);
    if (!query.step())
        return std::nullopt;
    return query.text(0);
}

// The account's own number passes, so setting it again is no conflict. Outside a transaction the
// answer may be outdated at once, hence the second call in setPhone.
void AccountStore::requirePhoneFree(Database &db, const std::string &phone, const std::string &userId)
{
    const auto owner = userByPhone(db, phone);
    if (owner && *owner != userId)
        throw ApiError{409, "PHONE_IN_USE", "该手机号已被其他账号使用"};
}

// Runs in the caller's transaction, so a failed insert does not cost the user the old desktop
// session. Device types other than MACOS may hold several sessions.
TokenGrant AccountStore::startSession(Database &db, const std::string &userId, const Device &device)
{
    // One desktop session per account: a new desktop sign-in ends the previous one.
    if (device.type == "MACOS")
        db.prepare("DELETE FROM sessions WHERE user_id = ? AND device_type = 'MACOS'").bind(1, userId).run();
    TokenGrant grant{secrets::randomToken(), secrets::randomToken(), settings_.accessTokenLifetimeSeconds};
    // The digests are unsalted so that a session can be found by equality; the tokens are random,
    // so equal digests are not expected.
    db.prepare("INSERT INTO sessions (user_id, device_type, device_id, access_digest, access_expires, refresh_digest, "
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

// The code is spent in its own transaction before the account is touched, so a failure further
// down means asking for a new one.
TokenGrant AccountStore::signInWithCode(const std::string &phone, const std::string &code, const Device &device)
{
    Database &db = pool_.local();
    consumeCode(db, phone, "LOGIN", code);
    Transaction transaction(db);
    std::optional<std::string> userId = userByPhone(db, phone);
    if (!userId) {
        userId = secrets::randomIdentifier();
        db.prepare("INSERT INTO users (id, phone, created_at) VALUES (?, ?, ?)").bind(1, *userId).bind(2, phone).bind(3, isoNow()).run();
    }
    TokenGrant grant = startSession(db, *userId, device);
    transaction.commit();
    return grant;
}

bool AccountStore::passwordMatches(const std::optional<std::string> &hash, const std::string &password) const
{
    const bool matches = secrets::verifyPassword(hash ? *hash : standInHash_, password);
    ++passwordHashChecks_;
    return hash && matches;
}

// Commits before the caller checks the hash. With the default of 5, attempts one to five raise the
// count to 5; the sixth finds 5, locks the number for 900 seconds and sets the count to 0, so five
// new attempts follow after the lock.
void AccountStore::countPasswordAttempt(const std::string &phone)
{
    Database &db = pool_.local();
    Transaction transaction(db);
    const long long now = nowSeconds();
    auto query = db.prepare("SELECT failures, locked_until FROM password_failures WHERE phone = ?");
    query.bind(1, phone);
    std::int64_t failures = 0;
    if (query.step()) {
        // Nothing is written while the lock runs, so attempts during it do not prolong it.
        if (query.integer(1) > now)
            throw ApiError{429, "TOO_MANY_PASSWORD_ATTEMPTS", "密码错误次数过多，请稍后再试"};
        failures = query.integer(0);
    }
    if (failures >= settings_.passwordFailuresBeforeLock) {
        db.prepare("UPDATE password_failures SET failures = 0, locked_until = ? WHERE phone = ?")
            .bind(1, now + settings_.passwordLockSeconds)
            .bind(2, phone)
            .run();
        // Has to come before the throw, or the lock would not be stored.
        transaction.commit();
        throw ApiError{429, "TOO_MANY_PASSWORD_ATTEMPTS", "密码错误次数过多，请稍后再试"};
    }
    // Counted as a failure until the password proves right.
    db.prepare("INSERT INTO password_failures (phone, failures, locked_until) VALUES (?, 1, 0) "
               "ON CONFLICT (phone) DO UPDATE SET failures = failures + 1")
        .bind(1, phone)
        .run();
    transaction.commit();
}

TokenGrant AccountStore::signInWithPassword(const std::string &phone, const std::string &password, const Device &device)
{
    countPasswordAttempt(phone);
    Database &db = pool_.local();
    std::optional<std::string> userId;
    std::optional<std::string> hash;
    {
        // The inner block destroys the statement before the slow hash check, so it is not kept
        // open on the connection meanwhile.
        auto query = db.prepare("SELECT id, password_hash FROM users WHERE phone = ?");
        query.bind(1, phone);
        if (query.step()) {
            userId = query.text(0);
            hash = query.optionalText(1);
        }
    }
    // Unknown numbers and accounts without a password take the same time and answer.
    if (!passwordMatches(hash, password) || !userId)
        throw invalidCredentials();
    // Only a right password gets here; clearing the count also removes the attempt added for this
    // very call.
    Transaction transaction(db);
    db.prepare("DELETE FROM password_failures WHERE phone = ?").bind(1, phone).run();
    TokenGrant grant = startSession(db, *userId, device);
    transaction.commit();
    return grant;
}

// Expects an identity that has already been verified. Accounts are matched by subject alone, so an
// equal email does not join two accounts.
TokenGrant AccountStore::signInWithApple(const AppleIdentity &identity, const std::optional<std::string> &displayName,
                                         const Device &device)
{
    Database &db = pool_.local();
    Transaction transaction(db);
    auto query = db.prepare("SELECT id FROM users WHERE apple_subject = ?");
    query.bind(1, identity.subject);
    std::string userId;
    if (query.step()) {
        userId = query.text(0);
    } else {
        // Name and email are stored only at this first sign-in; later ones leave them as they are.
        userId = secrets::randomIdentifier();
        db.prepare("INSERT INTO users (id, apple_subject, display_name, email, email_verified, created_at) "
                   "VALUES (?, ?, ?, ?, ?, ?)")
            .bind(1, userId)
            .bind(2, identity.subject)
            .bindOptional(3, displayName)
            .bindOptional(4, identity.email)
            .bind(5, std::int64_t(identity.emailVerified))
            .bind(6, isoNow())
            .run();
    }
    TokenGrant grant = startSession(db, userId, device);
    transaction.commit();
    return grant;
}

// Renews the session in its existing row: user and device stay, both digests are replaced. So the
// previous access token ends together with the refresh token, and the refresh lifetime starts anew
// each time.
TokenGrant AccountStore::refresh(const std::string &refreshToken)
{
    Database &db = pool_.local();
    Transaction transaction(db);
    auto query = db.prepare("SELECT id FROM sessions WHERE refresh_digest = ? AND refresh_expires > ?");
    query.bind(1, secrets::sha256Hex(refreshToken)).bind(2, nowSeconds());
    if (!query.step())
        throw ApiError{401, "INVALID_REFRESH_TOKEN", "登录已过期，请重新登录"};
    TokenGrant grant{secrets::randomToken(), secrets::randomToken(), settings_.accessTokenLifetimeSeconds};
    db.prepare("UPDATE sessions SET access_digest = ?, access_expires = ?, refresh_digest = ?, refresh_expires = ? "
               "WHERE id = ?")
        .bind(1, secrets::sha256Hex(grant.accessToken))
        .bind(2, nowSeconds() + settings_.accessTokenLifetimeSeconds)
        .bind(3, secrets::sha256Hex(grant.refreshToken))
        .bind(4, nowSeconds() + settings_.refreshTokenLifetimeSeconds)
        .bind(5, query.integer(0))
        .run();
    transaction.commit();
    return grant;
}

// Deleting the row ends the access token too, since both digests live in it. A token that matches
// nothing is no error.
void AccountStore::signOut(const std::string &refreshToken)
{
    pool_.local().prepare("DELETE FROM sessions WHERE refresh_digest = ?").bind(1, secrets::sha256Hex(refreshToken)).run();
}

// An expired access token leaves its session in place, so the refresh token can still renew it.
std::string AccountStore::authenticate(const std::string &accessToken)
{
    auto query = pool_.local().prepare("SELECT user_id FROM sessions WHERE access_digest = ? AND access_expires > ?");
    query.bind(1, secrets::sha256Hex(accessToken)).bind(2, nowSeconds());
    if (!query.step())
        throw errors::unauthorized();
    return query.text(0);
}

// The column indexes follow the order of the SELECT list, so a column added in the middle shifts
// them.
json AccountStore::userRecord(Database &db, const std::string &userId)
{
    auto query = db.prepare("SELECT id, display_name, email, email_verified, phone, apple_subject, password_hash, "
                            "avatar_id, created_at FROM users WHERE id = ?");
    query.bind(1, userId);
    if (!query.step())
        throw userNotFound();
    // phoneVerified needs no column of its own: a number is written to users only after a code for
    // it was consumed, in signInWithCode or by the callers of setPhone.
    json user{
        {"id", query.text(0)},
        {"emailVerified", query.integer(3) != 0},
        {"phoneVerified", query.optionalText(4).has_value()},
        {"appleLinked", query.optionalText(5).has_value()},
        {"passwordSet", query.optionalText(6).has_value()},
        {"createdAt", query.text(8)},
    };
    // Missing values are left out rather than sent as null; bindPhone depends on this when it
    // looks for the phone key.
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
    return userRecord(pool_.local(), userId);
}

AccountStore::Credentials AccountStore::credentials(Database &db, const std::string &userId)
{
    auto query = db.prepare("SELECT phone, password_hash FROM users WHERE id = ?");
    query.bind(1, userId);
    if (!query.step())
        throw userNotFound();
    return {query.optionalText(0), query.optionalText(1)};
}

void AccountStore::endSessions(Database &db, const std::string &userId)
{
    db.prepare("DELETE FROM sessions WHERE user_id = ?").bind(1, userId).run();
}

void AccountStore::resetPassword(const std::string &phone, const std::string &code, const std::string &newPassword)
{
    Database &db = pool_.local();
    consumeCode(db, phone, "FORGOT_PASSWORD", code);
    const std::string hash = secrets::hashPassword(newPassword);
    Transaction transaction(db);
    const auto userId = userByPhone(db, phone);
    if (!userId)
        throw userNotFound();
    db.prepare("UPDATE users SET password_hash = ? WHERE id = ?").bind(1, hash).bind(2, *userId).run();
    // Also lifts a running lock, so the new password works at once.
    db.prepare("DELETE FROM password_failures WHERE phone = ?").bind(1, phone).run();
    endSessions(db, *userId);
    transaction.commit();
}

void AccountStore::changePassword(const std::string &userId, const std::optional<std::string> &currentPassword,
                                  const std::optional<std::string> &code, const std::string &newPassword)
{
    Database &db = pool_.local();
    const auto [phone, hash] = credentials(db, userId);
    // Proof: the current password, or a code sent to the account's phone; an account with
    // neither (Apple only) sets its first password with the session alone.
    const bool proven = (currentPassword && hash && secrets::verifyPassword(*hash, *currentPassword))
        || (code && phone && codeMatches(db, *phone, "CHANGE_PASSWORD", *code)) || (!hash && !phone);
    // The proofs are tried in order up to the first that holds, so a right password leaves a code
    // sent with it unspent, while a wrong code counts as an attempt.
    if (!proven)
        throw ApiError{403, "INVALID_CURRENT_CREDENTIAL", "当前密码或验证码不正确"};
    const std::string newHash = secrets::hashPassword(newPassword);
    Transaction transaction(db);
    db.prepare("UPDATE users SET password_hash = ? WHERE id = ?").bind(1, newHash).bind(2, userId).run();
    // This includes the session that asked for the change, so the user has to sign in again.
    endSessions(db, userId);
    transaction.commit();
}

// Checks only that the number is free; callers must have consumed a code for it before.
json AccountStore::setPhone(Database &db, const std::string &userId, const std::string &phone)
{
    Transaction transaction(db);
    // Checked again inside the transaction: another account may have taken it meanwhile.
    requirePhoneFree(db, phone, userId);
    db.prepare("UPDATE users SET phone = ? WHERE id = ?").bind(1, phone).bind(2, userId).run();
    json user = userRecord(db, userId);
    transaction.commit();
    return user;
}

json AccountStore::bindPhone(const std::string &userId, const std::string &phone, const std::string &code)
{
    Database &db = pool_.local();
    if (userRecord(db, userId).contains("phone"))
        throw ApiError{409, "PHONE_ALREADY_BOUND", "账号已绑定手机号"};
    // Asked before the code is consumed, so a taken number does not use it up.
    requirePhoneFree(db, phone, userId);
    consumeCode(db, phone, "BIND_PHONE", code);
    return setPhone(db, userId, phone);
}

json AccountStore::changePhone(const std::string &userId, const std::string &phone, const std::string &code,
                               const std::optional<std::string> &currentPassword,
                               const std::optional<std::string> &currentCode)
{
    Database &db = pool_.local();
    const auto [currentPhone, hash] = credentials(db, userId);
    if (!currentPhone)
        throw ApiError{400, "NO_PHONE", "账号尚未绑定手机号"};
    requirePhoneFree(db, phone, userId);
    const bool proven = (currentPassword && hash && secrets::verifyPassword(*hash, *currentPassword))
        || (currentCode && codeMatches(db, *currentPhone, "CHANGE_PHONE_CURRENT", *currentCode));
    if (!proven)
        throw ApiError{403, "INVALID_CURRENT_CREDENTIAL", "当前密码或验证码不正确"};
    // A current code that served as proof is spent by now, so after a wrong new code the retry
    // needs the password or another current code.
    consumeCode(db, phone, "CHANGE_PHONE", code);
    return setPhone(db, userId, phone);
}

json AccountStore::updateProfile(const std::string &userId, const std::optional<std::string> &displayName)
{
    Database &db = pool_.local();
    // An absent name and an empty one both store NULL, and userRecord then leaves displayName out.
    const std::optional<std::string> stored = displayName && !displayName->empty() ? displayName : std::nullopt;
    Transaction transaction(db);
    db.prepare("UPDATE users SET display_name = ? WHERE id = ?").bindOptional(1, stored).bind(2, userId).run();
    json user = userRecord(db, userId);
    transaction.commit();
    return user;
}

// Each upload gets a new id and so a new path, which keeps a cached old picture from standing in
// for the new one.
json AccountStore::setAvatar(const std::string &userId, const std::string &jpeg)
{
    Database &db = pool_.local();
    const std::string avatarId = secrets::randomIdentifier();
    Transaction transaction(db);
    // This delete, not the schema, keeps it to one avatar per account. avatar_id has no foreign
    // key either, so it must change in the same transaction.
    db.prepare("DELETE FROM avatars WHERE user_id = ?").bind(1, userId).run();
    db.prepare("INSERT INTO avatars (id, user_id, data) VALUES (?, ?, ?)").bind(1, avatarId).bind(2, userId).bindBlob(3, jpeg).run();
    db.prepare("UPDATE users SET avatar_id = ? WHERE id = ?").bind(1, avatarId).bind(2, userId).run();
    json user = userRecord(db, userId);
    transaction.commit();
    return user;
}

void AccountStore::removeAvatar(const std::string &userId)
{
    Database &db = pool_.local();
    Transaction transaction(db);
    db.prepare("DELETE FROM avatars WHERE user_id = ?").bind(1, userId).run();
    db.prepare("UPDATE users SET avatar_id = NULL WHERE id = ?").bind(1, userId).run();
    transaction.commit();
}

std::optional<std::string> AccountStore::avatar(const std::string &avatarId)
{
    auto query = pool_.local().prepare("SELECT data FROM avatars WHERE id = ?");
    query.bind(1, avatarId);
    if (!query.step())
        return std::nullopt;
    return query.blob(0);
}

// Sessions, avatars and common_info rows go by the cascade from users. Codes, request counts and
// password failures are keyed by phone number, so they stay and still limit that number.
void AccountStore::deleteAccount(const std::string &userId)
{
    pool_.local().prepare("DELETE FROM users WHERE id = ?").bind(1, userId).run();
}

// Values regain their JSON types because putCommonInfo stored them as serialized text. An account
// without items gives an empty array.
json AccountStore::commonInfo(const std::string &userId)
{
    auto query = pool_.local().prepare("SELECT key, value FROM common_info WHERE user_id = ? ORDER BY key");
    query.bind(1, userId);
    json list = json::array();
    while (query.step())
        list.push_back({{"key", query.text(0)}, {"value", json::parse(query.text(1))}});
    return list;
}

// The primary key turns a second put of the same key into a replacement. A JSON null is stored as
// the text null, which satisfies NOT NULL.
void AccountStore::putCommonInfo(const std::string &userId, const std::string &key, const json &value)
{
    pool_.local()
        .prepare("INSERT OR REPLACE INTO common_info (user_id, key, value) VALUES (?, ?, ?)")
        .bind(1, userId)
        .bind(2, key)
        .bind(3, value.dump())
        .run();
}

// 0 lies before any current time, so authenticate refuses the existing tokens. The refresh digests
// are untouched, so refresh still works.
void AccountStore::expireAccessTokens()
{
    pool_.local().prepare("UPDATE sessions SET access_expires = 0").run();
}

} // namespace quorvel::accountservice
