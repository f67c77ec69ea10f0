/*
 * Exposes the account page to QML as properties to bind and operations to call. Typed texts are
 * members with setters, session values are read from a stored summary, and the permission flags
 * are computed on each read. Since those flags are not stored, rulesChanged is what makes views
 * ask again, so any new input to a rule must lead to refresh. The code buttons are separate
 * objects that views reach by pointer, and two of them can be null.
 */
#pragma once

#include "ui/accounts/account_rules.h"
#include "ui/accounts/account_view_model.h"

#include <QUrl>

namespace quorvel::ui {

// The account page: the texts being typed, what the page derives from the signed-in user, the
// enabling rules of every button, and the store operations behind them.
class MacAccountSettingsViewModel : public AccountViewModel {
    Q_OBJECT
    QML_NAMED_ELEMENT(AccountSettingsViewModel)
    // Typed by the user.
    Q_PROPERTY(QString displayName READ displayName WRITE setDisplayName NOTIFY inputChanged)
    Q_PROPERTY(QString currentPassword READ currentPassword WRITE setCurrentPassword NOTIFY inputChanged)
    Q_PROPERTY(QString newPassword READ newPassword WRITE setNewPassword NOTIFY inputChanged)
    Q_PROPERTY(QString passwordCode READ passwordCode WRITE setPasswordCode NOTIFY inputChanged)
    Q_PROPERTY(QString newPhone READ newPhone WRITE setNewPhone NOTIFY inputChanged)
    Q_PROPERTY(QString phoneCode READ phoneCode WRITE setPhoneCode NOTIFY inputChanged)
    Q_PROPERTY(QString phoneCurrentPassword READ phoneCurrentPassword WRITE setPhoneCurrentPassword NOTIFY inputChanged)
    Q_PROPERTY(QString currentPhoneCode READ currentPhoneCode WRITE setCurrentPhoneCode NOTIFY inputChanged)
    Q_PROPERTY(QString deleteText READ deleteText WRITE setDeleteText NOTIFY inputChanged)
    Q_PROPERTY(bool confirmsDeletion READ confirmsDeletion WRITE setConfirmsDeletion NOTIFY confirmsDeletionChanged)
    // Derived from the session.
    Q_PROPERTY(bool hasSession READ hasSession NOTIFY sessionChanged)
    Q_PROPERTY(bool hasPhone READ hasPhone NOTIFY sessionChanged)
    Q_PROPERTY(bool passwordSet READ passwordSet NOTIFY sessionChanged)
    Q_PROPERTY(bool appleLinked READ appleLinked NOTIFY sessionChanged)
    Q_PROPERTY(bool hasAvatar READ hasAvatar NOTIFY sessionChanged)
    Q_PROPERTY(QUrl avatarUrl READ avatarUrl NOTIFY sessionChanged)
    Q_PROPERTY(QString avatarName READ avatarName NOTIFY sessionChanged)
    Q_PROPERTY(QString headline READ headline NOTIFY sessionChanged)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY sessionChanged)
    Q_PROPERTY(QString shownPhone READ shownPhone NOTIFY sessionChanged)
    Q_PROPERTY(QString email READ email NOTIFY sessionChanged)
    Q_PROPERTY(bool hasEmail READ hasEmail NOTIFY sessionChanged)
    Q_PROPERTY(QString userId READ userId NOTIFY sessionChanged)
    // What may be pressed.
    Q_PROPERTY(bool canSaveProfile READ canSaveProfile NOTIFY rulesChanged)
    Q_PROPERTY(bool canSubmitPhone READ canSubmitPhone NOTIFY rulesChanged)
    Q_PROPERTY(bool canSubmitPassword READ canSubmitPassword NOTIFY rulesChanged)
    Q_PROPERTY(bool canDelete READ canDelete NOTIFY rulesChanged)
    Q_PROPERTY(quorvel::accounts::VerificationCodeButtonController *currentPhoneCodeButton READ currentPhoneCodeButton
                   NOTIFY codeButtonsChanged)
    Q_PROPERTY(quorvel::accounts::VerificationCodeButtonController *newPhoneCodeButton READ newPhoneCodeButton CONSTANT)
    Q_PROPERTY(quorvel::accounts::VerificationCodeButtonController *passwordCodeButton READ passwordCodeButton
                   NOTIFY codeButtonsChanged)

public:
    // Leaves the object ready to bind: the summary is filled and the button for the new number
    // exists, even when nobody is signed in.
    explicit MacAccountSettingsViewModel(QObject *parent = nullptr);

    const QString &displayName() const { return displayName_; }
    // Passes its member by reference to setInput, as the other plain text setters do, so the
    // announcement and the rule update live in one place.
    void setDisplayName(const QString &text) { setInput(displayName_, text); }
    const QString &currentPassword() const { return currentPassword_; }
    void setCurrentPassword(const QString &text) { setInput(currentPassword_, text); }
    const QString &newPassword() const { return newPassword_; }
    void setNewPassword(const QString &text) { setInput(newPassword_, text); }
    const QString &passwordCode() const { return passwordCode_; }
    // Also called by passwordCodeButton_ through its callback, so the code can arrive without
    // being typed.
    void setPasswordCode(const QString &text) { setInput(passwordCode_, text); }
    const QString &newPhone() const { return newPhone_; }
    // Keeps only what the phone sanitiser returns, on every change.
    void setNewPhone(const QString &text);
    const QString &phoneCode() const { return phoneCode_; }
    // Serves three callers: the view, the callback of the new number's button, and submitPhone,
    // which empties it on success.
    void setPhoneCode(const QString &text) { setInput(phoneCode_, text); }
    const QString &phoneCurrentPassword() const { return phoneCurrentPassword_; }
    void setPhoneCurrentPassword(const QString &text) { setInput(phoneCurrentPassword_, text); }
    const QString &currentPhoneCode() const { return currentPhoneCode_; }
    // The code proving the current number; phoneCode proves the new one. They come from different
    // buttons and must not be mixed.
    void setCurrentPhoneCode(const QString &text) { setInput(currentPhoneCode_, text); }
    const QString &deleteText() const { return deleteText_; }
    void setDeleteText(const QString &text) { setInput(deleteText_, text); }
    bool confirmsDeletion() const { return confirmsDeletion_; }
    // No rule reads this flag, so unlike the text setters it does not run refresh.
    void setConfirmsDeletion(bool shown);

    // The reference stays valid as long as the model, but its contents are replaced when the
    // store's state changes.
    const account_rules::AccountSummary &account() const { return account_; }
    bool hasSession() const { return account_.hasSession; }
    bool hasPhone() const { return account_.hasPhone; }
    // False also when the session does not say whether a password is set.
    bool passwordSet() const { return account_.passwordSet; }
    bool appleLinked() const { return account_.appleLinked; }
    // Read from the session itself, because the summary carries nothing about the picture.
    bool hasAvatar() const;
    QUrl avatarUrl() const;
    // QML gets a plain string here, with empty standing for absent, as in the other optional texts
    // below.
    QString avatarName() const { return account_.avatarName.value_or(QString()); }
    const QString &headline() const { return account_.headline; }
    const QString &subtitle() const { return account_.subtitle; }
    QString shownPhone() const { return account_.shownPhone.value_or(QString()); }
    QString email() const { return account_.email.value_or(QString()); }
    // Lets a view tell a missing email from an empty one, which email() alone cannot.
    bool hasEmail() const { return account_.email.has_value(); }
    QString userId() const { return account_.userId.value_or(QString()); }

    // False while an operation runs, as are the next two, so a second submission cannot start from
    // these buttons.
    bool canSaveProfile() const;
    bool canSubmitPhone() const;
    bool canSubmitPassword() const;
    bool canDelete() const { return account_rules::isDeletionConfirmed(deleteText_); }
    // Present only while their rows are shown; a new, idle one each time a row appears.
    accounts::VerificationCodeButtonController *currentPhoneCodeButton() const { return currentPhoneCodeButton_; }
    // Made once in the constructor and never replaced, which is what allows the property to be
    // CONSTANT.
    accounts::VerificationCodeButtonController *newPhoneCodeButton() const { return newPhoneCodeButton_; }
    // Null unless the account has a phone and no password, so views must test it before use.
    accounts::VerificationCodeButtonController *passwordCodeButton() const { return passwordCodeButton_; }

    // Each time the page comes into view: the stored display name, or empty.
    Q_INVOKABLE void appeared();
    // Does nothing when canSaveProfile is false, even if called directly.
    Q_INVOKABLE void saveProfile();
    // Prepares the chosen picture and uploads it; a file that gives no picture does nothing.
    Q_INVOKABLE void chooseAvatar(const QUrl &file);
    // Ignored while busy or when the user has no picture.
    Q_INVOKABLE void removeAvatar();
    // Binds the phone, or changes it with the proof given; the proofs are emptied on success.
    Q_INVOKABLE void submitPhone();
    // Both proofs are passed on, a blank one as absent.
    Q_INVOKABLE void submitPassword();
    Q_INVOKABLE void signOut();
    // Only opens the confirmation; `confirmDeletion` deletes.
    Q_INVOKABLE void requestDeletion();
    // Closes the confirmation, then asks the store to delete the account.
    Q_INVOKABLE void confirmDeletion();

signals:
    // Shared by all nine typed texts, so a change to one makes views read the others again too.
    void inputChanged();
    // Sent on every refresh, even when no answer has changed.
    void rulesChanged();
    void confirmsDeletionChanged();
    // One signal is enough for both optional buttons because they appear and vanish together.
    void codeButtonsChanged();

protected:
    // The only place where the summary is replaced; the constructor calls it as well.
    void storeStateChanged() override;

private:
    // `field` must be one of the text members below. The new phone has its own setter because its
    // text is cleaned first.
    void setInput(QString &field, const QString &text);
    // Pushes the enabled state into the code buttons, which do not listen to rulesChanged, and
    // then sends that signal.
    void refresh();
    // Needs an up-to-date account_, and must be followed by refresh so that new buttons get their
    // enabled state.
    void refreshCodeButtons();

    QString displayName_;
    QString currentPassword_;
    QString newPassword_;
    QString passwordCode_;
    // Holds the number after cleaning, not the raw typed text; the code button and the submit rule
    // both read this value.
    QString newPhone_;
    QString phoneCode_;
    // Separate from currentPassword_, so emptying the phone form after a success leaves the
    // password form as it was.
    QString phoneCurrentPassword_;
    QString currentPhoneCode_;
    QString deleteText_;
    bool confirmsDeletion_ = false;

    // A snapshot of the session, not a live view; between store changes it keeps its last values.
    account_rules::AccountSummary account_;
    // Null or set together with passwordCodeButton_. refreshCodeButtons tests only this one, so
    // the pair must never be split.
    accounts::VerificationCodeButtonController *currentPhoneCodeButton_ = nullptr;
    // Assigned in the constructor's initialiser list and relied on as non-null from then on.
    accounts::VerificationCodeButtonController *newPhoneCodeButton_ = nullptr;
    accounts::VerificationCodeButtonController *passwordCodeButton_ = nullptr;
};

} // namespace quorvel::ui
