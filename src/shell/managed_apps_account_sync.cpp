#include "shell/managed_apps_account_sync.h"

#include "runtime/task.h"

namespace quorvel::app {

ManagedAppsAccountSync::ManagedAppsAccountSync(AccountAppsStore &store,
                                               std::function<std::vector<accounts::ManagedApp>()> localApps,
                                               std::function<void(std::vector<accounts::ManagedApp>)> replaceLocal,
                                               QObject *parent)
    : QObject(parent), store_(store), localApps_(std::move(localApps)), replaceLocal_(std::move(replaceLocal))
{
}

QCoro::Task<> ManagedAppsAccountSync::signedIn()
{
    const quint64 session = ++session_;
    inStep_ = false;
    pendingUpload_.reset();
    QPointer<ManagedAppsAccountSync> self(this);
    AccountAppsRead read = co_await store_.read();
    if (!self || session != session_)
        co_return;
    switch (read.outcome) {
    case AccountAppsRead::Outcome::found:
        inStep_ = true;
        // A change that this causes comes back through localAppsChanged() and is uploaded.
        replaceLocal_(std::move(read.apps));
        break;
    case AccountAppsRead::Outcome::absent:
        inStep_ = true;
        upload(localApps_());
        break;
    case AccountAppsRead::Outcome::failed:
        break;
    }
}

void ManagedAppsAccountSync::signedOut()
{
    ++session_;
    inStep_ = false;
    pendingUpload_.reset();
}

void ManagedAppsAccountSync::localAppsChanged(std::vector<accounts::ManagedApp> apps)
{
    if (inStep_)
        upload(std::move(apps));
}

void ManagedAppsAccountSync::upload(std::vector<accounts::ManagedApp> apps)
{
    pendingUpload_ = std::move(apps);
    if (uploading_)
        return;
    uploading_ = true;
    runtime::spawnWeak(this, [](QPointer<ManagedAppsAccountSync> self, runtime::CancellationToken) -> QCoro::Task<> {
        co_await self->drainUploads();
    });
}

QCoro::Task<> ManagedAppsAccountSync::drainUploads()
{
    QPointer<ManagedAppsAccountSync> self(this);
    while (self && pendingUpload_) {
        std::vector<accounts::ManagedApp> apps = std::move(*pendingUpload_);
        pendingUpload_.reset();
        co_await store_.write(std::move(apps));
    }
    if (self)
        uploading_ = false;
}

} // namespace quorvel::app
