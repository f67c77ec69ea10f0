/*
 * Drives a request button through idle, requesting and cooling down. A press runs the action in
 * its own task; a receipt sets a wall-clock deadline and starts a countdown task that recomputes
 * the remaining seconds on each pass until none are left. State that feeds the title or the
 * enabled flag changes inside update(), which compares before and after and emits only for what
 * differs.
 */
#include "accounts/verification_code_button.h"

#include <QPointer>

namespace quorvel::accounts {

using namespace std::chrono_literals;

VerificationCodeButtonController::VerificationCodeButtonController(runtime::Clock &clock, QString idleTitle,
                                                                   Action action,
                                                                   DevelopmentCodeHandler onDevelopmentCode,
                                                                   QObject *parent)
    : QObject(parent), clock_(clock), idleTitle_(std::move(idleTitle)), action_(std::move(action)),
      onDevelopmentCode_(std::move(onDevelopmentCode))
{
}

VerificationCodeButtonController::~VerificationCodeButtonController()
{
    // Only the countdown is cancelled; a request still in flight goes on and finds its QPointer
    // null.
    countdown_.cancel();
}

void VerificationCodeButtonController::setIdleTitle(const QString &title)
{
    if (title == idleTitle_)
        return;
    // During a request or cooldown title() does not show the idle title, so update() emits no
    // titleChanged then.
    update([&] { idleTitle_ = title; });
    emit idleTitleChanged();
}

void VerificationCodeButtonController::setHostEnabled(bool enabled)
{
    if (enabled == hostEnabled_)
        return;
    update([&] { hostEnabled_ = enabled; });
    emit hostEnabledChanged();
}

QString VerificationCodeButtonController::title() const
{
    if (isRequesting_)
        return QStringLiteral("发送中…");
    if (remainingSeconds_ < 1)
        return idleTitle_;
    return QStringLiteral("重新获取（%1s）").arg(remainingSeconds_);
}

void VerificationCodeButtonController::update(const std::function<void()> &change)
{
    const QString oldTitle = title();
    const bool wasEnabled = isEnabled();
    const bool wasRequesting = isRequesting_;
    const int oldRemaining = remainingSeconds_;
    // Signals go out only after the whole change is applied, so a slot never reads it half done.
    change();
    if (isRequesting_ != wasRequesting)
        emit isRequestingChanged();
    if (remainingSeconds_ != oldRemaining)
        emit remainingSecondsChanged();
    if (title() != oldTitle)
        emit titleChanged();
    if (isEnabled() != wasEnabled)
        emit enabledChanged();
}

void VerificationCodeButtonController::press()
{
    if (!isEnabled())
        return;
    // Set before the task starts, so that isEnabled() refuses a second press while the first is
    // pending.
    update([&] { isRequesting_ = true; });
    // The request outlives the button: the store still reports it, and the host still gets a
    // development code to fill its field.
    runtime::spawn([self = QPointer(this), action = action_,
                    onDevelopmentCode = onDevelopmentCode_](runtime::CancellationToken) -> QCoro::Task<> {
        const std::optional<VerificationCodeReceipt> receipt = co_await action();
        // Runs before the code handler, so the cooldown is already in place when the host receives
        // the code.
        if (self)
            self->finishRequest(receipt.has_value());
        if (receipt && receipt->developmentCode && onDevelopmentCode)
            onDevelopmentCode(*receipt->developmentCode);
    });
}

void VerificationCodeButtonController::finishRequest(bool receiptArrived)
{
    // One change, so that a receipt never shows the idle title between request and cooldown.
    update([&] {
        isRequesting_ = false;
        if (receiptArrived)
            remainingSeconds_ = int(cooldown.count());
    });
    if (!receiptArrived)
        return;
    // Must precede restartCountdown(), whose loop ends at once when there is no deadline.
    cooldownDeadline_ = clock_.wallNow() + cooldown;
    restartCountdown();
}

void VerificationCodeButtonController::restartCountdown()
{
    countdown_.cancel();
    countdown_ = runtime::spawnWeak(this, [](QPointer<VerificationCodeButtonController> self,
                                             runtime::CancellationToken token) -> QCoro::Task<> {
        while (self && !token.isCancelled() && self->cooldownDeadline_) {
            const auto left = *self->cooldownDeadline_ - self->clock_.wallNow();
            // Rounding up keeps a started second on display: 58.2 s left shows 59, and 0 appears
            // only once the deadline is reached.
            const auto rounded = std::chrono::ceil<std::chrono::seconds>(left).count();
            // A late pass can find the deadline 3 s past; the clamp turns -3 into 0, the one value
            // isEnabled() accepts.
            self->update([&] { self->remainingSeconds_ = int(std::max<decltype(rounded)>(rounded, 0)); });
            if (rounded <= 0) {
                self->cooldownDeadline_.reset();
                co_return;
            }
            // The controller may be destroyed or the countdown cancelled during the sleep, so the
            // loop condition tests both before anything is touched again.
            co_await runtime::sleep(self->clock_, 1s, token);
        }
    });
}

} // namespace quorvel::accounts
