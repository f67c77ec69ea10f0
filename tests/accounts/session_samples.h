#pragma once

#include "accounts/models.h"

namespace quorvel::accounts::testing {

// A phone session whose dates carry fractions, without an Apple identifier.
inline AuthSession sampleSession(const QString &token)
{
    AuthUser user{"u1", std::nullopt, std::nullopt, false, QStringLiteral("13800138000"), true, false, std::nullopt,
                  std::nullopt, "2024-05-01T08:00:00Z"};
    return AuthSession{user, AuthenticationProvider::phone, token, "refresh", Timestamp{789012345.678901}, std::nullopt,
                       Timestamp{789000000.25}};
}

} // namespace quorvel::accounts::testing
