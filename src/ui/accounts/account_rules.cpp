/*
 * Decides which account inputs are acceptable, which forms may be submitted, and which texts the
 * account page shows. The functions keep no state: each answer follows from the arguments alone.
 * Small checks on a phone, code, password or name are combined into the form rules, and those take
 * the summary built from the session to choose which proof of identity a change needs.
 */
#include "ui/accounts/account_rules.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace quorvel::ui::account_rules {
namespace {

constexpr int minimumCodeLength = 4;
constexpr int minimumNewPasswordLength = 10;
constexpr int maximumDisplayNameLength = 120;
const QString mainlandCountryPrefix = QStringLiteral("+86");
const QString deletionWord = QStringLiteral("DELETE");

// The first user-perceived character of `text`, which must not be empty.
QString firstCharacter(const QString &text)
{
    // The finder gives -1 when it finds no boundary; the fallback below then returns the whole
    // text.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const qsizetype end = finder.toNextBoundary();
    return text.left(end > 0 ? end : text.size());
}

} // namespace

int characterCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    // Each positive position closes one character, and -1 past the end stops the loop. An "e"
    // followed by a combining accent counts 1, empty text 0.
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

bool isValidPhone(const QString &phone)
{
    // Anchored as a whole: a plain "$" would also accept a trailing line break.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("1[3-9][0-9]{9}")));
    // 13000000000 passes, 12000000000 fails at the second digit, and a number with "+86" in front
    // fails, so stored phones must lose the prefix before they are tested here.
    return pattern.match(phone).hasMatch();
}

bool isAcceptedCode(const QString &code) { return characterCount(code) >= minimumCodeLength; }

bool isAcceptedNewPassword(const QString &password)
{
    return characterCount(password) >= minimumNewPasswordLength;
}

QString strippedDisplayName(const QString &displayName) { return displayName.trimmed(); }

bool isAcceptedDisplayName(const QString &displayName)
{
    // Blankness is judged on the stripped name but length on the typed one: 119 letters and two
    // trailing spaces make 121 and are refused.
    return !strippedDisplayName(displayName).isEmpty() && characterCount(displayName) <= maximumDisplayNameLength;
}

QString shownPhone(const QString &storedPhone)
{
    // Only this one prefix is cut: "+8613000000000" becomes "13000000000", while a number with
    // another country code is returned whole.
    return storedPhone.startsWith(mainlandCountryPrefix) ? storedPhone.mid(mainlandCountryPrefix.size()) : storedPhone;
}

QString avatarInitial(const std::optional<QString> &name)
{
    const QString trimmed = name ? name->trimmed() : QString();
    if (trimmed.isEmpty())
        return QStringLiteral("T");
    // The whole grapheme is cut off before upper-casing, so a combining accent stays with its
    // letter.
    return firstCharacter(trimmed).toUpper();
}

bool isLoadableAvatarAddress(const QUrl &address)
{
    const QString scheme = address.scheme().toLower();
    // A relative address has an empty scheme and a file address has "file", so both are refused.
    return address.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !address.host().isEmpty();
}

AccountSummary summarize(const std::optional<accounts::AuthSession> &session)
{
    AccountSummary summary;
    if (session) {
        const accounts::AuthUser &user = session->user;
        summary.hasSession = true;
        summary.hasPhone = user.phone.has_value();
        // An unknown state counts as no password, which makes the form rules below ask for a code
        // instead.
        summary.passwordSet = user.passwordSet.value_or(false);
        summary.appleLinked = user.appleLinked;
        summary.storedPhone = user.phone;
        // Must run before avatarName is chosen, which falls back on the shown phone.
        if (user.phone)
            summary.shownPhone = shownPhone(*user.phone);
        summary.email = user.email;
        summary.userId = user.id;
        // Display name first, then shown phone, then email. It stays absent when all three are,
        // and avatarInitial then gives its default letter.
        summary.avatarName = user.displayName ? user.displayName : summary.shownPhone ? summary.shownPhone : user.email;
    }
    const std::optional<QString> displayName = session ? session->user.displayName : std::nullopt;
    // Follows the same order as avatarName but ends in a fixed text, so there is a headline even
    // without a session.
    summary.headline = displayName.value_or(summary.shownPhone.value_or(summary.email.value_or(QStringLiteral("Tessaro 用户"))));
    summary.subtitle = summary.shownPhone.value_or(summary.email.value_or(QStringLiteral("Apple 账号")));
    return summary;
}

QString toRaw(LoginMode mode)
{
    switch (mode) {
    case LoginMode::sms:
        return QStringLiteral("验证码登录");
    case LoginMode::password:
        return QStringLiteral("密码登录");
    }
    return {};
}

bool canSubmitLogin(LoginMode mode, const QString &phone, const QString &code, const QString &password)
{
    if (!isValidPhone(phone))
        return false;
    // Sign-in takes any non-empty password; the ten-character minimum applies only to new ones.
    return mode == LoginMode::password ? !password.isEmpty() : isAcceptedCode(code);
}

bool canSubmitPasswordReset(const QString &code, const QString &newPassword)
{
    return isAcceptedCode(code) && isAcceptedNewPassword(newPassword);
}

bool canSubmitPhone(const AccountSummary &account, const PhoneChangeInput &input)
{
    if (!isValidPhone(input.newPhone) || !isAcceptedCode(input.phoneCode))
        return false;
    // With no phone on the account there is no old number to protect, so the new number and its
    // code are enough.
    if (!account.hasPhone)
        return true;
    // When a password is set it is the only extra proof looked at; a typed code for the current
    // number does not replace it.
    if (account.passwordSet)
        return !input.phoneCurrentPassword.isEmpty();
    return isAcceptedCode(input.currentPhoneCode);
}

bool canSubmitPassword(const AccountSummary &account, const PasswordChangeInput &input)
{
    if (!isAcceptedNewPassword(input.newPassword))
        return false;
    // The current password is only tested for being present; whether it is right cannot be told
    // here.
    if (account.passwordSet)
        return !input.currentPassword.isEmpty();
    return isAcceptedCode(input.passwordCode);
}

bool isDeletionConfirmed(const QString &typed) { return typed == deletionWord; }

} // namespace quorvel::ui::account_rules
