/*
 * Adapts the account rules to QML: an undefined or null name becomes nullopt for the initial, and
 * addresses pass through unchanged.
 */
#include "ui/accounts/account_text.h"

#include "ui/accounts/account_rules.h"

namespace quorvel::ui {

QString AccountText::avatarInitial(const QVariant &name)
{
    const bool absent = !name.isValid() || name.isNull();
    return account_rules::avatarInitial(absent ? std::nullopt : std::optional<QString>(name.toString()));
}

bool AccountText::isLoadableAvatarAddress(const QUrl &address)
{
    return account_rules::isLoadableAvatarAddress(address);
}

} // namespace quorvel::ui
