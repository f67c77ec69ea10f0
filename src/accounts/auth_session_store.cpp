/*
 * Runs the window's account requests and turns their outcomes into the published session, the busy
 * and restoring flags and the message. A public operation hands a function to `busyOperation` or
 * `detached`; the task started there calls the account service, in most cases through
 * `accountRequest`, which applies a success step or shows the error's text and then lowers the
 * busy flag. The result comes back through a slot shared with the waiting caller. Setters signal
 * only real changes, so the order in which they are called is the order in which views see the
 * state move.
 */
#include "accounts/auth_session_store.h"

#include "accounts/apple_authorization_coordinator.h"
#include "accounts/errors.h"
#include "runtime/task.h"

#include <QPointer>

#include <exception>
#include <type_traits>

namespace quorvel::accounts {

// Rethrows the stored error to choose by its type, so `error` must not be null. AccountFailure is
// tried first, for its own description; a thrown object that is neither kind leaves this function.
QString describeFailure(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AccountFailure &failure) {
        return failure.description();
    } catch (const std::exception &failure) {
        return QString::fromUtf8(failure.what());
    }
}

namespace {

// What the system says of data that does not decode as the expected type.
QString undecodableDataDescription()
{
    return QStringLiteral("未能读取数据，因为它的格式不正确。");
}

} // namespace

MacAuthSessionStore::MacAuthSessionStore(platform::Keychain &keychain, QSettings &settings, runtime::Clock &clock,
                                         ServerAuthConfiguration configuration,
                                         std::unique_ptr<AppleAuthorizationProvider> appleProvider, QObject *parent)
    : QObject(parent), clock_(clock),
      service_(std::make_unique<ServerAuthService>(keychain, settings, clock, std::move(configuration))),
      appleProvider_(std::move(appleProvider))
{
}

// Defined here because the header only declares MacAppleAuthorizationCoordinator, and destroying
// the unique_ptr to it needs the full type.
MacAuthSessionStore::~MacAuthSessionStore() = default;

QString MacAuthSessionStore::codeNotice(const VerificationCodeReceipt &receipt)
{
    // A development code replaces the usual notice altogether, so the validity time is not shown
    // with it.
    if (receipt.developmentCode)
        return QStringLiteral("测试环境验证码：") + *receipt.developmentCode;
    return QStringLiteral("验证码已发送，有效期 %1 分钟。").arg(receipt.expiresInSeconds / 60);
}

// The operation runs as a task of its own that nobody cancels, so it ends, and lowers what it
// raised, even when its caller stops waiting for it.
template <typename T>
QCoro::Task<T> MacAuthSessionStore::detached(std::function<QCoro::Task<T>(MacAuthSessionStore &)> operation,
                                             T whenGone)
{
    // On the heap and shared, because the task may still write its result after the coroutine
    // waiting below has been destroyed.
    auto result = std::make_shared<std::optional<T>>();
    const runtime::TaskHandle task = runtime::spawnWeak(
        this, [operation = std::move(operation), result](QPointer<MacAuthSessionStore> self,
                                                          runtime::CancellationToken) -> QCoro::Task<> {
            QCoro::Task<T> running = operation(*self);
            T value = co_await std::move(running);
            result->emplace(std::move(value));
        });
    // From here on only the coroutine's own variables are used, so the store itself may be gone
    // when the join ends.
    co_await task.join();
    // The slot stays empty when the operation did not run to its end; the caller then gets
    // `whenGone` as it was passed.
    if (result->has_value())
        whenGone = std::move(**result);
    co_return whenGone;
}

// An account operation: the busy flag rises at once, in the caller's turn, and the request then
// runs detached.
template <typename T>
QCoro::Task<T> MacAuthSessionStore::busyOperation(std::function<QCoro::Task<T>(MacAuthSessionStore &)> operation,
                                                  T whenGone)
{
    // A QCoro task starts running when it is called, so the flag is up before the caller holds the
    // task, awaited or not. Nothing here lowers it again: each operation passed in must do so
    // itself, as `accountRequest` and `signOutRequest` do.
    setBusy(true);
    QCoro::Task<T> running = detached<T>(std::move(operation), std::move(whenGone));
    T result = co_await std::move(running);
    co_return result;
}

// One account request: success publishes through `onSuccess`, failure makes the error's text
// the message; the busy flag drops last on both paths.
template <typename Result, typename Value, typename OnSuccess>
QCoro::Task<Result> MacAuthSessionStore::accountRequest(QCoro::Task<Value> call, OnSuccess onSuccess,
                                                        Result onFailure)
{
    std::optional<Result> result;
    std::exception_ptr failure;
    try {
        // A call without a value, such as `forgotPassword`, needs its own branch: void cannot be
        // kept in a variable, and the success step then takes no argument.
        if constexpr (std::is_void_v<Value>) {
            co_await std::move(call);
            result.emplace(onSuccess());
        } else {
            Value value = co_await std::move(call);
            result.emplace(onSuccess(std::move(value)));
        }
    } catch (...) {
        // The success step runs inside the try as well, so an error thrown by it is shown like one
        // from the service.
        failure = std::current_exception();
    }
    if (failure)
        setMessage(describeFailure(failure));
    // Lowered after session and message are set, so a view that reacts to isBusyChanged already
    // reads the final state.
    setBusy(false);
    // After a failure `onFailure` goes back unchanged: false, or an empty receipt for
    // `requestCode`.
    if (!failure)
        onFailure = std::move(*result);
    co_return onFailure;
}

std::function<bool(AuthSession)> MacAuthSessionStore::publishing(std::optional<QString> successMessage)
{
    // The function keeps a plain `this`, so it must not be called once the store is gone.
    return [this, successMessage](AuthSession session) {
        // The session goes first, so whoever handles messageChanged finds the new session in
        // place.
        setSession(std::move(session));
        if (successMessage)
            setMessage(*successMessage);
        return true;
    };
}

std::function<bool()> MacAuthSessionStore::succeeding(std::optional<QString> successMessage, bool endsSession)
{
    return [this, successMessage, endsSession] {
        // False leaves the session alone; true signs the window out before the message appears.
        // With no message given, the text already shown stays.
        if (endsSession)
            setSession(std::nullopt);
        if (successMessage)
            setMessage(*successMessage);
        return true;
    };
}

QCoro::Task<> MacAuthSessionStore::restore()
{
    // The flag starts out true, so the first restore at launch raises no signal here; a later one
    // does, once the flag has dropped.
    setRestoring(true);
    QCoro::Task<bool> running = detached<bool>([](MacAuthSessionStore &store) { return store.restoreRequest(); }, false);
    co_await std::move(running);
}

QCoro::Task<bool> MacAuthSessionStore::restoreRequest()
{
    std::exception_ptr failure;
    try {
        std::optional<AuthSession> restored = co_await service_->restoreSession();
        // An empty result is published as well: with no session before, nothing is signalled;
        // otherwise the old session ends. When the service throws, this line is skipped and the
        // session stays as it was.
        setSession(std::move(restored));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        setMessage(describeFailure(failure));
    // Last on both paths, so that a view leaving its restoring state already knows whether someone
    // is signed in.
    setRestoring(false);
    co_return !failure;
}

QCoro::Task<std::optional<VerificationCodeReceipt>> MacAuthSessionStore::requestCode(QString phone,
                                                                                    VerificationPurpose purpose)
{
    using Receipt = std::optional<VerificationCodeReceipt>;
    // The inputs are captured by value because the operation can go on after the caller has
    // stopped waiting. An empty receipt tells the caller that the request failed.
    return busyOperation<Receipt>(
        [phone, purpose](MacAuthSessionStore &store) {
            return store.accountRequest(
                store.service_->requestCode(phone, purpose),
                [&store](VerificationCodeReceipt receipt) -> Receipt {
                    store.setMessage(codeNotice(receipt));
                    return receipt;
                },
                Receipt());
        },
        Receipt());
}

QCoro::Task<> MacAuthSessionStore::loginWithSMS(QString phone, QString code)
{
    QCoro::Task<bool> running = busyOperation<bool>(
        [phone, code](MacAuthSessionStore &store) {
            // The message passed counts as present, so a successful login replaces whatever text
            // was shown. The bool result is dropped by the caller below: success shows in the
            // session, failure in the message.
            return store.accountRequest(store.service_->loginWithSMS(phone, code), store.publishing(QString()), false);
        },
        false);
    co_await std::move(running);
}

QCoro::Task<> MacAuthSessionStore::loginWithPassword(QString phone, QString password)
{
    QCoro::Task<bool> running = busyOperation<bool>(
        [phone, password](MacAuthSessionStore &store) {
            return store.accountRequest(store.service_->loginWithPassword(phone, password), store.publishing(QString()),
                                        false);
        },
        false);
    co_await std::move(running);
}

QCoro::Task<> MacAuthSessionStore::forgotPassword(QString phone, QString code, QString newPassword)
{
    QCoro::Task<bool> running = busyOperation<bool>(
        [phone, code, newPassword](MacAuthSessionStore &store) {
            // The session is not touched: setting a new password this way signs nobody in.
            return store.accountRequest(store.service_->forgotPassword(phone, code, newPassword),
                                        store.succeeding(QStringLiteral("新密码已设置，请使用新密码登录。"), false),
                                        false);
        },
        false);
    co_await std::move(running);
}

QCoro::Task<bool> MacAuthSessionStore::updateProfile(QString displayName)
{
    return busyOperation<bool>(
        [displayName](MacAuthSessionStore &store) {
            // The service answers with the updated session, so the new name reaches views through
            // sessionChanged. The avatar and phone operations below work the same way.
            return store.accountRequest(store.service_->updateProfile(displayName),
                                        store.publishing(QStringLiteral("个人资料已保存")), false);
        },
        false);
}

QCoro::Task<bool> MacAuthSessionStore::uploadAvatar(QByteArray jpegData)
{
    return busyOperation<bool>(
        [jpegData](MacAuthSessionStore &store) {
            return store.accountRequest(store.service_->uploadAvatar(jpegData),
                                        store.publishing(QStringLiteral("头像已更新")), false);
        },
        false);
}

QCoro::Task<bool> MacAuthSessionStore::deleteAvatar()
{
    return busyOperation<bool>(
        [](MacAuthSessionStore &store) {
            return store.accountRequest(store.service_->deleteAvatar(), store.publishing(QStringLiteral("头像已移除")),
                                        false);
        },
        false);
}

QCoro::Task<bool> MacAuthSessionStore::bindPhone(QString phone, QString code)
{
    return busyOperation<bool>(
        [phone, code](MacAuthSessionStore &store) {
            return store.accountRequest(store.service_->bindPhone(phone, code),
                                        store.publishing(QStringLiteral("手机号已绑定")), false);
        },
        false);
}

QCoro::Task<bool> MacAuthSessionStore::changePhone(QString phone, QString code, std::optional<QString> currentPassword,
                                                   std::optional<QString> currentCode)
{
    return busyOperation<bool>(
        [phone, code, currentPassword, currentCode](MacAuthSessionStore &store) {
            // Neither optional is checked here; both go to the service as given.
            return store.accountRequest(store.service_->changePhone(phone, code, currentPassword, currentCode),
                                        store.publishing(QStringLiteral("手机号已更换")), false);
        },
        false);
}

QCoro::Task<bool> MacAuthSessionStore::changePassword(std::optional<QString> currentPassword,
                                                      std::optional<QString> code, QString newPassword)
{
    return busyOperation<bool>(
        [currentPassword, code, newPassword](MacAuthSessionStore &store) {
            // On success the session ends first and the message follows, so the request to log in
            // again is what remains on show.
            return store.accountRequest(store.service_->changePassword(currentPassword, code, newPassword),
                                        store.succeeding(QStringLiteral("密码已修改，请重新登录。"), true), false);
        },
        false);
}

QCoro::Task<bool> MacAuthSessionStore::deleteAccount()
{
    return busyOperation<bool>(
        [](MacAuthSessionStore &store) {
            // Without a success message, only the ended session tells of the deletion; an earlier
            // message stays.
            return store.accountRequest(store.service_->deleteAccount(), store.succeeding(std::nullopt, true), false);
        },
        false);
}

QCoro::Task<> MacAuthSessionStore::signOut()
{
    QCoro::Task<bool> running = busyOperation<bool>([](MacAuthSessionStore &store) { return store.signOutRequest(); }, false);
    co_await std::move(running);
}

QCoro::Task<bool> MacAuthSessionStore::signOutRequest()
{
    // Not done through `accountRequest`, which would keep the session when the service call fails.
    std::exception_ptr failure;
    try {
        co_await service_->signOut();
    } catch (...) {
        failure = std::current_exception();
    }
    // The window signs out whatever the account service was told.
    if (failure)
        setMessage(describeFailure(failure));
    // Reached on both paths. The error's text, if any, is already set, and the busy flag drops
    // only after the session has ended.
    setSession(std::nullopt);
    setBusy(false);
    co_return !failure;
}

QCoro::Task<std::optional<std::vector<ManagedApp>>> MacAuthSessionStore::loadManagedApplications()
{
    const ManagedAppsLoad load = co_await readManagedApplications();
    // Absent, undecodable and failed all become nothing here. A stored list without entries is
    // still found, and comes back as an empty vector.
    if (load.outcome != ManagedAppsLoad::Outcome::found)
        co_return std::nullopt;
    co_return load.apps;
}

QCoro::Task<ManagedAppsLoad> MacAuthSessionStore::readManagedApplications()
{
    // Through `detached` directly, so reading leaves the busy flag alone. The fallback load
    // carries the outcome failed, its default.
    QCoro::Task<ManagedAppsLoad> running = detached<ManagedAppsLoad>(
        [](MacAuthSessionStore &store) { return store.loadManagedApplicationsRequest(); }, ManagedAppsLoad());
    ManagedAppsLoad load = co_await std::move(running);
    co_return load;
}

QCoro::Task<ManagedAppsLoad> MacAuthSessionStore::loadManagedApplicationsRequest()
{
    std::optional<QByteArray> stored;
    std::exception_ptr failure;
    try {
        stored = co_await service_->loadCommonInfo(QString::fromLatin1(managedApplicationsKey));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        setMessage(describeFailure(failure));
        co_return ManagedAppsLoad{};
    }
    // A missing item is an ordinary answer, so it sets no message, unlike the failed and
    // undecodable cases.
    if (!stored)
        co_return ManagedAppsLoad{ManagedAppsLoad::Outcome::absent, {}};
    std::optional<std::vector<ManagedApp>> apps = decodeManagedApps(*stored);
    if (!apps) {
        setMessage(undecodableDataDescription());
        co_return ManagedAppsLoad{ManagedAppsLoad::Outcome::undecodable, {}};
    }
    co_return ManagedAppsLoad{ManagedAppsLoad::Outcome::found, std::move(*apps)};
}

QCoro::Task<> MacAuthSessionStore::saveManagedApplications(std::vector<ManagedApp> apps)
{
    // Checked once, in the caller's turn; a session that ends while the save is running does not
    // stop it.
    if (!session_)
        co_return;
    const QByteArray encoded = encodeManagedApps(apps);
    QCoro::Task<bool> running = detached<bool>(
        [encoded](MacAuthSessionStore &store) { return store.saveManagedApplicationsRequest(encoded); }, false);
    co_await std::move(running);
}

QCoro::Task<bool> MacAuthSessionStore::saveManagedApplicationsRequest(QByteArray encoded)
{
    std::exception_ptr failure;
    try {
        co_await service_->saveCommonInfo(QString::fromLatin1(managedApplicationsKey), encoded);
    } catch (...) {
        failure = std::current_exception();
    }
    // Only a failure is shown; a successful save leaves the message as it was.
    if (failure)
        setMessage(describeFailure(failure));
    co_return !failure;
}

void MacAuthSessionStore::setSession(std::optional<AuthSession> session)
{
    // Compares the whole session, so a changed profile signals even though isAuthenticated stays
    // true, while ending an absent session does nothing.
    if (session == session_)
        return;
    // Stored before the signal, so that slots reading the store get the new value; the other
    // setters keep the same order.
    session_ = std::move(session);
    emit sessionChanged();
}

void MacAuthSessionStore::setRestoring(bool restoring)
{
    if (restoring == isRestoring_)
        return;
    isRestoring_ = restoring;
    emit isRestoringChanged();
}

void MacAuthSessionStore::setBusy(bool busy)
{
    // An operation started while another is running finds the flag up and raises no second signal.
    if (busy == isBusy_)
        return;
    isBusy_ = busy;
    emit isBusyChanged();
}

void MacAuthSessionStore::setMessage(const QString &message)
{
    // The same failure twice in a row signals once, so messageChanged cannot be used to count
    // attempts.
    if (message == message_)
        return;
    message_ = message;
    emit messageChanged();
}

} // namespace quorvel::accounts
