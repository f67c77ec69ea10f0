/*
 * Collects phone, code and new password and hands them to the store in one reset call. Each
 * changed input, and each busy or session change of the store, ends in inputChanged, which brings
 * the code button and the submit flag up to date. Success is read from the store's message after
 * the operation ends.
 */
#include "ui/accounts/forgot_password_view_model.h"

#include "runtime/assign_if_changed.h"
#include "ui/accounts/account_rules.h"

namespace quorvel::ui {

using accounts::MacAuthSessionStore;

MacForgotPasswordViewModel::MacForgotPasswordViewModel(QObject *parent)
    : AccountViewModel(parent)
    , codeButton_(makeCodeButton(
          QStringLiteral("获取验证码"), [this] { return phone_; },
          [] { return accounts::VerificationPurpose::forgotPassword; }, [this](const QString &code) { setCode(code); }))
{
    // The button takes its first enabled state from here, as no setter has run yet.
    inputChanged();
}

QString MacForgotPasswordViewModel::successPrefix() { return QStringLiteral("新密码已设置"); }

void MacForgotPasswordViewModel::setPhone(const QString &text)
{
    const PhoneEdit edit = applyPhoneEdit(phone_, text);
    if (edit.announce)
        emit phoneChanged();
    if (edit.changed)
        inputChanged();
}

void MacForgotPasswordViewModel::setCode(const QString &code)
{
    if (runtime::assignIfChanged(*this, code_, code, &MacForgotPasswordViewModel::codeChanged))
        inputChanged();
}

void MacForgotPasswordViewModel::setNewPassword(const QString &password)
{
    if (runtime::assignIfChanged(*this, newPassword_, password, &MacForgotPasswordViewModel::newPasswordChanged))
        inputChanged();
}

bool MacForgotPasswordViewModel::canSubmit() const
{
    return !isBusy() && account_rules::canSubmitPasswordReset(code_, newPassword_);
}

void MacForgotPasswordViewModel::submit()
{
    if (!canSubmit())
        return;
    // The texts are copied up front, so typing during the request does not alter it. Without a
    // store, run returns at once and completed is not emitted.
    run(
        [phone = phone_, code = code_, password = newPassword_](MacAuthSessionStore &store) {
            return store.forgotPassword(phone, code, password);
        },
        [this] {
            if (message().startsWith(successPrefix()))
                emit completed();
        });
}

void MacForgotPasswordViewModel::storeStateChanged() { inputChanged(); }

void MacForgotPasswordViewModel::inputChanged()
{
    if (codeButton_)
        codeButton_->setHostEnabled(!isBusy() && account_rules::isValidPhone(phone_));
    // canSubmit() is computed afresh on each read; canSubmit_ only remembers the last announced
    // value, so the signal marks a real flip.
    runtime::assignIfChanged(*this, canSubmit_, canSubmit(), &MacForgotPasswordViewModel::canSubmitChanged);
}

} // namespace quorvel::ui
