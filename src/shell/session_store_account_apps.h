#pragma once

#include "shell/managed_apps_account_sync.h"

namespace quorvel::accounts {
class MacAuthSessionStore;
}

namespace quorvel::shell {

// The account's copy of the configured applications, kept through the session store, which
// shows every failure in its message line.
class SessionStoreAccountApps final : public AccountAppsStore {
public:
    // `store` must outlive this object.
    explicit SessionStoreAccountApps(accounts::MacAuthSessionStore &store) : store_(store) {}
    QCoro::Task<AccountAppsRead> read() override;
    QCoro::Task<> write(std::vector<accounts::ManagedApp> apps) override;

private:
    accounts::MacAuthSessionStore &store_;
};

} // namespace quorvel::shell
