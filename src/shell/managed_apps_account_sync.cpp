/*
 * Reconciles the account's stored application list with the local one through a few flags.
 * signedIn() opens a session and awaits readAccount(), whose outcome either sets inStep_, which
 * lets local changes be uploaded, or arms a retry timer. localAppsChanged() then uploads, starts
 * another read or does nothing, depending on those flags. upload() parks the newest list in
 * pendingUpload_, and a single drainUploads() coroutine writes it out. The object may be destroyed
 * or the session may change while a coroutine is suspended, so state is checked again after each
 * wait.
 */
#include "shell/managed_apps_account_sync.h"

#include "runtime/task.h"

#include <algorithm>

namespace quorvel::shell {
namespace {

// The account's list followed by the local entries it lacks, by path.
std::vector<accounts::ManagedApp> withLocalAdditions(std::vector<accounts::ManagedApp> account,
                                                     const std::vector<accounts::ManagedApp> &local)
{
    // Only the account's original entries are compared, so local entries that share a path with
    // each other all survive: account {A} with local {A, B, B} gives {A, B, B}.
    const std::size_t accountCount = account.size();
    for (const accounts::ManagedApp &app : local) {
        // Taken afresh on each pass because push_back may reallocate and invalidate iterators.
        const auto end = account.begin() + static_cast<std::ptrdiff_t>(accountCount);
        if (std::none_of(account.begin(), end, [&](const accounts::ManagedApp &kept) { return kept.path == app.path; }))
            account.push_back(app);
    }
    return account;
}

} // namespace

ManagedAppsAccountSync::ManagedAppsAccountSync(AccountAppsStore &store,
                                               std::function<std::vector<accounts::ManagedApp>()> localApps,
                                               std::function<void(std::vector<accounts::ManagedApp>)> replaceLocal,
                                               runtime::Clock &clock, std::function<void(QString)> note,
                                               QObject *parent)
    : QObject(parent), store_(store), localApps_(std::move(localApps)), replaceLocal_(std::move(replaceLocal)),
      clock_(clock), note_(std::move(note))
{
}

ManagedAppsAccountSync::~ManagedAppsAccountSync()
{
    cancelRetry();
}

QCoro::Task<> ManagedAppsAccountSync::signedIn()
{
    const quint64 session = ++session_;
    inStep_ = false;
    readFailed_ = false;
    changedWhileUnread_ = false;
    retryDelay_ = firstRetryDelay;
    cancelRetry();
    // A list queued under the previous session must not reach the new account. uploading_ is left
    // alone, since a drain still waiting for its write goes on to pick up whatever this session
    // queues.
    pendingUpload_.reset();
    co_await readAccount(session);
}

QCoro::Task<> ManagedAppsAccountSync::readAccount(quint64 session)
{
    reading_ = true;
    QPointer<ManagedAppsAccountSync> self(this);
    AccountAppsRead read = co_await store_.read();
    // A stale read returns without clearing reading_, because by then the flag belongs to the
    // newer session. self is tested first, as session_ is a member.
    if (!self || session != session_)
        co_return;
    reading_ = false;
    switch (read.outcome) {
    case AccountAppsRead::Outcome::found:
        // Must precede replaceLocal_(): the change it reports back is uploaded only when inStep_
        // is already set.
        inStep_ = true;
        // Changes made while the account could not be read are kept beside the account's list.
        if (changedWhileUnread_)
            read.apps = withLocalAdditions(std::move(read.apps), localApps_());
        // A change that this causes comes back through localAppsChanged() and is uploaded.
        replaceLocal_(std::move(read.apps));
        break;
    case AccountAppsRead::Outcome::undecodable:
        // Nothing readable is lost by replacing it.
        inStep_ = true;
        note_(QStringLiteral("账户中的桌面应用列表无法识别，已由本机的列表替换"));
        upload(localApps_());
        break;
    case AccountAppsRead::Outcome::absent:
        inStep_ = true;
        upload(localApps_());
        break;
    case AccountAppsRead::Outcome::failed:
        // Lets localAppsChanged() start a read of its own instead of waiting for the timer.
        readFailed_ = true;
        retryAfterFailedRead();
        break;
    }
}

void ManagedAppsAccountSync::retryAfterFailedRead()
{
    const runtime::Clock::Duration delay = retryDelay_;
    // Successive failures wait 5, 10, 20, 40, 80, 160 and then 300 seconds, where the cap replaces
    // 320.
    retryDelay_ = std::min(retryDelay_ * 2, longestRetryDelay);
    retryTimer_ = clock_.schedule(delay, [self = QPointer<ManagedAppsAccountSync>(this)] {
        if (!self)
            return;
        // The timer has fired, so its id is dropped before cancelRetry() could unschedule it.
        self->retryTimer_ = 0;
        self->readAgainNow();
    });
}

void ManagedAppsAccountSync::readAgainNow()
{
    cancelRetry();
    if (reading_ || inStep_)
        return;
    runtime::spawnWeak(this, [session = session_](QPointer<ManagedAppsAccountSync> self,
                                                  runtime::CancellationToken) -> QCoro::Task<> {
        co_await self->readAccount(session);
    });
}

void ManagedAppsAccountSync::cancelRetry()
{
    if (retryTimer_ != 0)
        clock_.unschedule(retryTimer_);
    retryTimer_ = 0;
}

void ManagedAppsAccountSync::signedOut()
{
    ++session_;
    inStep_ = false;
    // The read that the new session number made stale will not clear this itself.
    reading_ = false;
    readFailed_ = false;
    cancelRetry();
    pendingUpload_.reset();
}

void ManagedAppsAccountSync::localAppsChanged(std::vector<accounts::ManagedApp> apps)
{
    if (inStep_) {
        upload(std::move(apps));
        return;
    }
    // Signed out, or no read has failed yet: the first read's answer decides.
    if (!readFailed_)
        return;
    // Set even when a read is already in flight, so that its answer is merged with the local list
    // too.
    changedWhileUnread_ = true;
    readAgainNow();
}

void ManagedAppsAccountSync::upload(std::vector<accounts::ManagedApp> apps)
{
    // Replaces a list still waiting: if B and then C arrive while A is being written, the writes
    // are A and C.
    pendingUpload_ = std::move(apps);
    if (uploading_)
        return;
    // Set before the task is spawned, so another call cannot start a second drain.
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
        // Emptied before the write is awaited, so a list parked during the write is seen by the
        // next pass of the loop.
        pendingUpload_.reset();
        co_await store_.write(std::move(apps));
    }
    if (self)
        uploading_ = false;
}

} // namespace quorvel::shell
