/*
 * Adapts the session store's calls to the AccountAppsStore interface, mapping each load outcome to
 * its namesake and passing a list along only when one was found.
 */
#include "shell/session_store_account_apps.h"

#include "accounts/auth_session_store.h"

namespace quorvel::shell {

QCoro::Task<AccountAppsRead> SessionStoreAccountApps::read()
{
    using Outcome = accounts::ManagedAppsLoad::Outcome;
    accounts::ManagedAppsLoad load = co_await store_.readManagedApplications();
    switch (load.outcome) {
    case Outcome::found:
        co_return AccountAppsRead{AccountAppsRead::Outcome::found, std::move(load.apps)};
    case Outcome::absent:
        co_return AccountAppsRead{AccountAppsRead::Outcome::absent, {}};
    case Outcome::undecodable:
        co_return AccountAppsRead{AccountAppsRead::Outcome::undecodable, {}};
    case Outcome::failed:
        break;
    }
    // Also catches a value outside the listed ones, which then counts as a failed read and so
    // causes no upload.
    co_return AccountAppsRead{AccountAppsRead::Outcome::failed, {}};
}

QCoro::Task<> SessionStoreAccountApps::write(std::vector<accounts::ManagedApp> apps)
{
    co_await store_.saveManagedApplications(std::move(apps));
}

} // namespace quorvel::shell
