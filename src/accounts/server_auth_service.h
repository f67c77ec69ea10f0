#pragma once

#include "accounts/keychain_session_store.h"
#include "accounts/models.h"

#include <QByteArray>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <QCoroTask>
#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QSettings;

namespace quorvel::runtime {
class Clock;
}
namespace quorvel::platform {
class Keychain;
}

namespace quorvel::accounts {

// How the client reaches the service and where it keeps the session.
struct ServerAuthConfiguration {
    QUrl baseURL = QUrl();   // empty: chosen from the environment, the build, the default
    QString keychainService = QString::fromLatin1(KeychainSessionStore::standardService);
    QString keychainAccount = QString::fromLatin1(KeychainSessionStore::standardAccount);
    std::chrono::milliseconds requestTimeout = std::chrono::seconds(60);
    // The TLS settings of every request; the system's by default.
    std::optional<QSslConfiguration> tls;
};

// The client of the account service: it holds the signed-in session while the app runs, keeps
// it in the keychain, validates (and refreshes) it before every authenticated request, and turns
// every reply into a value or an AccountFailure. Main thread only.
class ServerAuthService {
public:
    // `settings` holds the device identifier and must outlive the client, as must the keychain.
    ServerAuthService(platform::Keychain &keychain, QSettings &settings, runtime::Clock &clock,
                      ServerAuthConfiguration configuration);
    ServerAuthService(platform::Keychain &keychain, QSettings &settings, runtime::Clock &clock);
    ~ServerAuthService();
    ServerAuthService(const ServerAuthService &) = delete;
    ServerAuthService &operator=(const ServerAuthService &) = delete;

    const QUrl &baseURL() const { return baseURL_; }
    // The session in memory.
    const std::optional<AuthSession> &session() const { return session_; }

    // At launch: the saved session, validated; nothing when none is saved or the service has
    // rejected it (the item is then deleted).
    QCoro::Task<std::optional<AuthSession>> restoreSession();
    // Revokes the refresh token at the service and always ends the session locally; a failure
    // is reported after the session has ended.
    QCoro::Task<> signOut();

    QCoro::Task<VerificationCodeReceipt> requestCode(QString phone, VerificationPurpose purpose);
    QCoro::Task<AuthSession> loginWithSMS(QString phone, QString code);
    QCoro::Task<AuthSession> loginWithPassword(QString phone, QString password);
    QCoro::Task<AuthSession> loginWithApple(AppleSignInCredential credential);
    QCoro::Task<> forgotPassword(QString phone, QString code, QString newPassword);
    QCoro::Task<> changePassword(std::optional<QString> currentPassword, std::optional<QString> code,
                                 QString newPassword);
    QCoro::Task<AuthSession> bindPhone(QString phone, QString code);
    QCoro::Task<AuthSession> changePhone(QString phone, QString code, std::optional<QString> currentPassword,
                                         std::optional<QString> currentCode);
    QCoro::Task<AuthSession> updateProfile(QString displayName);
    QCoro::Task<AuthSession> uploadAvatar(QByteArray jpegData);
    QCoro::Task<AuthSession> deleteAvatar();
    QCoro::Task<> deleteAccount();
    // The JSON value stored under `key` in the account, compactly serialised; nothing if none.
    QCoro::Task<std::optional<QByteArray>> loadCommonInfo(QString key);
    // Stores `value` (a JSON array or object) under `key`.
    QCoro::Task<> saveCommonInfo(QString key, QByteArray value);

    // Where to load an avatar from: an absolute http(s) address as given, a path resolved
    // against the base URL; nothing for no address or another scheme.
    std::optional<QUrl> avatarURL(const std::optional<QString> &address) const;

private:
    struct Request {
        QByteArray method;
        QString path;             // percent-encoded, relative to the base URL
        QByteArray body;
        QByteArray contentType;   // empty when there is no body
        std::optional<QString> accessToken;
    };

    // The base URL with a percent-encoded path appended below its own path.
    QUrl endpoint(const QString &encodedPath) const;
    QCoro::Task<QByteArray> send(Request request);
    QCoro::Task<QByteArray> sendJson(QString method, QString path, std::optional<nlohmann::json> body,
                                     std::optional<QString> accessToken);
    QCoro::Task<AuthUser> fetchUser(QString accessToken);
    QCoro::Task<AuthSession> signIn(QString path, nlohmann::json body, AuthenticationProvider provider,
                                    std::optional<QString> appleUserIdentifier);
    QCoro::Task<AuthSession> sessionFromPair(QByteArray reply, AuthenticationProvider provider,
                                             std::optional<QString> appleUserIdentifier);
    QCoro::Task<AuthSession> validatedSession();
    QCoro::Task<AuthSession> refreshSession();
    AuthSession updateCurrentUser(const AuthUser &user);
    // Saves, then puts in memory; a refused save keeps the session in memory as it was.
    AuthSession adopt(AuthSession session);
    void clearSession();
    // clearSession(), and if the item could not be deleted, makes sure the next launch does not
    // bring this session back.
    void endSession();
    nlohmann::json deviceBody(nlohmann::json body);

    QUrl baseURL_;
    KeychainSessionStore keychain_;
    QSettings *settings_;
    runtime::Clock *clock_;
    std::chrono::milliseconds requestTimeout_;
    std::optional<QSslConfiguration> tls_;
    std::unique_ptr<QNetworkAccessManager> network_;
    std::optional<AuthSession> session_;
};

} // namespace quorvel::accounts
