#pragma once

#include "accounts/auth_session_store.h"
#include "accounts/verification_code_button.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace quorvel::ui {

// What every account screen shares: the session store it is given (the screen never owns it),
// the store's busy flag and message line, and the code buttons it places. A screen without a
// store draws as signed out and idle.
class AccountViewModel : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(quorvel::accounts::MacAuthSessionStore *store READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)

public:
    explicit AccountViewModel(QObject *parent = nullptr);
    ~AccountViewModel() override;

    accounts::MacAuthSessionStore *store() const { return store_; }
    void setStore(accounts::MacAuthSessionStore *store);
    bool isBusy() const { return store_ && store_->isBusy(); }
    QString message() const { return store_ ? store_->message() : QString(); }

signals:
    void storeChanged();
    void isBusyChanged();
    void messageChanged();
    void sessionChanged();

protected:
    const std::optional<accounts::AuthSession> &session() const;

    // A typed phone keeps only what the sanitiser returns. `announce` is also set when the
    // value stayed but the typed text held more, so that a bound field drops the rest.
    struct PhoneEdit {
        bool changed = false;
        bool announce = false;
    };
    static PhoneEdit applyPhoneEdit(QString &field, const QString &text);

    // A fresh, idle code button owned by this view model: it requests a code of `purpose` for
    // the phone `phone` gives at the moment of the tap, and hands a development code to
    // `onDevelopmentCode`. A button shown anew starts idle, so hosts make a new one each time.
    accounts::VerificationCodeButtonController *makeCodeButton(const QString &title, std::function<QString()> phone,
                              std::function<accounts::VerificationPurpose()> purpose,
                              std::function<void(const QString &)> onDevelopmentCode);

    // Runs one store operation as a main-thread task nobody cancels, so it finishes even when
    // the screen goes away; `then` runs afterwards only while this view model still exists.
    void run(std::function<QCoro::Task<>(accounts::MacAuthSessionStore &)> operation,
             std::function<void()> then = {});
    void runChecked(std::function<QCoro::Task<bool>(accounts::MacAuthSessionStore &)> operation,
                    std::function<void(bool)> then);

    // Called after the store's session or busy flag changed, for the derived rules.
    virtual void storeStateChanged() {}

private:
    QPointer<accounts::MacAuthSessionStore> store_;
    QMetaObject::Connection busyConnection_;
    QMetaObject::Connection messageConnection_;
    QMetaObject::Connection sessionConnection_;
};

} // namespace quorvel::ui
