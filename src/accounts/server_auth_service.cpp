/*
 * Carries the account requests over HTTP and looks after the one session they share. Requests go
 * through send(), which yields the body of a 2xx reply or throws. A login or refresh turns a token
 * pair into a session by fetching its user, and adopt() then stores it in the keychain before
 * session_. Authenticated operations first await validatedSession(), which may replace the tokens,
 * so they must use the session it returns. Ending a session clears memory first, then the
 * keychain, with a tombstone in the settings covering a failed deletion.
 */
#include "accounts/server_auth_service.h"

#include "accounts/authentication_log.h"
#include "accounts/client_device_identity.h"
#include "accounts/errors.h"
#include "accounts/service_replies.h"
#include "accounts/service_address.h"
#include "accounts/session_tombstone.h"
#include "runtime/clock.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSettings>

#include <QCoroNetworkReply>
#include <nlohmann/json.hpp>

#include <coroutine>

namespace quorvel::accounts {

using json = nlohmann::json;

// Access tokens this close to expiry are refreshed before use.
constexpr double refreshMarginSeconds = 30;

namespace {

// The coroutine can resume from inside the reply's own finished signal, where deleting the reply
// directly is not allowed; deleteLater() waits for the event loop.
struct ReplyDeleter {
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};

// Stands in when an error reply has no readable error body: a 502 gives the code "HTTP_502" and a
// message with the number in it.
AuthError statusFallback(int status)
{
    return AuthError::server(QStringLiteral("HTTP_%1").arg(status), QStringLiteral("认证服务请求失败（%1）").arg(status));
}

// Sorts a failure that produced no HTTP status into timeout, no connection, TLS failure or other,
// each with its own message for the user. Only the timeout gets a separate reason.
TransferFailure transferFailure(const QNetworkReply &reply)
{
    qCWarning(authenticationLog, "Account service request failed: %s", qUtf8Printable(reply.errorString()));
    switch (reply.error()) {
    // The transfer timeout aborts the reply; the network layer then calls it a cancellation.
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::TimeoutError:
        return TransferFailure(TransferFailure::Reason::timedOut, QStringLiteral("认证服务请求超时，请检查网络后重试。"));
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
        return TransferFailure(TransferFailure::Reason::other, QStringLiteral("无法连接认证服务，请检查网络后重试。"));
    case QNetworkReply::SslHandshakeFailedError:
        return TransferFailure(TransferFailure::Reason::other, QStringLiteral("无法与认证服务建立安全连接。"));
    default:
        return TransferFailure(TransferFailure::Reason::other, QStringLiteral("认证服务请求失败，请稍后重试。"));
    }
}

} // namespace

ServerAuthService::ServerAuthService(platform::Keychain &keychain, QSettings &settings, runtime::Clock &clock,
                                     ServerAuthConfiguration configuration)
    : baseURL_(configuration.baseURL.isEmpty() ? ServiceAddress::fromEnvironment() : configuration.baseURL),
      keychain_(keychain, configuration.keychainService, configuration.keychainAccount), settings_(&settings),
      clock_(&clock), requestTimeout_(configuration.requestTimeout), tls_(std::move(configuration.tls)),
      network_(std::make_unique<QNetworkAccessManager>())
{
    // A redirect would carry the bearer token and the body (passwords, codes) to wherever it
    // points; the service never needs one, so none is followed and it counts as a refusal.
    network_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    // A refused address does not stop construction; it is only logged here, without user info, and
    // send() throws on each request.
    if (!ServiceAddress::permitsSecrets(baseURL_))
        qCWarning(authenticationLog, "Refusing the account service address %s: plain http is allowed only to loopback",
                  qUtf8Printable(baseURL_.toDisplayString(QUrl::RemoveUserInfo)));
}

ServerAuthService::ServerAuthService(platform::Keychain &keychain, QSettings &settings, runtime::Clock &clock)
    : ServerAuthService(keychain, settings, clock, ServerAuthConfiguration())
{
}

// Defined here because QNetworkAccessManager is incomplete in the header, and destroying the
// unique_ptr needs the full type.
ServerAuthService::~ServerAuthService() = default;

// Joins with exactly one slash: base path "/auth" and "/api/v1/users/me" give
// "/auth/api/v1/users/me", with or without a slash after "/auth".
QUrl ServerAuthService::endpoint(const QString &encodedPath) const
{
    const QString relative = encodedPath.startsWith(QLatin1Char('/')) ? encodedPath.mid(1) : encodedPath;
    QUrl url = baseURL_;
    QString basePath = url.path(QUrl::FullyEncoded);
    if (!basePath.endsWith(QLatin1Char('/')))
        basePath += QLatin1Char('/');
    // Both parts are already percent-encoded. Tolerant mode keeps them so; the default decoded
    // mode would turn "%2F" into "%252F".
    url.setPath(basePath + relative, QUrl::TolerantMode);
    return url;
}

QCoro::Task<QByteArray> ServerAuthService::send(Request request)
{
    // Checked before the request is built, so no token, password or code leaves for an address
    // that may not receive secrets.
    if (!ServiceAddress::permitsSecrets(baseURL_))
        throw InsecureServiceAddress(baseURL_.toDisplayString(QUrl::RemoveUserInfo));

    QNetworkRequest http(endpoint(request.path));
    // Qt takes milliseconds, so the default of 60 seconds becomes 60000. It limits the time
    // without progress, not the whole transfer.
    http.setTransferTimeout(int(requestTimeout_.count()));
    http.setRawHeader("Accept", "application/json");
    if (!request.contentType.isEmpty())
        http.setRawHeader("Content-Type", request.contentType);
    if (request.accessToken)
        http.setRawHeader("Authorization", "Bearer " + request.accessToken->toUtf8());
    if (tls_)
        http.setSslConfiguration(*tls_);

    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(network_->sendCustomRequest(http, request.method, request.body));
    const QPointer<QNetworkReply> replyAlive(reply.get());
    auto finished = qCoro(reply.get()).waitForFinished();
    co_await finished;
    // The unique_ptr still holds the address of the deleted reply, so it must let go of it;
    // otherwise its deleter would call into a dead object.
    if (!replyAlive) {
        // The service went away with the request in flight, and its network manager deleted the
        // reply; newer QCoro resumes here then. Nobody is left to answer, and the callers would
        // run on freed objects: stay suspended, as a request the older QCoro never resumes does.
        (void)reply.release();
        co_await std::suspend_always{};
    }

    // Without a status no HTTP response arrived, and the network error tells why. No status and no
    // error together count as an invalid response.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        if (reply->error() != QNetworkReply::NoError)
            throw transferFailure(*reply);
        throw AuthError::invalidServerResponse();
    }
    // A 4xx or 5xx also sets error(); the status decides, and the body is read either way.
    const QByteArray body = reply->readAll();
    // Redirects are not followed, so a 302 lands in the error path below just as a 404 does.
    const int code = status.toInt();
    if (code >= 200 && code <= 299)
        co_return body;
    // The service's own error goes first, because callers decide by its code, such as
    // UNAUTHORIZED.
    if (auto error = apiErrorFromReply(body))
        throw *error;
    throw statusFallback(code);
}

// Without a body the content type stays empty, and send() then leaves that header out.
QCoro::Task<QByteArray> ServerAuthService::sendJson(QString method, QString path, std::optional<json> body,
                                                    std::optional<QString> accessToken)
{
    Request request{method.toLatin1(), std::move(path), {}, {}, std::move(accessToken)};
    if (body) {
        request.body = QByteArray::fromStdString(body->dump());
        request.contentType = "application/json";
    }
    co_return co_await send(std::move(request));
}

// Takes the token as an argument because during a login or refresh the new one is not in session_
// yet.
QCoro::Task<AuthUser> ServerAuthService::fetchUser(QString accessToken)
{
    const QByteArray reply = co_await sendJson(QStringLiteral("GET"), QStringLiteral("/api/v1/users/me"), std::nullopt,
                                               std::move(accessToken));
    co_return userFromReply(reply);
}

// Nothing is stored here, so a failed profile request leaves session_ untouched. With now at 1000
// and a lifetime of 3600, the expiry is 4600. A refresh also comes through here, so createdAt
// starts again with each new pair.
QCoro::Task<AuthSession> ServerAuthService::sessionFromPair(QByteArray reply, AuthenticationProvider provider,
                                                            std::optional<QString> appleUserIdentifier)
{
    const auto pair = tokenPairFromReply(reply);
    if (!pair)
        throw AuthError::invalidServerResponse();

    AuthUser user = co_await fetchUser(pair->accessToken);
    // Both dates are taken once the user is known, so the lifetime counts from then.
    const Timestamp now = Timestamp::fromWallTime(clock_->wallNow());
    co_return AuthSession{std::move(user), provider, pair->accessToken, pair->refreshToken, now.advanced(pair->expiresInSeconds),
                          std::move(appleUserIdentifier), now};
}

AuthSession ServerAuthService::adopt(AuthSession session)
{
    keychain_.save(session);
    // Follows the save: a marker left raised would make restoreSession() delete this new session
    // at the next launch.
    SessionTombstone(*settings_).lift();
    session_ = session;
    return session;
}

// Replaces only the user; tokens, expiry and creation date stay. The check is needed because
// callers arrive after a suspension, during which the session may have ended.
AuthSession ServerAuthService::updateCurrentUser(const AuthUser &user)
{
    if (!session_)
        throw AuthError::unauthorized();
    AuthSession updated = *session_;
    updated.user = user;
    return adopt(std::move(updated));
}

QCoro::Task<AuthSession> ServerAuthService::validatedSession()
{
    if (!session_)
        throw AuthError::unauthorized();
    const Timestamp now = Timestamp::fromWallTime(clock_->wallNow());
    // With now at 1000, a token expiring at 1030 is refreshed straight away, while one expiring at
    // 1031 is first tried against the service.
    if (session_->accessTokenExpiresAt <= now.advanced(refreshMarginSeconds))
        co_return co_await refreshSession();

    const QString token = session_->accessToken;
    try {
        AuthUser user = co_await fetchUser(token);
        co_return updateCurrentUser(user);
    } catch (const AuthError &error) {
        // Only a rejected token leads to a refresh; other errors go to the caller. The refresh
        // stands after the handler because co_await is not allowed inside a catch block.
        if (!error.isServer(QStringLiteral("UNAUTHORIZED")))
            throw;
    }
    // The service no longer takes the access token: a refresh may still save the session.
    co_return co_await refreshSession();
}

QCoro::Task<AuthSession> ServerAuthService::refreshSession()
{
    if (!session_)
        throw AuthError::unauthorized();
    // A copy, since session_ can change during the awaits. The provider and Apple identifier are
    // carried over from it, as the token reply does not supply them.
    const AuthSession previous = *session_;
    json body{{"refreshToken", previous.refreshToken.toStdString()}};
    const QByteArray reply =
        co_await sendJson(QStringLiteral("POST"), QStringLiteral("/api/v1/auth/refresh"), std::move(body), std::nullopt);
    AuthSession refreshed = co_await sessionFromPair(reply, previous.provider, previous.appleUserIdentifier);
    co_return adopt(std::move(refreshed));
}

// Memory is emptied first, so the app is signed out even if the keychain then throws. In that case
// lift() is not reached and a raised marker stays.
void ServerAuthService::clearSession()
{
    session_.reset();
    keychain_.remove();
    SessionTombstone(*settings_).lift();
}

void ServerAuthService::endSession()
{
    try {
        clearSession();
    } catch (const AuthError &) {
        SessionTombstone(*settings_).raise();
        qCWarning(authenticationLog, "The saved session could not be deleted; it will be discarded at the next launch");
        throw;
    }
}

QCoro::Task<std::optional<AuthSession>> ServerAuthService::restoreSession()
{
    // Looked at before the keychain is read. If the deletion fails again, the marker stays raised
    // and the next launch tries once more.
    if (SessionTombstone(*settings_).isRaised()) {
        // A session that was ended but could not be deleted never comes back.
        clearSession();
        co_return std::nullopt;
    }
    std::optional<AuthSession> saved = keychain_.load();
    if (!saved)
        co_return std::nullopt;
    // validatedSession() works on session_, so the saved session has to be in place before the
    // call.
    session_ = std::move(saved);

    try {
        co_return co_await validatedSession();
    } catch (const AuthError &error) {
        // These three codes mean the service has rejected the session. Anything else, such as a
        // timeout at launch, is passed on with the session kept in memory and in the keychain.
        if (!error.isServer(QStringLiteral("UNAUTHORIZED")) && !error.isServer(QStringLiteral("INVALID_REFRESH_TOKEN"))
            && !error.isServer(QStringLiteral("USER_NOT_FOUND")))
            throw;
    }
    qCInfo(authenticationLog, "The saved session was rejected by the account service; signing out");
    clearSession();
    co_return std::nullopt;
}

// Tries every step even when an earlier one fails, and rethrows the first failure at the end. If
// the logout times out and the deletion fails too, the timeout is reported.
QCoro::Task<> ServerAuthService::signOut()
{
    std::exception_ptr firstFailure;
    std::optional<QString> refreshToken;
    if (session_)
        refreshToken = session_->refreshToken;
    // The keychain is read only when memory holds no session, so one saved but not restored can
    // still be revoked.
    try {
        if (!refreshToken)
            if (auto saved = keychain_.load())
                refreshToken = saved->refreshToken;
    } catch (const AuthError &) {
        // The session still ends; the failure is reported once it has.
        firstFailure = std::current_exception();
    }

    if (refreshToken) {
        try {
            json body{{"refreshToken", refreshToken->toStdString()}};
            co_await sendJson(QStringLiteral("POST"), QStringLiteral("/api/v1/auth/logout"), std::move(body), std::nullopt);
        } catch (const AccountFailure &) {
            if (!firstFailure)
                firstFailure = std::current_exception();
        }
    }

    try {
        endSession();
    } catch (const AuthError &) {
        if (!firstFailure)
            firstFailure = std::current_exception();
    }
    if (firstFailure)
        std::rethrow_exception(firstFailure);
}

// Sets both device fields, replacing any the body already has; signIn() adds them to every login.
json ServerAuthService::deviceBody(json body)
{
    body["deviceType"] = "MACOS";
    body["deviceId"] = ClientDeviceIdentity::id(*settings_).toStdString();
    return body;
}

} // namespace quorvel::accounts
