#pragma once

#include "ui/accounts/account_view_model.h"

namespace quorvel::ui {

// The password-reset sheet: a copy of the sign-in phone, the code and the new password as
// typed, and the one submit that reports success by the store's message.
class MacForgotPasswordViewModel : public AccountViewModel {
    Q_OBJECT
    QML_NAMED_ELEMENT(ForgotPasswordViewModel)
    Q_PROPERTY(QString phone READ phone WRITE setPhone NOTIFY phoneChanged)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
    Q_PROPERTY(QString newPassword READ newPassword WRITE setNewPassword NOTIFY newPasswordChanged)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY canSubmitChanged)
    Q_PROPERTY(quorvel::accounts::VerificationCodeButtonController *codeButton READ codeButton CONSTANT)

public:
    explicit MacForgotPasswordViewModel(QObject *parent = nullptr);

    const QString &phone() const { return phone_; }
    void setPhone(const QString &text);
    const QString &code() const { return code_; }
    void setCode(const QString &code);
    const QString &newPassword() const { return newPassword_; }
    void setNewPassword(const QString &password);
    bool canSubmit() const;
    accounts::VerificationCodeButtonController *codeButton() const { return codeButton_; }

    // Sets the new password; `completed` follows when the store reports success.
    Q_INVOKABLE void submit();

    // The store's text after a successful reset begins with this.
    static QString successPrefix();

signals:
    void phoneChanged();
    void codeChanged();
    void newPasswordChanged();
    void canSubmitChanged();
    void completed();

protected:
    void storeStateChanged() override;

private:
    void inputChanged();

    QString phone_;
    QString code_;
    QString newPassword_;
    bool canSubmit_ = false;
    accounts::VerificationCodeButtonController *codeButton_ = nullptr;
};

} // namespace quorvel::ui
