#pragma once

#include "accounts/apple_authorization.h"
#include "accounts/managed_app.h"
#include "accounts/models.h"
#include "accounts/server_auth_service.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorvel::accounts {

class MacAppleAuthorizationCoordinator;

// A read of the configured applications kept in the account, telling "no item" from a failure.
struct ManagedAppsLoad {
    // undecodable: the item exists but holds no list this desktop can read.
    enum class Outcome { found, absent, undecodable, failed };
    Outcome outcome = Outcome::failed;
    std::vector<ManagedApp> apps; // when found; may be empty
};

// The one object through which the window deals with the account. It publishes the signed-in
// session, whether the launch restore is running, whether an account request is in flight, and
// the one-line message the account views show. Every operation runs as a task of its own that
// nobody cancels; errors never leave the store, they become the message. Main thread only; the
// store is meant to live as long as the application.
class MacAuthSessionStore final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY sessionChanged)
    Q_PROPERTY(bool isRestoring READ isRestoring NOTIFY isRestoringChanged)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)

public:
    // The account item that holds the configured applications.
    static constexpr const char *managedApplicationsKey = "mac.shortcuts.v1";
    static constexpr std::chrono::seconds appleAuthorizationTimeout{60};

    // The keychain, settings and clock must outlive the store; `clock` times the Apple
    // authorization and the client's requests.
    MacAuthSessionStore(platform::Keychain &keychain, QSettings &settings, runtime::Clock &clock,
                        ServerAuthConfiguration configuration,
                        std::unique_ptr<AppleAuthorizationProvider> appleProvider, QObject *parent = nullptr);
    ~MacAuthSessionStore() override;

    const std::optional<AuthSession> &session() const { return session_; }
    bool isAuthenticated() const { return session_.has_value(); }
    bool isRestoring() const { return isRestoring_; }
    bool isBusy() const { return isBusy_; }
    const QString &message() const { return message_; }
    // The account service client; views also resolve avatar addresses through it.
    ServerAuthService &service() { return *service_; }

    // The saved session, validated, at launch. Touches neither busy nor, on success, the message.
    QCoro::Task<> restore();

    // Account operations: each raises the busy flag at once and lowers it when it ends.
    QCoro::Task<std::optional<VerificationCodeReceipt>> requestCode(QString phone, VerificationPurpose purpose);
    QCoro::Task<> loginWithSMS(QString phone, QString code);
    QCoro::Task<> loginWithPassword(QString phone, QString password);
    QCoro::Task<> forgotPassword(QString phone, QString code, QString newPassword);
    QCoro::Task<bool> updateProfile(QString displayName);
    QCoro::Task<bool> uploadAvatar(QByteArray jpegData);
    QCoro::Task<bool> deleteAvatar();
    QCoro::Task<bool> bindPhone(QString phone, QString code);
    QCoro::Task<bool> changePhone(QString phone, QString code, std::optional<QString> currentPassword,
                                  std::optional<QString> currentCode);
    // Ends the session on success: the account service signs every device out.
    QCoro::Task<bool> changePassword(std::optional<QString> currentPassword, std::optional<QString> code,
                                     QString newPassword);
    QCoro::Task<bool> deleteAccount();
    // Always ends the session here, whether or not the account service could be told.
    QCoro::Task<> signOut();

    // The configured applications kept in the account; nothing when none are stored there.
    QCoro::Task<std::optional<std::vector<ManagedApp>>> loadManagedApplications();
    // The same read, saying whether nothing was stored or the read failed (the message tells why).
    QCoro::Task<ManagedAppsLoad> readManagedApplications();
    // Stores them in the account; does nothing while signed out.
    QCoro::Task<> saveManagedApplications(std::vector<ManagedApp> apps);

    // Starts a Sign in with Apple attempt over `anchor` (none: only a message). Busy until the
    // attempt ends: signed in, failed, cancelled, or timed out after 60 seconds.
    void startAppleSignIn(std::shared_ptr<PresentationAnchor> anchor);

    // The notice shown after a code was sent.
    static QString codeNotice(const VerificationCodeReceipt &receipt);

signals:
    void sessionChanged();
    void isRestoringChanged();
    void isBusyChanged();
    void messageChanged();

private:
    template <typename T>
    QCoro::Task<T> detached(std::function<QCoro::Task<T>(MacAuthSessionStore &)> operation, T whenGone);
    template <typename T>
    QCoro::Task<T> busyOperation(std::function<QCoro::Task<T>(MacAuthSessionStore &)> operation, T whenGone);
    template <typename Result, typename Value, typename OnSuccess>
    QCoro::Task<Result> accountRequest(QCoro::Task<Value> call, OnSuccess onSuccess, Result onFailure);
    // The success step of a request that returns the updated session.
    std::function<bool(AuthSession)> publishing(std::optional<QString> successMessage);
    // Ditto for a request without a result, which ends or keeps the session.
    std::function<bool()> succeeding(std::optional<QString> successMessage, bool endsSession);

    QCoro::Task<bool> restoreRequest();
    QCoro::Task<bool> signOutRequest();
    QCoro::Task<ManagedAppsLoad> loadManagedApplicationsRequest();
    QCoro::Task<bool> saveManagedApplicationsRequest(QByteArray encoded);

    QCoro::Task<> completeAppleSignIn(AppleAuthorizationResult result);
    QCoro::Task<> exchangeAppleCredential(AppleSignInCredential credential);
    void armAppleTimeout(QUuid attempt);
    void appleAttemptTimedOut();

    void setSession(std::optional<AuthSession> session);
    void setRestoring(bool restoring);
    void setBusy(bool busy);
    void setMessage(const QString &message);

    runtime::Clock &clock_;
    std::unique_ptr<ServerAuthService> service_;
    std::unique_ptr<AppleAuthorizationProvider> appleProvider_;

    std::optional<AuthSession> session_;
    bool isRestoring_ = true;
    bool isBusy_ = false;
    QString message_;

    // The Apple authorization in flight.
    std::optional<QString> pendingAppleNonce_;
    std::optional<QUuid> pendingAppleAttempt_;
    std::unique_ptr<MacAppleAuthorizationCoordinator> appleAuthorizationCoordinator_;
};

} // namespace quorvel::accounts
