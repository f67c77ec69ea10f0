/*
 * Chooses the footer's texts by falling back through a user's display name, phone without +86, and
 * email to fixed labels.
 */
#include "ui/shell/account_footer.h"

namespace quorvel::ui {

QString displayPhone(const QString &phone)
{
    static const QString prefix = QStringLiteral("+86");
    return phone.startsWith(prefix) ? phone.mid(prefix.size()) : phone;
}

AccountFooter AccountFooter::forUser(const std::optional<accounts::AuthUser> &user)
{
    static const QString anonymousName = QStringLiteral("Tessaro 用户");
    static const QString appleAccount = QStringLiteral("Apple 账号");
    if (!user)
        return {anonymousName, appleAccount, std::nullopt};

    const std::optional<QString> phone = user->phone ? std::optional(displayPhone(*user->phone)) : std::nullopt;
    // With only an email, the name, subtitle and avatar name are all that email; with a display
    // name and a phone, the phone becomes the subtitle.
    const std::optional<QString> named = user->displayName ? user->displayName : phone ? phone : user->email;

    const QString subtitle = phone ? *phone : user->email ? *user->email : appleAccount;
    return {named.value_or(anonymousName), subtitle, named};
}

} // namespace quorvel::ui
