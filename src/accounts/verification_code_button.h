#pragma once

#include "accounts/models.h"
#include "runtime/clock.h"
#include "runtime/task.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

namespace quorvel::accounts {

// The behaviour of the button beside an SMS-code field, for its view to bind to: it runs the
// host's code request, shows that one is under way, and after every receipt holds itself for a
// fixed 60 seconds with a countdown in its title. Main thread only.
class VerificationCodeButtonController final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString idleTitle READ idleTitle WRITE setIdleTitle NOTIFY idleTitleChanged)
    Q_PROPERTY(bool hostEnabled READ hostEnabled WRITE setHostEnabled NOTIFY hostEnabledChanged)
    Q_PROPERTY(bool isRequesting READ isRequesting NOTIFY isRequestingChanged)
    Q_PROPERTY(int remainingSeconds READ remainingSeconds NOTIFY remainingSecondsChanged)
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(bool enabled READ isEnabled NOTIFY enabledChanged)

public:
    // Performs the code request; nothing means it failed.
    using Action = std::function<QCoro::Task<std::optional<VerificationCodeReceipt>>()>;
    // Receives the development code of a receipt, even when the button is gone by then.
    using DevelopmentCodeHandler = std::function<void(const QString &code)>;

    static constexpr std::chrono::seconds cooldown{60};

    VerificationCodeButtonController(runtime::Clock &clock, QString idleTitle, Action action,
                                     DevelopmentCodeHandler onDevelopmentCode, QObject *parent = nullptr);
    ~VerificationCodeButtonController() override;

    const QString &idleTitle() const { return idleTitle_; }
    void setIdleTitle(const QString &title);
    // The host's own condition for pressing, such as a valid phone and no account request.
    bool hostEnabled() const { return hostEnabled_; }
    void setHostEnabled(bool enabled);

    bool isRequesting() const { return isRequesting_; }
    // Whole seconds left of the cooldown; 0 when there is none.
    int remainingSeconds() const { return remainingSeconds_; }
    QString title() const;
    bool isEnabled() const { return hostEnabled_ && !isRequesting_ && remainingSeconds_ == 0; }

    // The tap: ignored while disabled; otherwise starts the request, which is never cancelled.
    Q_INVOKABLE void press();

signals:
    void idleTitleChanged();
    void hostEnabledChanged();
    void isRequestingChanged();
    void remainingSecondsChanged();
    void titleChanged();
    void enabledChanged();

private:
    // Applies `change` and announces every property it changed, derived ones included.
    void update(const std::function<void()> &change);
    void finishRequest(bool receiptArrived);
    void restartCountdown();

    runtime::Clock &clock_;
    QString idleTitle_;
    Action action_;
    DevelopmentCodeHandler onDevelopmentCode_;
    bool hostEnabled_ = true;
    bool isRequesting_ = false;
    int remainingSeconds_ = 0;
    // Wall-clock end of the cooldown: every pass derives the count from it, so late passes never
    // stretch the cooldown.
    std::optional<runtime::Clock::WallTime> cooldownDeadline_;
    runtime::TaskHandle countdown_;
};

} // namespace quorvel::accounts
