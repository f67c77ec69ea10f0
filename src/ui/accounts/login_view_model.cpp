/*
 * Holds the sign-in form and turns it into one of three store calls: SMS login, password login or
 * Apple sign-in. Setters store a value, announce it and, except for the reset-sheet flag, call
 * inputChanged to re-evaluate what may be pressed. The code button follows the mode: switching
 * away from SMS discards it and switching back builds another.
 */
#include "ui/accounts/login_view_model.h"

#include "runtime/assign_if_changed.h"
#include "ui/accounts/quick_window_anchor.h"

#include <QQuickItem>
#include <QQuickWindow>

namespace quorvel::ui {

using accounts::MacAuthSessionStore;
using accounts::VerificationPurpose;

MacLoginViewModel::MacLoginViewModel(QObject *parent) : AccountViewModel(parent)
{
    refreshCodeButton();
}

QStringList MacLoginViewModel::modeTitles()
{
    return {account_rules::toRaw(Mode::sms), account_rules::toRaw(Mode::password)};
}

void MacLoginViewModel::setMode(Mode mode)
{
    if (!runtime::assignIfChanged(*this, mode_, mode, &MacLoginViewModel::modeChanged))
        return;
    refreshCodeButton();
    inputChanged();
}

void MacLoginViewModel::setModeIndex(int index)
{
    // The cast is limited to the two known modes; another index, such as -1, leaves the mode as it
    // is and emits nothing.
    if (index == int(Mode::sms) || index == int(Mode::password))
        setMode(Mode(index));
}

void MacLoginViewModel::setPhone(const QString &text)
{
    const PhoneEdit edit = applyPhoneEdit(phone_, text);
    if (edit.announce)
        emit phoneChanged();
    if (edit.changed)
        inputChanged();
}

void MacLoginViewModel::setCode(const QString &code)
{
    if (runtime::assignIfChanged(*this, code_, code, &MacLoginViewModel::codeChanged))
        inputChanged();
}

void MacLoginViewModel::setPassword(const QString &password)
{
    if (runtime::assignIfChanged(*this, password_, password, &MacLoginViewModel::passwordChanged))
        inputChanged();
}

void MacLoginViewModel::setShowingForgotPassword(bool showing)
{
    runtime::assignIfChanged(*this, showingForgotPassword_, showing, &MacLoginViewModel::showingForgotPasswordChanged);
}

bool MacLoginViewModel::canSubmit() const
{
    return !isBusy() && account_rules::canSubmitLogin(mode_, phone_, code_, password_);
}

bool MacLoginViewModel::canRequestCode() const { return !isBusy() && account_rules::isValidPhone(phone_); }

void MacLoginViewModel::submit()
{
    if (!canSubmit())
        return;
    const QString phone = phone_;
    if (mode_ == Mode::password) {
        run([phone, password = password_](MacAuthSessionStore &store) { return store.loginWithPassword(phone, password); });
    } else {
        run([phone, code = code_](MacAuthSessionStore &store) { return store.loginWithSMS(phone, code); });
    }
}

void MacLoginViewModel::startAppleSignIn(QQuickItem *button)
{
    if (!store() || isBusy())
        return;
    // A missing button, or one in no window, gives a null anchor, which is still passed on to the
    // store.
    store()->startAppleSignIn(QuickWindowAnchor::of(button ? button->window() : nullptr));
}

void MacLoginViewModel::passwordResetCompleted()
{
    // Leaving SMS mode also drops the code button. The phone, the typed code and the sheet's open
    // flag stay as they were.
    setMode(Mode::password);
    setPassword(QString());
}

void MacLoginViewModel::storeStateChanged() { inputChanged(); }

void MacLoginViewModel::inputChanged()
{
    if (codeButton_)
        codeButton_->setHostEnabled(canRequestCode());
    runtime::assignIfChanged(*this, canSubmit_, canSubmit(), &MacLoginViewModel::canSubmitChanged);
}

void MacLoginViewModel::refreshCodeButton()
{
    const bool shown = mode_ == Mode::sms;
    // SMS mode with a button gives true == true and returns, as nothing has to change. Password
    // mode with a button gives false == true, so the button goes.
    if (shown == (codeButton_ != nullptr))
        return;
    // Deletion waits for the event loop, so views still bound to the old button keep a live object
    // until codeButtonChanged makes them read the new value.
    if (codeButton_)
        codeButton_->deleteLater();
    codeButton_ = shown ? makeCodeButton(
                              QStringLiteral("获取验证码"), [this] { return phone_; },
                              [] { return VerificationPurpose::login; }, [this](const QString &code) { setCode(code); })
                        : nullptr;
    if (codeButton_)
        codeButton_->setHostEnabled(canRequestCode());
    emit codeButtonChanged();
}

} // namespace quorvel::ui
