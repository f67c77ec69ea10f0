#pragma once

#include "accounts/models.h"

#include <QString>

#include <optional>

namespace quorvel::platform {
class Keychain;
struct KeychainQuery;
} // namespace quorvel::platform

namespace quorvel::accounts {

// The one keychain item that keeps the signed-in session across launches: a generic password
// under (service, account) whose data is the session's JSON.
class KeychainSessionStore {
public:
    static constexpr const char *standardService = "com.quorvel.desktop.authentication";
    static constexpr const char *standardAccount = "current-session";

    KeychainSessionStore(platform::Keychain &keychain, QString service, QString account);

    const QString &service() const { return service_; }
    const QString &account() const { return account_; }

    // The saved session; nothing when there is none. An item that does not decode is deleted
    // and reads as none. A refused read throws AuthError::sessionUnreadable and leaves the item.
    std::optional<AuthSession> load() const;
    // Replaces the saved session (update, else add). Throws AuthError::persistenceFailed.
    void save(const AuthSession &session) const;
    // Deletes the item; a missing item counts as done. Throws AuthError::persistenceFailed.
    void remove() const;

private:
    platform::KeychainQuery baseQuery() const;

    platform::Keychain *keychain_;
    QString service_;
    QString account_;
};

} // namespace quorvel::accounts
