// The Sign in with Apple flow of the session store.
#include "accounts/apple_authorization_coordinator.h"
#include "accounts/authentication_log.h"
#include "accounts/errors.h"
#include "accounts/auth_session_store.h"
#include "runtime/clock.h"
#include "runtime/task.h"

#include <QCryptographicHash>
#include <QPointer>

namespace quorvel::accounts {
namespace {

// Joins two random UUIDs of 36 characters each, so an attempt gets a fresh 72-character nonce.
QString makeRawNonce()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces) + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Hashes the UTF-8 bytes and returns 64 lower-case hex digits. The authorization request carries
// this digest, while the raw nonce stays in the store until it goes to the server with the
// credential.
QString sha256Hex(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

} // namespace

MacAppleAuthorizationCoordinator::MacAppleAuthorizationCoordinator(std::shared_ptr<PresentationAnchor> anchor,
                                                                   AppleAuthorizationProvider::Completion completion)
    : anchor_(std::move(anchor)), completion_(std::move(completion))
{
}

// Wraps the completion so that only the first answer gets through. The wrapper owns a copy of the
// completion but holds the state weakly, so an outcome is still delivered once the state is gone;
// only the bookkeeping is skipped then.
void MacAppleAuthorizationCoordinator::start(AppleAuthorizationProvider &provider,
                                             const AppleAuthorizationRequest &request)
{
    std::weak_ptr<State> weakState = state_;
    // Shared, so that copies of the callback see one flag; a plain captured bool would let each
    // copy deliver once.
    auto delivered = std::make_shared<bool>(false);
    auto controller = provider.perform(
        request, *anchor_, [weakState, delivered, completion = completion_](AppleAuthorizationResult result) {
            if (*delivered)
                return;
            *delivered = true;
            // The controller is released before the completion runs, so a later cancel() finds
            // nothing to cancel.
            if (const auto state = weakState.lock()) {
                state->outcomeArrived = true;
                state->controller.reset();
            }
            completion(std::move(result));
        });
    // A provider may answer before perform returns; the controller is then finished already.
    if (!state_->outcomeArrived)
        state_->controller = std::move(controller);
}

void MacAppleAuthorizationCoordinator::cancel()
{
    // Moving the controller out first makes a second cancel() do nothing. The local variable also
    // keeps it alive if it answers during its own cancel() and the callback resets the state.
    if (auto controller = std::move(state_->controller))
        controller->cancel();
}

// Starts one attempt and returns without waiting for its outcome. The attempt ends later in
// completeAppleSignIn or appleAttemptTimedOut, which both clear the nonce, the attempt identifier,
// the coordinator and the busy state.
void MacAuthSessionStore::startAppleSignIn(std::shared_ptr<PresentationAnchor> anchor)
{
    if (!anchor) {
        setMessage(QStringLiteral("无法确定 Apple 登录所属窗口，请关闭其他窗口后重试。"));
        return;
    }
    anchor->bringToFront();

    const QString rawNonce = makeRawNonce();
    const QUuid attempt = QUuid::createUuid();
    // Both values are set before start(), because the provider may answer at once and
    // completeAppleSignIn needs the nonce to accept the answer.
    pendingAppleNonce_ = rawNonce;
    pendingAppleAttempt_ = attempt;

    setBusy(true);
    setMessage(QStringLiteral("正在等待 Apple 账号授权…"));

    const AppleAuthorizationRequest request{{AppleAuthorizationScope::fullName, AppleAuthorizationScope::email},
                                            sha256Hex(rawNonce)};
    qCInfo(authenticationLog, "Apple authorization request prepared");

    // The outcome is handled in a task of its own; it never keeps the store alive.
    auto completion = [store = QPointer(this)](AppleAuthorizationResult result) {
        runtime::spawnWeak(store.data(), [result = std::move(result)](QPointer<MacAuthSessionStore> self,
                                                                      runtime::CancellationToken) -> QCoro::Task<> {
            co_await self->completeAppleSignIn(result);
        });
    };
    appleAuthorizationCoordinator_ = std::make_unique<MacAppleAuthorizationCoordinator>(anchor, std::move(completion));
    appleAuthorizationCoordinator_->start(*appleProvider_, request);

    armAppleTimeout(attempt);
}

// Each attempt has its own timer. If attempt A was cancelled and B is now pending, A's timer
// wakes, finds B's identifier and leaves B alone.
void MacAuthSessionStore::armAppleTimeout(QUuid attempt)
{
    // Nothing cancels it: it decides by the attempt identifier alone.
    runtime::spawnWeak(this, [attempt](QPointer<MacAuthSessionStore> self, runtime::CancellationToken) -> QCoro::Task<> {
        co_await runtime::sleep(self->clock_, appleAuthorizationTimeout);
        // The store may have been destroyed during the sleep, which turns the pointer null.
        if (self && self->pendingAppleAttempt_ == attempt)
            self->appleAttemptTimedOut();
    });
}

void MacAuthSessionStore::appleAttemptTimedOut()
{
    // Cleared before cancelling: completeAppleSignIn sends no authorization to the server while no
    // nonce is pending.
    pendingAppleAttempt_.reset();
    pendingAppleNonce_.reset();
    if (appleAuthorizationCoordinator_)
        appleAuthorizationCoordinator_->cancel();
    appleAuthorizationCoordinator_.reset();
    setBusy(false);
    setMessage(QStringLiteral("Apple 授权等待超时，请确认系统登录窗口未被遮挡后重试。"));
    qCCritical(authenticationLog, "Apple authorization request timed out before completion");
}

// Sends a usable credential to the server, or else turns the result into a message. Both branches
// consume the nonce and then meet at the common clean-up.
QCoro::Task<> MacAuthSessionStore::completeAppleSignIn(AppleAuthorizationResult result)
{
    const auto *authorization = std::get_if<AppleAuthorization>(&result);
    if (authorization && authorization->appleIDCredential && pendingAppleNonce_) {
        const AppleIDCredential &apple = *authorization->appleIDCredential;
        // Taken out before the await, so the same nonce cannot accompany a second credential.
        const QString rawNonce = *std::exchange(pendingAppleNonce_, std::nullopt);
        const QString name = formattedPersonName(apple.fullName.value_or(PersonNameComponents{}));
        // An empty formatted name is passed on as absent, not as an empty string.
        AppleSignInCredential credential{apple.user, name.isEmpty() ? std::nullopt : std::optional(name),
                                         apple.identityToken, apple.authorizationCode, rawNonce};
        qCInfo(authenticationLog, "Apple authorization completed; sending credential to server");
        co_await exchangeAppleCredential(std::move(credential));
    } else {
        pendingAppleNonce_.reset();
        const auto *error = std::get_if<AppleAuthorizationError>(&result);
        if (error && error->code == AppleAuthorizationError::canceled) {
            setMessage(QString());
            qCInfo(authenticationLog, "Apple authorization was cancelled");
        } else {
            // Without an error object, the result lacked an Apple ID credential or no nonce was
            // pending; both show the invalid-credential text.
            const QString description = error ? error->description : AuthError::invalidAppleCredential().description();
            qCCritical(authenticationLog, "Apple authorization failed: %s", qUtf8Printable(description));
            setMessage(description);
        }
    }
    // Clearing the attempt is what disarms its time-out.
    pendingAppleAttempt_.reset();
    appleAuthorizationCoordinator_.reset();
    setBusy(false);
}

QCoro::Task<> MacAuthSessionStore::exchangeAppleCredential(AppleSignInCredential credential)
{
    setBusy(true);
    co_await accountRequest(service_->loginWithApple(std::move(credential)), publishing(QString()), false);
}

} // namespace quorvel::accounts
