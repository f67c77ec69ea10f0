#pragma once

#include "ui/accounts/account_rules.h"
#include "ui/accounts/account_view_model.h"

#include <QStringList>

#include <QQuickItem>

namespace quorvel::ui {

// The sign-in screen's state and rules: the chosen mode, the phone (kept sanitised), code and
// password as typed, whether the reset sheet is open, and what may be pressed.
class MacLoginViewModel : public AccountViewModel {
    Q_OBJECT
    QML_NAMED_ELEMENT(LoginViewModel)
    Q_PROPERTY(QStringList modeTitles READ modeTitles CONSTANT)
    Q_PROPERTY(int modeIndex READ modeIndex WRITE setModeIndex NOTIFY modeChanged)
    Q_PROPERTY(bool passwordMode READ passwordMode NOTIFY modeChanged)
    Q_PROPERTY(QString phone READ phone WRITE setPhone NOTIFY phoneChanged)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(bool showingForgotPassword READ showingForgotPassword WRITE setShowingForgotPassword NOTIFY
                   showingForgotPasswordChanged)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY canSubmitChanged)
    Q_PROPERTY(quorvel::accounts::VerificationCodeButtonController *codeButton READ codeButton NOTIFY codeButtonChanged)

public:
    using Mode = account_rules::LoginMode;

    explicit MacLoginViewModel(QObject *parent = nullptr);

    static QStringList modeTitles();
    Mode mode() const { return mode_; }
    void setMode(Mode mode);
    int modeIndex() const { return int(mode_); }
    void setModeIndex(int index);
    bool passwordMode() const { return mode_ == Mode::password; }
    const QString &phone() const { return phone_; }
    // Keeps only what the phone sanitiser returns, on every change.
    void setPhone(const QString &text);
    const QString &code() const { return code_; }
    void setCode(const QString &code);
    const QString &password() const { return password_; }
    void setPassword(const QString &password);
    bool showingForgotPassword() const { return showingForgotPassword_; }
    void setShowingForgotPassword(bool showing);
    bool canSubmit() const;
    // Present only in SMS mode; a new, idle one each time that mode returns.
    accounts::VerificationCodeButtonController *codeButton() const { return codeButton_; }

    // Signs in by the current mode, the texts exactly as typed.
    Q_INVOKABLE void submit();
    // Sign in with Apple over the window that holds `button` (none: the store says so).
    Q_INVOKABLE void startAppleSignIn(QQuickItem *button);
    // The reset sheet's success: password sign-in with an empty password field.
    Q_INVOKABLE void passwordResetCompleted();

signals:
    void modeChanged();
    void phoneChanged();
    void codeChanged();
    void passwordChanged();
    void showingForgotPasswordChanged();
    void canSubmitChanged();
    void codeButtonChanged();

protected:
    void storeStateChanged() override;

private:
    // Announces the rules after any input may have changed them.
    void inputChanged();
    void refreshCodeButton();
    bool canRequestCode() const;

    Mode mode_ = Mode::sms;
    QString phone_;
    QString code_;
    QString password_;
    bool showingForgotPassword_ = false;
    bool canSubmit_ = false;
    accounts::VerificationCodeButtonController *codeButton_ = nullptr;
};

} // namespace quorvel::ui
