/*
 * Checks how the local application list and the one in the account are brought into step after
 * sign-in. The first read decides: a found list replaces the local one, an absent or undecodable
 * item is written from it, and a failed read blocks uploads until a later read succeeds. A
 * scripted store answers each request after one virtual second, so tests can act while a request
 * is open. The sync reads and replaces the fixture's local list through callbacks, and nothing
 * moves unless a test advances the clock and drains the event loop.
 */
#include "shell/managed_apps_account_sync.h"

#include "runtime/task.h"
#include "support/event_loop.h"
#include "support/virtual_clock.h"

#include <gtest/gtest.h>

#include <deque>

namespace quorvel::shell {
namespace {

using namespace std::chrono_literals;
using accounts::ManagedApp;
using Apps = std::vector<ManagedApp>;
using Outcome = AccountAppsRead::Outcome;

// The path doubles as id and name, so a whole list can be written and compared by its paths alone.
Apps apps(std::initializer_list<const char *> paths)
{
    Apps list;
    for (const char *path : paths)
        list.push_back({path, path, "手动添加", path, "app.fill"});
    return list;
}

// An account item whose reads answer as scripted and whose requests take virtual time.
class ScriptedAccountApps final : public AccountAppsStore {
public:
    explicit ScriptedAccountApps(runtime::Clock &clock) : clock_(clock) {}

    // Reads beyond the script fail, as an unreachable service's would.
    QCoro::Task<AccountAppsRead> read() override
    {
        // Counted and taken from the script before the wait, so overlapping reads get their
        // answers in the order they started.
        ++readCount;
        AccountAppsRead answer{Outcome::failed, {}};
        if (!reads.empty()) {
            answer = reads.front();
            reads.pop_front();
        }
        co_await runtime::sleep(clock_, 1s);
        co_return answer;
    }
    QCoro::Task<> write(Apps list) override
    {
        ++inFlight;
        maxInFlight = std::max(maxInFlight, inFlight);
        // Recorded when the write begins, not when it is answered; a list therefore shows up here
        // while its upload is still in flight.
        written.push_back(std::move(list));
        co_await runtime::sleep(clock_, 1s);
        --inFlight;
    }

    std::deque<AccountAppsRead> reads;
    int readCount = 0;
    std::vector<Apps> written;
    int inFlight = 0;
    int maxInFlight = 0;

private:
    runtime::Clock &clock_;
};

class AccountSyncTest : public ::testing::Test {
protected:
    // The replace callback stores the list as the model would, but does not report it back through
    // localAppsChanged.
    AccountSyncTest()
        : store(clock),
          sync(store, [this] { return local; }, [this](Apps list) { replaced.push_back(list); local = std::move(list); },
               clock, [this](const QString &note) { notes.push_back(note); })
    {
    }
    void TearDown() override { settle(); }

    // Returns once the read has begun and taken its scripted answer, which arrives only after
    // another virtual second. Answers pushed after this call are for later reads.
    void signIn(AccountAppsRead read)
    {
        store.reads.push_back(std::move(read));
        runtime::spawn([this](runtime::CancellationToken) -> QCoro::Task<> { co_await sync.signedIn(); });
        testing::drainEvents();
    }
    // Lets the requests in flight answer; a retry of a failed read, 5 s on, is not reached.
    void settle()
    {
        // Each round can finish one request and let it start the next, so three cover a read, the
        // upload it leads to and one more upload queued behind that.
        for (int i = 0; i < 3; ++i) {
            testing::drainEvents();
            clock.advance(1s);
        }
        testing::drainEvents();
    }
    void wait(runtime::Clock::Duration duration)
    {
        // The clock moves by the duration plus the three seconds of settling.
        clock.advance(duration);
        settle();
    }
    // The local list changes, as the model reports it.
    void change(Apps list)
    {
        // Set before the report, because the sync may fetch the local list through its callback
        // while handling the change.
        local = list;
        sync.localAppsChanged(std::move(list));
    }

    runtime::VirtualClock clock;
    ScriptedAccountApps store;
    Apps local = apps({"/local/a"});
    std::vector<Apps> replaced;
    std::vector<QString> notes;
    // Declared last, so the store, the clock and the lists its callbacks use are built before it
    // and destroyed after it.
    ManagedAppsAccountSync sync;
};

TEST_F(AccountSyncTest, AListFoundInTheAccountReplacesTheLocalOneAndIsNotOverwritten)
{
    signIn({Outcome::found, apps({"/account/x", "/account/y"})});
    settle();
    EXPECT_EQ(replaced, (std::vector<Apps>{apps({"/account/x", "/account/y"})}));
    EXPECT_TRUE(store.written.empty());

    // Later local changes go up.
    sync.localAppsChanged(apps({"/account/x"}));
    settle();
    // Exactly one upload: replacing the local list caused none. What goes up is the list passed
    // in, as local still holds both account paths.
    EXPECT_EQ(store.written, (std::vector<Apps>{apps({"/account/x"})}));
}

TEST_F(AccountSyncTest, OnlyAReadThatFoundNoItemUploadsTheLocalList)
{
    signIn({Outcome::absent, {}});
    settle();
    EXPECT_TRUE(replaced.empty());
    EXPECT_EQ(store.written, (std::vector<Apps>{apps({"/local/a"})}));
}

TEST_F(AccountSyncTest, AFailedReadWritesNothingWhileTheAccountStaysUnreadable)
{
    signIn({Outcome::failed, {}});
    settle();
    change(apps({"/local/b"}));
    settle();
    // The script is empty by now, so the reads made by the change and by the timer fail as well.
    wait(ManagedAppsAccountSync::longestRetryDelay);
    EXPECT_TRUE(store.written.empty()) << "the account's list is never overwritten without a read";
    EXPECT_TRUE(replaced.empty());
    EXPECT_GE(store.readCount, 3) << "a change and the timer both read again";
}

TEST_F(AccountSyncTest, AfterAFailedReadTheNextChangeReadsAgainAndReachesTheAccount)
{
    signIn({Outcome::failed, {}});
    settle();
    store.reads.push_back({Outcome::absent, {}});
    change(apps({"/local/a", "/local/b"}));
    settle();
    EXPECT_EQ(store.written, (std::vector<Apps>{apps({"/local/a", "/local/b"})}));

    // In step from then on.
    change(apps({"/local/b"}));
    settle();
    EXPECT_EQ(store.written.back(), apps({"/local/b"}));
}

TEST_F(AccountSyncTest, AListFoundAfterAFailedReadKeepsTheLocalChangesBesideIt)
{
    signIn({Outcome::failed, {}});
    settle();
    // The account's entries come first in their own order, /local/a is in both lists and kept
    // once, and /local/b is appended.
    store.reads.push_back({Outcome::found, apps({"/account/x", "/local/a"})});
    change(apps({"/local/a", "/local/b"}));
    settle();
    const Apps merged = apps({"/account/x", "/local/a", "/local/b"});
    EXPECT_EQ(local, merged);
    EXPECT_EQ(replaced, (std::vector<Apps>{merged}));
}

TEST_F(AccountSyncTest, WithoutChangesTheReadIsRetriedOnABackOffAndAFoundListThenReplacesTheLocalOne)
{
    signIn({Outcome::failed, {}});
    store.reads.push_back({Outcome::failed, {}});
    store.reads.push_back({Outcome::found, apps({"/account/x"})});
    settle();
    ASSERT_EQ(store.readCount, 1);

    wait(ManagedAppsAccountSync::firstRetryDelay);
    EXPECT_EQ(store.readCount, 2);
    // The second retry waits twice as long as the first.
    clock.advance(ManagedAppsAccountSync::firstRetryDelay - 1s);
    testing::drainEvents();
    // With a first delay of 5 s, the second read fails at 9 s on the clock. It is now 15 s: an
    // unchanged delay would have fired at 14 s, the doubled one is due at 19 s, and the next
    // advance reaches 20 s.
    EXPECT_EQ(store.readCount, 2);
    clock.advance(ManagedAppsAccountSync::firstRetryDelay);
    settle();
    EXPECT_EQ(store.readCount, 3);
    EXPECT_EQ(replaced, (std::vector<Apps>{apps({"/account/x"})}));
    EXPECT_TRUE(store.written.empty());
}

TEST_F(AccountSyncTest, AnUndecodableItemIsReplacedByTheLocalListAndTheTimelineSaysSo)
{
    signIn({Outcome::undecodable, {}});
    settle();
    // Handled like an absent item, except that a note is left as well.
    EXPECT_EQ(store.written, (std::vector<Apps>{apps({"/local/a"})}));
    EXPECT_TRUE(replaced.empty());
    EXPECT_EQ(notes.size(), 1u);
}

TEST_F(AccountSyncTest, SigningOutStopsTheRetries)
{
    signIn({Outcome::failed, {}});
    settle();
    sync.signedOut();
    // Even the longest delay brings no read, and the change that follows neither reads nor
    // uploads.
    wait(ManagedAppsAccountSync::longestRetryDelay);
    change(apps({"/offline"}));
    settle();
    EXPECT_EQ(store.readCount, 1);
    EXPECT_TRUE(store.written.empty());
}

TEST_F(AccountSyncTest, UploadsRunOneAtATimeAndTheNewestListIsWrittenLast)
{
    signIn({Outcome::absent, {}});
    // Just enough for the read to answer and the first upload to start, leaving that upload open
    // while the three changes arrive.
    clock.advance(1s);
    testing::drainEvents();
    ASSERT_EQ(store.inFlight, 1);

    sync.localAppsChanged(apps({"/1"}));
    sync.localAppsChanged(apps({"/1", "/2"}));
    sync.localAppsChanged(apps({"/1", "/2", "/3"}));
    settle();
    EXPECT_EQ(store.maxInFlight, 1);
    // Two uploads for four lists: /1 and /1, /2 were superseded while the first upload was still
    // open.
    EXPECT_EQ(store.written, (std::vector<Apps>{apps({"/local/a"}), apps({"/1", "/2", "/3"})}));
    EXPECT_FALSE(sync.isUploading());
}

TEST_F(AccountSyncTest, SignedOutChangesAreNotUploadedAndAStaleReadIsIgnored)
{
    signIn({Outcome::absent, {}});
    settle();
    sync.signedOut();
    sync.localAppsChanged(apps({"/offline"}));
    settle();
    EXPECT_EQ(store.written.size(), 1u);

    // A sign-in superseded by another before its read answers: only the second one counts.
    signIn({Outcome::found, apps({"/first-account"})});
    // The first read is still open here, and both answers come due at the same virtual time, so
    // the sync has to tell by sign-in which one to drop.
    signIn({Outcome::found, apps({"/second-account"})});
    settle();
    EXPECT_EQ(replaced, (std::vector<Apps>{apps({"/second-account"})}));
}

} // namespace
} // namespace quorvel::shell
