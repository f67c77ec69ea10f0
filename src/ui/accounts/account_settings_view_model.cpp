/*
 * Holds the working state of the account page and starts the store operations behind its buttons.
 * A typed change goes through a setter, which announces it and then has the button rules
 * recomputed. A change in the store goes through storeStateChanged, which rebuilds the account
 * summary, then the optional code buttons, then the rules. Operations are handed to the base class
 * as functions holding copies of the typed values, so edits made after submitting do not alter the
 * request.
 */
#include "ui/accounts/account_settings_view_model.h"

#include "accounts/avatar_image.h"
#include "runtime/assign_if_changed.h"

namespace quorvel::ui {

using accounts::MacAuthSessionStore;
using accounts::VerificationPurpose;

namespace {

std::optional<QString> unlessEmpty(const QString &text)
{
    // Turns a blank field into an absent argument, so the store can tell a proof that was not
    // given from one that was.
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

} // namespace

// The button is given functions that capture `this`, not values, so each call reads the number and
// the account as they are then. The purpose thus moves from binding to changing once the account
// has a phone.
MacAccountSettingsViewModel::MacAccountSettingsViewModel(QObject *parent)
    : AccountViewModel(parent)
    , newPhoneCodeButton_(makeCodeButton(
          QStringLiteral("获取验证码"), [this] { return newPhone_; },
          [this] { return account_.hasPhone ? VerificationPurpose::changePhone : VerificationPurpose::bindPhone; },
          [this](const QString &code) { setPhoneCode(code); }))
{
    // Must follow the creation of newPhoneCodeButton_, which refresh uses without a null test. It
    // also fills the summary for the first time.
    storeStateChanged();
}

void MacAccountSettingsViewModel::setInput(QString &field, const QString &text)
{
    if (runtime::assignIfChanged(*this, field, text, &MacAccountSettingsViewModel::inputChanged))
        refresh();
}

void MacAccountSettingsViewModel::setNewPhone(const QString &text)
{
    // The two results are handled apart: one decides whether views must read the text again, the
    // other whether the rules, which depend on the stored number, need recomputing.
    const PhoneEdit edit = applyPhoneEdit(newPhone_, text);
    if (edit.announce)
        emit inputChanged();
    if (edit.changed)
        refresh();
}

void MacAccountSettingsViewModel::setConfirmsDeletion(bool shown)
{
    runtime::assignIfChanged(*this, confirmsDeletion_, shown, &MacAccountSettingsViewModel::confirmsDeletionChanged);
}

bool MacAccountSettingsViewModel::hasAvatar() const { return session() && session()->user.avatarUrl.has_value(); }

QUrl MacAccountSettingsViewModel::avatarUrl() const
{
    // An empty address stands for all three cases: no store, no session, or no address from the
    // service.
    if (!store() || !session())
        return {};
    return store()->service().avatarURL(session()->user.avatarUrl).value_or(QUrl());
}

bool MacAccountSettingsViewModel::canSaveProfile() const
{
    return !isBusy() && account_rules::isAcceptedDisplayName(displayName_);
}

bool MacAccountSettingsViewModel::canSubmitPhone() const
{
    // The braces fill PhoneChangeInput by position. All four fields are strings, so a swapped pair
    // would still compile and test the wrong text.
    return !isBusy()
        && account_rules::canSubmitPhone(account_, {newPhone_, phoneCode_, phoneCurrentPassword_, currentPhoneCode_});
}

bool MacAccountSettingsViewModel::canSubmitPassword() const
{
    // Filled by position too: current password, new password, code.
    return !isBusy() && account_rules::canSubmitPassword(account_, {currentPassword_, newPassword_, passwordCode_});
}

void MacAccountSettingsViewModel::appeared()
{
    // Overwrites any unsaved edit of the name. Going through the setter also updates the save
    // button.
    setDisplayName(session() ? session()->user.displayName.value_or(QString()) : QString());
}

void MacAccountSettingsViewModel::saveProfile()
{
    if (!canSaveProfile())
        return;
    // Sends the stripped copy while the field keeps the text as typed.
    runChecked([name = account_rules::strippedDisplayName(displayName_)](
                   MacAuthSessionStore &store) { return store.updateProfile(name); },
               {});
}

void MacAccountSettingsViewModel::chooseAvatar(const QUrl &file)
{
    if (isBusy())
        return;
    // The picture is prepared before the operation starts, so a file that cannot be used never
    // reaches the store.
    const std::optional<QByteArray> jpeg = accounts::avatarJPEGData(file);
    if (!jpeg)
        return;
    runChecked([data = *jpeg](MacAuthSessionStore &store) { return store.uploadAvatar(data); }, {});
}

void MacAccountSettingsViewModel::removeAvatar()
{
    if (isBusy() || !hasAvatar())
        return;
    runChecked([](MacAuthSessionStore &store) { return store.deleteAvatar(); }, {});
}

void MacAccountSettingsViewModel::submitPhone()
{
    if (!canSubmitPhone())
        return;
    // A failed attempt keeps everything typed for another try. On success the new number itself
    // stays in its field.
    const auto clearProofs = [this](bool succeeded) {
        if (!succeeded)
            return;
        setPhoneCode({});
        setPhoneCurrentPassword({});
        setCurrentPhoneCode({});
    };
    // Tests the same flag that picks the code's purpose, so a code requested for binding goes to
    // bindPhone and one for changing to changePhone.
    if (account_.hasPhone) {
        runChecked(
            [phone = newPhone_, code = phoneCode_, password = unlessEmpty(phoneCurrentPassword_),
             currentCode = unlessEmpty(currentPhoneCode_)](MacAuthSessionStore &store) {
                return store.changePhone(phone, code, password, currentCode);
            },
            clearProofs);
    } else {
        runChecked([phone = newPhone_, code = phoneCode_](MacAuthSessionStore &store) { return store.bindPhone(phone, code); },
                   clearProofs);
    }
}

void MacAccountSettingsViewModel::submitPassword()
{
    if (!canSubmitPassword())
        return;
    // The rule checked above ensures that at least one of the two proofs is present: the password
    // when one is set, otherwise the code.
    runChecked([current = unlessEmpty(currentPassword_), code = unlessEmpty(passwordCode_),
                password = newPassword_](MacAuthSessionStore &store) { return store.changePassword(current, code, password); },
               {});
}

void MacAccountSettingsViewModel::signOut()
{
    run([](MacAuthSessionStore &store) { return store.signOut(); });
}

void MacAccountSettingsViewModel::requestDeletion()
{
    // Tested again here because the call can arrive whatever state the button is in.
    if (canDelete())
        setConfirmsDeletion(true);
}

void MacAccountSettingsViewModel::confirmDeletion()
{
    // Lowers the flag before the operation starts, so the confirmation closes whatever the
    // outcome.
    setConfirmsDeletion(false);
    runChecked([](MacAuthSessionStore &store) { return store.deleteAccount(); }, {});
}

void MacAccountSettingsViewModel::storeStateChanged()
{
    // The order matters: the buttons are chosen from the new summary, and refresh then sets the
    // enabled state of any just created.
    account_ = account_rules::summarize(session());
    refreshCodeButtons();
    refresh();
}

void MacAccountSettingsViewModel::refresh()
{
    if (currentPhoneCodeButton_)
        currentPhoneCodeButton_->setHostEnabled(!isBusy());
    if (passwordCodeButton_)
        passwordCodeButton_->setHostEnabled(!isBusy());
    // This number is typed, so it must also be valid before a code can be requested; the other two
    // buttons use the stored phone.
    newPhoneCodeButton_->setHostEnabled(!isBusy() && account_rules::isValidPhone(newPhone_));
    emit rulesChanged();
}

void MacAccountSettingsViewModel::refreshCodeButtons()
{
    // Both proof-by-code rows exist only for a phone without a password.
    const bool shown = account_.hasPhone && !account_.passwordSet;
    // Both buttons are made and dropped together, so one pointer tells for the pair. Returning
    // early keeps the existing buttons and their state when the session changes but the rows do
    // not.
    if (shown == (currentPhoneCodeButton_ != nullptr))
        return;
    // Deletion waits for the event loop, so a button still in use further up the call stack, or by
    // a view until the signal below, is not destroyed under it.
    for (auto *button : {currentPhoneCodeButton_, passwordCodeButton_}) {
        if (button)
            button->deleteLater();
    }
    // Cleared at once so that nothing reads a pointer to a button awaiting deletion.
    currentPhoneCodeButton_ = nullptr;
    passwordCodeButton_ = nullptr;
    if (shown) {
        const auto storedPhone = [this] { return account_.storedPhone.value_or(QString()); };
        currentPhoneCodeButton_ = makeCodeButton(
            QStringLiteral("获取当前号码验证码"), storedPhone, [] { return VerificationPurpose::changePhoneCurrent; },
            [this](const QString &code) { setCurrentPhoneCode(code); });
        passwordCodeButton_ = makeCodeButton(
            QStringLiteral("获取验证码"), storedPhone, [] { return VerificationPurpose::changePassword; },
            [this](const QString &code) { setPasswordCode(code); });
    }
    // Sent last, so views that respond to it read the final pointers.
    emit codeButtonsChanged();
}

} // namespace quorvel::ui
