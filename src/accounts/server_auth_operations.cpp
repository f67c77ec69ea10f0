// The account operations, each one request built, sent and mapped by the client's machinery.
#include "accounts/server_auth_service.h"

#include "accounts/errors.h"
#include "accounts/authentication_log.h"
#include "accounts/service_replies.h"

#include <QStringDecoder>
#include <QUuid>

#include <nlohmann/json.hpp>

namespace quorvel::accounts {

using json = nlohmann::json;

namespace {

// QString::toStdString() yields UTF-8, the encoding nlohmann::json requires: dump() throws on a
// string holding anything else.
std::string utf8(const QString &text)
{
    return text.toStdString();
}

// Writes the key only for a value with text in it, so an absent optional and an empty string give
// the same body: neither leaves a trace of the key.
void putIfNotEmpty(json &body, const char *key, const std::optional<QString> &value)
{
    if (value && !value->isEmpty())
        body[key] = utf8(*value);
}

// Decodes bytes strictly: a single malformed sequence rejects the whole value instead of letting
// replacement characters through. Absent bytes and malformed bytes both answer nothing, so a
// caller cannot tell them apart.
std::optional<QString> validUtf8(const std::optional<QByteArray> &bytes)
{
    if (!bytes)
        return std::nullopt;
    // Stateless makes a sequence cut off at the end an error too; a stateful decoder would hold it
    // back and wait for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder works lazily, and converting its result to a QString is what runs it. hasError()
    // therefore has to come after this line.
    QString text = decoder(*bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Parses value bytes that must hold a JSON array or object.
json parseStructured(const QByteArray &bytes)
{
    // Bare scalars such as 42 or "x" are valid JSON but are refused here along with unparseable
    // bytes; [] and {} pass.
    const auto parsed = parseReply(bytes);
    if (!parsed || (!parsed->is_array() && !parsed->is_object())) {
        // Only the size is logged, which keeps the account's data out of the log.
        qCWarning(authenticationLog, "A value for the account is not a JSON array or object (%lld bytes)",
                  static_cast<long long>(bytes.size()));
        throw JsonParseFailure();
    }
    return *parsed;
}

} // namespace

QCoro::Task<VerificationCodeReceipt> ServerAuthService::requestCode(QString phone, VerificationPurpose purpose)
{
    // Each inner pair starts with a string, so nlohmann::json builds an object from the list, not
    // an array of arrays.
    json body{{"phone", utf8(phone)}, {"purpose", utf8(toRaw(purpose))}};
    const QByteArray reply = co_await sendJson(QStringLiteral("POST"), QStringLiteral("/api/v1/auth/verification-codes"),
                                               std::move(body), std::nullopt);
    const auto receipt = verificationCodeReceiptFromReply(reply);
    if (!receipt)
        throw AuthError::invalidServerResponse();
    co_return *receipt;
}

// The shared tail of the three logins. The device fields are added to the body, the returned token
// pair is completed with the user's profile, and only then is the session adopted. A failure
// before adopt() leaves a session already held in place.
QCoro::Task<AuthSession> ServerAuthService::signIn(QString path, json body, AuthenticationProvider provider,
                                                   std::optional<QString> appleUserIdentifier)
{
    const QByteArray reply =
        co_await sendJson(QStringLiteral("POST"), std::move(path), deviceBody(std::move(body)), std::nullopt);
    AuthSession session = co_await sessionFromPair(reply, provider, std::move(appleUserIdentifier));
    co_return adopt(std::move(session));
}

QCoro::Task<AuthSession> ServerAuthService::loginWithSMS(QString phone, QString code)
{
    json body{{"phone", utf8(phone)}, {"verificationCode", utf8(code)}};
    co_return co_await signIn(QStringLiteral("/api/v1/auth/login/sms"), std::move(body), AuthenticationProvider::phone,
                              std::nullopt);
}

QCoro::Task<AuthSession> ServerAuthService::loginWithPassword(QString phone, QString password)
{
    json body{{"phone", utf8(phone)}, {"password", utf8(password)}};
    co_return co_await signIn(QStringLiteral("/api/v1/auth/login/password"), std::move(body),
                              AuthenticationProvider::phone, std::nullopt);
}

QCoro::Task<AuthSession> ServerAuthService::loginWithApple(AppleSignInCredential credential)
{
    // The identity token is required, so a missing or malformed one ends the login before any
    // request is made.
    const auto identityToken = validUtf8(credential.identityToken);
    if (!identityToken)
        throw AuthError::invalidAppleCredential();
    json body{{"identityToken", utf8(*identityToken)}, {"nonce", utf8(credential.rawNonce)}};
    if (credential.displayName)
        body["displayName"] = utf8(*credential.displayName);
    // The authorization code is optional: when it is absent or not valid UTF-8 it is left out and
    // the login goes on.
    if (const auto code = validUtf8(credential.authorizationCode))
        body["authorizationCode"] = utf8(*code);
    co_return co_await signIn(QStringLiteral("/api/v1/auth/login/apple"), std::move(body), AuthenticationProvider::apple,
                              credential.userIdentifier);
}

// Works without a session: no access token is sent, and session_ is left as it is.
QCoro::Task<> ServerAuthService::forgotPassword(QString phone, QString code, QString newPassword)
{
    json body{{"phone", utf8(phone)}, {"verificationCode", utf8(code)}, {"newPassword", utf8(newPassword)}};
    co_await sendJson(QStringLiteral("POST"), QStringLiteral("/api/v1/auth/password/forgot/complete"), std::move(body),
                      std::nullopt);
}

// Either proof, the current password or a code, may be given; empty ones are dropped from the
// body. Which of them is enough is left to the service.
QCoro::Task<> ServerAuthService::changePassword(std::optional<QString> currentPassword, std::optional<QString> code,
                                                QString newPassword)
{
    json body{{"newPassword", utf8(newPassword)}};
    putIfNotEmpty(body, "currentPassword", currentPassword);
    putIfNotEmpty(body, "verificationCode", code);
    const AuthSession session = co_await validatedSession();
    co_await sendJson(QStringLiteral("POST"), QStringLiteral("/api/v1/users/me/password/change"), std::move(body),
                      session.accessToken);
    // Reached only when the service accepted the change, so a refused request keeps the user
    // signed in. After a success a new login is needed.
    endSession();
}

AuthUser ServerAuthService::userFromReply(const QByteArray &reply)
{
    auto user = authUserFromReply(reply);
    if (!user)
        throw AuthError::invalidServerResponse();
    return *user;
}

// Common path of the edits whose reply is the updated profile. The token comes from the session
// validatedSession() returns, since that call may just have replaced the old one.
// updateCurrentUser() then looks at session_ again and throws if the session ended while the
// request was in flight.
QCoro::Task<AuthSession> ServerAuthService::changeUser(QString method, QString path, json body)
{
    const AuthSession session = co_await validatedSession();
    const QByteArray reply = co_await sendJson(std::move(method), std::move(path), std::move(body), session.accessToken);
    co_return updateCurrentUser(userFromReply(reply));
}

QCoro::Task<AuthSession> ServerAuthService::bindPhone(QString phone, QString code)
{
    json body{{"phone", utf8(phone)}, {"verificationCode", utf8(code)}};
    co_return co_await changeUser(QStringLiteral("POST"), QStringLiteral("/api/v1/users/me/phone"), std::move(body));
}

// Uses the path of bindPhone() with PUT instead of POST, and can add proof for the current number:
// a password, a code, or both.
QCoro::Task<AuthSession> ServerAuthService::changePhone(QString phone, QString code, std::optional<QString> currentPassword,
                                                        std::optional<QString> currentCode)
{
    json body{{"phone", utf8(phone)}, {"verificationCode", utf8(code)}};
    putIfNotEmpty(body, "currentPassword", currentPassword);
    putIfNotEmpty(body, "currentVerificationCode", currentCode);
    co_return co_await changeUser(QStringLiteral("PUT"), QStringLiteral("/api/v1/users/me/phone"), std::move(body));
}

QCoro::Task<AuthSession> ServerAuthService::updateProfile(QString displayName)
{
    json body{{"displayName", utf8(displayName)}};
    co_return co_await changeUser(QStringLiteral("PATCH"), QStringLiteral("/api/v1/users/me"), std::move(body));
}

QCoro::Task<AuthSession> ServerAuthService::uploadAvatar(QByteArray jpegData)
{
    const AuthSession session = co_await validatedSession();
    // The boundary must not occur inside the image bytes; a fresh random UUID makes that
    // practically impossible.
    const QByteArray boundary = "Tessaro-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
    QByteArray body;
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"avatar.jpg\"\r\n";
    body += "Content-Type: image/jpeg\r\n\r\n";
    body += jpegData;
    // The line break before the closing boundary belongs to the delimiter, not to the image, so
    // the JPEG bytes arrive unchanged.
    body += "\r\n--" + boundary + "--\r\n";
    // Goes straight to send(), because sendJson() would serialise the body as JSON and set that
    // content type.
    Request request{"POST", QStringLiteral("/api/v1/users/me/avatar"), std::move(body),
                    "multipart/form-data; boundary=" + boundary, session.accessToken};
    const QByteArray reply = co_await send(std::move(request));
    co_return updateCurrentUser(userFromReply(reply));
}

QCoro::Task<AuthSession> ServerAuthService::deleteAvatar()
{
    const AuthSession validated = co_await validatedSession();
    co_await sendJson(QStringLiteral("DELETE"), QStringLiteral("/api/v1/users/me/avatar"), std::nullopt,
                      validated.accessToken);
    // The session can end or be replaced during the request, so session_ is checked and its
    // current token read again rather than the one in the earlier copy.
    if (!session_)
        throw AuthError::unauthorized();
    // The reply to the deletion is not used; the profile without the avatar is fetched separately.
    const AuthUser user = co_await fetchUser(session_->accessToken);
    co_return updateCurrentUser(user);
}

QCoro::Task<> ServerAuthService::deleteAccount()
{
    const AuthSession session = co_await validatedSession();
    json body{{"confirmation", "DELETE"}};
    co_await sendJson(QStringLiteral("DELETE"), QStringLiteral("/api/v1/users/me"), std::move(body), session.accessToken);
    // The local session ends only after the service has confirmed. If deleting the stored item
    // fails here, the caller gets an error although the account is already gone.
    endSession();
}

QCoro::Task<std::optional<QByteArray>> ServerAuthService::loadCommonInfo(QString key)
{
    const AuthSession session = co_await validatedSession();
    // The request does not name the key: the reply is fetched whole and the key looked up in it
    // afterwards.
    const QByteArray reply = co_await sendJson(QStringLiteral("GET"), QStringLiteral("/api/v1/users/me/common-info"),
                                               std::nullopt, session.accessToken);
    co_return commonInfoValueFromReply(reply, key);
}

QCoro::Task<> ServerAuthService::saveCommonInfo(QString key, QByteArray value)
{
    // Parsed before the session is validated, so a malformed value throws without causing any
    // network traffic.
    json body{{"value", parseStructured(value)}};
    const AuthSession session = co_await validatedSession();
    // One path segment, whatever the key holds.
    const QString path = QStringLiteral("/api/v1/users/me/common-info/") + QString::fromLatin1(QUrl::toPercentEncoding(key));
    co_await sendJson(QStringLiteral("PUT"), path, std::move(body), session.accessToken);
}

// Three outcomes: "https" addresses come back as parsed, "ftp" ones give nothing, and "/media/a
// b.jpg" becomes "/media/a%20b.jpg" below the base URL. As "%" is left alone, an existing "%20" is
// not escaped twice, while "?" and "#" are escaped and so stay part of the path.
std::optional<QUrl> ServerAuthService::avatarURL(const std::optional<QString> &address) const
{
    if (!address || address->isEmpty())
        return std::nullopt;
    const QUrl parsed(*address, QUrl::StrictMode);
    if (parsed.isValid() && !parsed.scheme().isEmpty()) {
        const QString scheme = parsed.scheme().toLower();
        if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
            return parsed;
        return std::nullopt;
    }
    // A relative reference from the service: already a URL path, so only what a path cannot
    // carry is escaped.
    return endpoint(QString::fromLatin1(QUrl::toPercentEncoding(*address, "/%:@!$&'()*+,;=")));
}

} // namespace quorvel::accounts
