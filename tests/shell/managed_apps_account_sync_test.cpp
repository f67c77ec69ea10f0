#include "shell/managed_apps_account_sync.h"

#include "runtime/task.h"
#include "runtime/virtual_clock.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <deque>

namespace quorvel::app {
namespace {

using namespace std::chrono_literals;
using accounts::ManagedApp;
using Apps = std::vector<ManagedApp>;
using Outcome = AccountAppsRead::Outcome;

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

    QCoro::Task<AccountAppsRead> read() override
    {
        AccountAppsRead answer = reads.front();
        reads.pop_front();
        co_await runtime::sleep(clock_, 1s);
        co_return answer;
    }
    QCoro::Task<> write(Apps list) override
    {
        ++inFlight;
        maxInFlight = std::max(maxInFlight, inFlight);
        written.push_back(std::move(list));
        co_await runtime::sleep(clock_, 1s);
        --inFlight;
    }

    std::deque<AccountAppsRead> reads;
    std::vector<Apps> written;
    int inFlight = 0;
    int maxInFlight = 0;

private:
    runtime::Clock &clock_;
};

class AccountSyncTest : public ::testing::Test {
protected:
    AccountSyncTest()
        : store(clock),
          sync(store, [this] { return local; }, [this](Apps list) { replaced.push_back(list); local = std::move(list); })
    {
    }
    void TearDown() override { settle(); }

    void signIn(AccountAppsRead read)
    {
        store.reads.push_back(std::move(read));
        runtime::spawn([this](runtime::CancellationToken) -> QCoro::Task<> { co_await sync.signedIn(); });
        testing::drainEvents();
    }
    void settle()
    {
        for (int i = 0; i < 10; ++i) {
            testing::drainEvents();
            clock.advance(1s);
        }
        testing::drainEvents();
    }

    runtime::VirtualClock clock;
    ScriptedAccountApps store;
    Apps local = apps({"/local/a"});
    std::vector<Apps> replaced;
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
    EXPECT_EQ(store.written, (std::vector<Apps>{apps({"/account/x"})}));
}

TEST_F(AccountSyncTest, OnlyAReadThatFoundNoItemUploadsTheLocalList)
{
    signIn({Outcome::absent, {}});
    settle();
    EXPECT_TRUE(replaced.empty());
    EXPECT_EQ(store.written, (std::vector<Apps>{apps({"/local/a"})}));
}

TEST_F(AccountSyncTest, AFailedReadChangesNothingInTheAccountUntilASuccessfulReadAtTheNextSignIn)
{
    signIn({Outcome::failed, {}});
    settle();
    sync.localAppsChanged(apps({"/local/b"}));
    settle();
    EXPECT_TRUE(store.written.empty());
    EXPECT_TRUE(replaced.empty());

    signIn({Outcome::absent, {}});
    settle();
    EXPECT_EQ(store.written, (std::vector<Apps>{apps({"/local/a"})}));
}

TEST_F(AccountSyncTest, UploadsRunOneAtATimeAndTheNewestListIsWrittenLast)
{
    signIn({Outcome::absent, {}});
    clock.advance(1s);
    testing::drainEvents();
    ASSERT_EQ(store.inFlight, 1);

    sync.localAppsChanged(apps({"/1"}));
    sync.localAppsChanged(apps({"/1", "/2"}));
    sync.localAppsChanged(apps({"/1", "/2", "/3"}));
    settle();
    EXPECT_EQ(store.maxInFlight, 1);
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
    signIn({Outcome::found, apps({"/second-account"})});
    settle();
    EXPECT_EQ(replaced, (std::vector<Apps>{apps({"/second-account"})}));
}

} // namespace
} // namespace quorvel::app
