#pragma once

#include "accounts/models.h"

#include <QString>

#include <optional>

namespace quorvel::ui {

// Who the sidebar's footer shows as signed in. Present texts count even when empty.
struct AccountFooter {
    QString name;
    QString subtitle;
    // The name the avatar takes its fallback letter from; none when nothing names the user.
    std::optional<QString> avatarName;

    bool operator==(const AccountFooter &) const = default;
    static AccountFooter forUser(const std::optional<accounts::AuthUser> &user);
};

// The phone without a leading "+86"; other phones whole.
QString displayPhone(const QString &phone);

} // namespace quorvel::ui
