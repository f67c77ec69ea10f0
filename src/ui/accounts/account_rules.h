#pragma once

#include "accounts/models.h"

#include <QString>
#include <QUrl>

#include <optional>

// The input, enabling and derived-text rules of the account screens, kept apart from the views
// so they can be checked without a display. Lengths count user-perceived characters.
namespace quorvel::ui::account_rules {

// Number of extended grapheme clusters: an emoji built of several code points counts once.
int characterCount(const QString &text);

// A mainland mobile number as typed: 1, then 3 to 9, then nine more digits, nothing else.
bool isValidPhone(const QString &phone);
// SMS codes are accepted from 4 characters on.
bool isAcceptedCode(const QString &code);
// New passwords need at least 10 characters.
bool isAcceptedNewPassword(const QString &password);

// The display name as it is sent: white space and line breaks stripped at both ends.
QString strippedDisplayName(const QString &displayName);
// Saving needs a name that is not blank once stripped, and at most 120 characters as typed.
bool isAcceptedDisplayName(const QString &displayName);

// A stored phone as it is shown: without a leading "+86". Requests keep the stored form.
QString shownPhone(const QString &storedPhone);

// The letter of the avatar's fallback disc: the first character of the trimmed name,
// upper-cased, or "T" when there is no name or it is blank.
QString avatarInitial(const std::optional<QString> &name);
// Only http and https addresses with a host are ever fetched for an avatar.
bool isLoadableAvatarAddress(const QUrl &address);

// What the account page derives from the signed-in session; without one every value is absent
// and every flag false.
struct AccountSummary {
    bool hasSession = false;
    bool hasPhone = false;
    bool passwordSet = false;
    bool appleLinked = false;
    std::optional<QString> storedPhone;
    std::optional<QString> shownPhone;
    std::optional<QString> email;
    std::optional<QString> userId;
    std::optional<QString> avatarName;
    QString headline;
    QString subtitle;

    bool operator==(const AccountSummary &) const = default;
};

AccountSummary summarize(const std::optional<accounts::AuthSession> &session);

// The sign-in form: a valid phone and, by mode, a code of 4 or more characters or any password.
enum class LoginMode { sms, password };
QString toRaw(LoginMode mode);
bool canSubmitLogin(LoginMode mode, const QString &phone, const QString &code, const QString &password);

// The reset sheet: the code and the new password decide; the phone is left to the service.
bool canSubmitPasswordReset(const QString &code, const QString &newPassword);

struct PhoneChangeInput {
    QString newPhone;
    QString phoneCode;
    QString phoneCurrentPassword;
    QString currentPhoneCode;
};
// Binding needs the new number and its code; a change also needs the current password when one
// is set, else a code sent to the current number.
bool canSubmitPhone(const AccountSummary &account, const PhoneChangeInput &input);

struct PasswordChangeInput {
    QString currentPassword;
    QString newPassword;
    QString passwordCode;
};
// A new password of 10 or more, proved by the current password when one is set, else a code.
bool canSubmitPassword(const AccountSummary &account, const PasswordChangeInput &input);

// Deletion is offered only once the word is typed exactly, case and spaces included.
bool isDeletionConfirmed(const QString &typed);

} // namespace quorvel::ui::account_rules
