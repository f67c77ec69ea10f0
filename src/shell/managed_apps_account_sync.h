#pragma once

#include "accounts/managed_app.h"
#include "runtime/clock.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <optional>
#include <vector>

namespace quorvel::shell {

// The outcome of reading the configured applications kept in the account.
struct AccountAppsRead {
    // undecodable: the item exists but holds no list this desktop can read.
    enum class Outcome { found, absent, undecodable, failed };
    Outcome outcome = Outcome::failed;
    // The account's list when found (it may be empty).
    std::vector<accounts::ManagedApp> apps;
};

// The account's key/value item that holds the configured applications. Failures are shown to
// the user by the implementation (the session store's message line).
class AccountAppsStore {
public:
    virtual ~AccountAppsStore() = default;
    virtual QCoro::Task<AccountAppsRead> read() = 0;
    virtual QCoro::Task<> write(std::vector<accounts::ManagedApp> apps) = 0;
};

// Keeps the account's copy of the configured applications in step with the local list.
// After a sign-in the account is read first: a list found there replaces the local one; a read
// that found no item, or an item that holds no readable list, lets the local list replace the
// account's copy. Until a read has succeeded nothing is written, so a failed read never costs the
// account its list. A failed read is retried on the next local change and on a back-off timer;
// when local changes were made while the account could not be read, a list then found keeps the
// local entries it lacks, so neither side loses an application. Uploads run one at a time; changes made
// meanwhile coalesce, and the newest list is the last one written. Main thread only.
class ManagedAppsAccountSync final : public QObject {
    Q_OBJECT

public:
    // `store` must outlive this object. `localApps` gives the current local list; `replaceLocal`
    // replaces it with the account's (and reports the change back through localAppsChanged()).
    // `clock` times the retries of a failed read; `note` tells the diagnostic timeline that an
    // unreadable account item was replaced.
    static constexpr runtime::Clock::Duration firstRetryDelay = std::chrono::seconds(5);
    static constexpr runtime::Clock::Duration longestRetryDelay = std::chrono::minutes(5);

    ManagedAppsAccountSync(AccountAppsStore &store, std::function<std::vector<accounts::ManagedApp>()> localApps,
                           std::function<void(std::vector<accounts::ManagedApp>)> replaceLocal,
                           runtime::Clock &clock, std::function<void(QString)> note, QObject *parent = nullptr);
    ~ManagedAppsAccountSync() override;

    // Runs the sign-in synchronisation for a new session; an earlier run still waiting for its
    // read is superseded and its result ignored.
    QCoro::Task<> signedIn();
    // Stops uploading until the next sign-in.
    void signedOut();
    // The local list changed to `apps`: upload it when the account is in step.
    void localAppsChanged(std::vector<accounts::ManagedApp> apps);

    bool isUploading() const { return uploading_; }
    // A read of the account's list is in flight.
    bool isReading() const { return reading_; }

private:
    QCoro::Task<> readAccount(quint64 session);
    void retryAfterFailedRead();
    void readAgainNow();
    void cancelRetry();
    void upload(std::vector<accounts::ManagedApp> apps);
    QCoro::Task<> drainUploads();

    AccountAppsStore &store_;
    std::function<std::vector<accounts::ManagedApp>()> localApps_;
    std::function<void(std::vector<accounts::ManagedApp>)> replaceLocal_;
    runtime::Clock &clock_;
    std::function<void(QString)> note_;

    // Changes with every sign-in and sign-out, so a stale read is recognised.
    quint64 session_ = 0;
    bool inStep_ = false;
    bool reading_ = false;
    bool readFailed_ = false;
    // The local list changed since the session's first read failed.
    bool changedWhileUnread_ = false;
    runtime::Clock::Duration retryDelay_ = firstRetryDelay;
    runtime::Clock::TimerId retryTimer_ = 0;
    bool uploading_ = false;
    std::optional<std::vector<accounts::ManagedApp>> pendingUpload_;
};

} // namespace quorvel::shell
