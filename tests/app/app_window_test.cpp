// The main window's source and the sign-in gate over a model on pairing doubles, with the real
// session store on the local account service and the real keyring.
#include "accounts/auth_session_store.h"
#include "shell/app_model.h"
#include "app/app_window_source.h"
#include "shell/session_store_account_apps.h"
#include "app/sign_in_gate.h"
#include "platform/linux/secret_keychain.h"
#include "support/event_loop.h"
#include "support/local_account_service.h"
#include "ui/shell/dashboard_view_model.h"

#include "desktop/pairing/pairing_fixture.h"
#include "desktop/window_capture_service.h"
#include "support/capture_doubles.h"
#include "support/fake_application_entries.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>

namespace quorvel::testing {
namespace {

using accounts::ManagedApp;
using nlohmann::json;
using shell::AppModel;

// Reads go to this path and uploads to the item below it, which lets the tests count and script
// the two separately.
const std::string commonInfoPath = "/api/v1/users/me/common-info";
const std::string uploadPath = commonInfoPath + "/mac.shortcuts.v1";

struct QuietPrompts final : shell::PermissionPrompts {
    void presentApplicationForAuthorization() override {}
    void presentRestartGuidance(const shell::RestartGuidance &) override {}
};

// Builds the whole chain anew for each test: session store, account list, model and window source.
// Only the account service is shared by the suite, so its accounts outlive a test; fresh phone
// numbers and a cleared request log keep the tests apart. The gate is left null, and a test
// creates it at the moment it wants sign-in work to begin.
class AppWindowTest : public PairingServiceTest {
protected:
    static void SetUpTestSuite() { accountService = std::make_unique<LocalAccountService>(); }
    static void TearDownTestSuite() { accountService.reset(); }

    void SetUp() override
    {
        PairingServiceTest::SetUp();
        ASSERT_TRUE(home.isValid());
        accounts::ServerAuthConfiguration configuration;
        configuration.baseURL = accountService->baseURL();
        // The keyring is the real one, so a random service name keeps the entries of one test from
        // being found by another.
        configuration.keychainService =
            QStringLiteral("com.quorvel.test.app-window.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        store = std::make_unique<accounts::MacAuthSessionStore>(
            keychain, settings, runtime::Clock::system(), configuration,
            std::make_unique<accounts::UnavailableAppleAuthorizationProvider>());
        accountApps = std::make_unique<shell::SessionStoreAccountApps>(*store);
        model = std::make_unique<AppModel>(AppModel::Dependencies{
            *service, captureService, settings, home.filePath("Stickers"), {home.filePath("applications")},
            ".desktop", entries, permissions, [] {}, prompts, *accountApps, runtime::Clock::system()});
        // The panels are replaced by counters, so a test can see that one was asked for without
        // opening it.
        source = std::make_unique<app::AppWindowSource>(
            *model, *store, entries, workspace,
            app::AppWindowSource::Panels{[this] { ++applicationPanels; }, [this] { ++stickerPanels; }});
        ASSERT_TRUE(runTask(store->restore()));
        // Drops whatever the restore sent, so a test counts only its own requests.
        accountService->clearReceivedRequests();
    }
    void TearDown() override
    {
        if (store->isAuthenticated())
            runTask(store->signOut());
        // Taken down in reverse order of construction: the gate and the source were given the
        // model and the store, the model was given the account list, and that was given the store.
        // Destroying the store earlier would leave the others with dangling references.
        gate.reset();
        source.reset();
        model.reset();
        accountApps.reset();
        store.reset();
        // Lets events still queued by these objects run before the base fixture takes down its
        // own.
        drainEvents();
        PairingServiceTest::TearDown();
    }

    static QString newPhone()
    {
        // Eight digits padded with zeros follow the prefix, so 42 gives 13900000042. The upper
        // bound is exclusive, so a ninth digit cannot occur.
        return QStringLiteral("139%1").arg(QRandomGenerator::global()->bounded(100000000), 8, 10, QLatin1Char('0'));
    }
    void signIn(const QString &phone)
    {
        // The local service hands the code back in the receipt, so no message has to be read. A
        // failed ASSERT here leaves only this helper and the calling test runs on, which is why
        // the session is worth checking again where it matters.
        const auto receipt = runTask(store->requestCode(phone, accounts::VerificationPurpose::login));
        ASSERT_TRUE(receipt && *receipt && (*receipt)->developmentCode) << store->message().toStdString();
        ASSERT_TRUE(runTask(store->loginWithSMS(phone, *(*receipt)->developmentCode)));
        ASSERT_TRUE(store->isAuthenticated()) << store->message().toStdString();
    }
    // The phone of a signed-out account whose list holds one application, "Editor".
    QString accountHoldingEditor()
    {
        const QString phone = newPhone();
        signIn(phone);
        runTask(store->saveManagedApplications({app("Editor")}));
        runTask(store->signOut());
        // The sign-in and the save above were requests too; without this they would be counted as
        // the test's own.
        accountService->clearReceivedRequests();
        return phone;
    }
    // The lists uploaded to the account since the last clear, oldest first.
    static std::vector<json> uploads()
    {
        std::vector<json> lists;
        // The body is logged as text, so it is parsed first; the list itself sits under "value".
        for (const json &request : accountService->receivedRequests(uploadPath))
            lists.push_back(json::parse(request["body"].get<std::string>())["value"]);
        return lists;
    }
    static json listOf(const std::vector<ManagedApp> &apps)
    {
        json list = json::array();
        // Encodes each application as a list of one and takes out its only element. The production
        // encoder is used on purpose: the tests check which applications were sent and in what
        // order, not how a single one is written.
        for (const ManagedApp &app : apps)
            list.push_back(json::parse(accounts::encodeManagedApps({app}).toStdString())[0]);
        return list;
    }
    // Waits until the account requests of the sign-in work and the uploads have ended.
    void settleAccount()
    {
        // The first drain lets work that was just triggered start. Without it the condition below
        // could hold at once, before any request is under way.
        drainEvents();
        EXPECT_TRUE(runUntil([&] {
            return (!gate || !gate->isSynchronizing()) && !model->accountSync().isReading() &&
                   !model->accountSync().isUploading() && !store->isBusy();
        }));
        drainEvents();
    }
    static ManagedApp app(const QString &name)
    {
        // Every field follows from the name, so two calls with the same name give equal
        // applications. The tests for duplicates, removal and list comparison rely on this.
        return ManagedApp{name + ".desktop", name, "系统应用", "/usr/share/applications/" + name + ".desktop", "app"};
    }
    long transportStarts() const
    {
        // Tests compare this count before and after a step to see whether the step started a
        // transport again.
        return std::count_if(manager->calls().begin(), manager->calls().end(),
                             [](const std::string &call) { return call.starts_with("start "); });
    }

    static inline std::unique_ptr<LocalAccountService> accountService;
    // Members are initialised in the order of declaration: the folder must exist before the
    // settings take their path from it, and the capture doubles come before the service that is
    // built on them.
    QTemporaryDir home;
    QSettings settings{home.filePath("settings.ini"), QSettings::IniFormat};
    platform::SecretKeychain keychain{{.schemaName = "com.quorvel.test.AppWindow"}};
    ScriptedCaptureSystem captureSystem;
    ScriptedEncoderFactory encoders;
    desktop::WindowCaptureService captureService{{displays, captureSystem, encoders, permissions, clock}};
    shell::testing::FakeApplicationEntries entries;
    QuietPrompts prompts;
    std::unique_ptr<accounts::MacAuthSessionStore> store;
    std::unique_ptr<shell::SessionStoreAccountApps> accountApps;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<app::AppWindowSource> source;
    std::unique_ptr<app::SignInGate> gate;
    int applicationPanels = 0;
    int stickerPanels = 0;
};

TEST_F(AppWindowTest, SignalsFollowOnlyRealChanges)
{
    QSignalSpy section(source.get(), &ui::MainWindowSource::selectedSectionChanged);
    QSignalSpy apps(source.get(), &ui::MainWindowSource::managedAppsChanged);
    QSignalSpy session(source.get(), &ui::MainWindowSource::sessionChanged);

    source->setSelectedSection(ui::Section::stickers);
    source->setSelectedSection(ui::Section::stickers);
    EXPECT_EQ(section.count(), 1);
    EXPECT_EQ(model->selectedSection(), AppModel::Section::stickers);

    // Of these four calls only the first changes the list: the second adds a duplicate, the
    // replacement equals the current list, and "Viewer" was never in it.
    source->addApp(app("Editor"));
    source->addApp(app("Editor"));
    model->replaceManagedApplications({app("Editor")});
    source->removeApp(app("Viewer"));
    EXPECT_EQ(apps.count(), 1);

    signIn(newPhone());
    EXPECT_EQ(session.count(), 1);
    ASSERT_TRUE(source->signedInUser());
    EXPECT_EQ(source->signedInUser()->id, store->session()->user.id);
    // A refreshed token republishes the session of the same user: the window sees no change.
    accountService->expireAccessTokens();
    // Any account request would do here; this one meets the expired token and so makes the store
    // refresh it.
    runTask(store->readManagedApplications());
    ASSERT_TRUE(store->isAuthenticated());
    EXPECT_EQ(session.count(), 1);

    source->signOut();
    // The source's signOut() gives nothing to wait on, so the test polls the store until the
    // session is gone.
    ASSERT_TRUE(runUntil([&] { return !store->isAuthenticated(); }));
    EXPECT_EQ(session.count(), 2);
    EXPECT_FALSE(source->signedInUser());
}

TEST_F(AppWindowTest, PanelsAndPairingGoToTheirOwners)
{
    source->pickApplication();
    source->pickStickerFile();
    EXPECT_EQ(applicationPanels, 1);
    EXPECT_EQ(stickerPanels, 1);

    QSignalSpy pairing(source.get(), &ui::MainWindowSource::pairingChanged);
    source->refreshCodeAndRestart();
    drainEvents();
    EXPECT_NE(source->pairingCode(), AppModel::unsetPairingCode);
    EXPECT_EQ(source->pairingCode().toStdString(), service->pairingCode());
    // Only a lower bound, because the number of signals during a restart is not part of what is
    // promised.
    EXPECT_GE(pairing.count(), 1);
    source->setPairingStatus(QStringLiteral("已重置安全配对"));
    drainEvents();
    EXPECT_EQ(source->pairingStatus(), QStringLiteral("已重置安全配对"));
    EXPECT_TRUE(source->diagnosticReport(true).contains(source->pairingCode()));
}

// Re-pairing reports what really happened to the remembered headsets.
TEST_F(AppWindowTest, RepairRecordsAnErrorWhenThePinsCannotBeDeleted)
{
    struct Case {
        bool deleted;
        transport::TransportDiagnosticLevel level;
        QString status;
    };
    // Pins that cannot be deleted must not be reported as a finished reset: the level rises from
    // warning to error and the status asks the user to try again.
    for (const Case &c : {Case{true, transport::TransportDiagnosticLevel::warning,
                               QStringLiteral("已重置安全配对；请在 Vision Pro 也重置后使用新配对码")},
                          Case{false, transport::TransportDiagnosticLevel::error,
                               QStringLiteral("未能清除已记住的安全身份；请再次点击“重新配对”")}}) {
        SCOPED_TRACE(c.deleted);
        trustedPeersDeletable = c.deleted;
        ui::DashboardViewModel dashboard(*source);
        dashboard.rePair();
        drainEvents();
        ASSERT_FALSE(source->pairingDiagnostics().empty());
        // Only the newest entry is compared, since other steps may have added entries before it.
        EXPECT_EQ(source->pairingDiagnostics().back().level, c.level);
        EXPECT_EQ(source->pairingStatus(), c.status);
    }
}

TEST_F(AppWindowTest, NoSignInWorkWithoutASession)
{
    gate = std::make_unique<app::SignInGate>(*model, *store);
    model->addApp(app("Editor"));
    settleAccount();
    // The placeholder shows that no code was made. The local list alone must lead to neither an
    // upload nor a read of the account.
    EXPECT_EQ(service->pairingCode(), "------");
    EXPECT_TRUE(uploads().empty());
    EXPECT_TRUE(accountService->receivedRequests(commonInfoPath).empty());
}

TEST_F(AppWindowTest, SignInUploadsTheLocalListAndSignOutKeepsPairing)
{
    gate = std::make_unique<app::SignInGate>(*model, *store);
    model->addApp(app("Editor"));
    const QString phone = newPhone();
    signIn(phone);
    settleAccount();
    // The first sign-in made the code; the new account holds no list, so it gets the local one.
    const std::string code = service->pairingCode();
    EXPECT_NE(code, "------");
    EXPECT_EQ(uploads(), std::vector<json>{listOf({app("Editor")})});
    // Taken after the first sign-in has settled, so the comparison further down shows that a
    // second sign-in leaves the running transport alone.
    const long starts = transportStarts();

    runTask(store->signOut());
    // Added only locally. The next sign-in discards it, because the account's list, which holds
    // just "Editor", takes the place of the local "Editor" and "Viewer".
    model->addApp(app("Viewer"));
    settleAccount();
    EXPECT_EQ(service->pairingCode(), code);
    EXPECT_EQ(uploads().size(), 1u) << "a change while signed out is not uploaded";

    // The account's list replaces the local one, and that change is all that is uploaded.
    accountService->clearReceivedRequests();
    signIn(phone);
    settleAccount();
    EXPECT_EQ(model->managedApps(), std::vector<ManagedApp>{app("Editor")});
    EXPECT_EQ(uploads(), std::vector<json>{listOf({app("Editor")})});
    EXPECT_EQ(service->pairingCode(), code);
    EXPECT_EQ(transportStarts(), starts);

    // Every later change is uploaded while the session lasts.
    model->addApp(app("Player"));
    settleAccount();
    EXPECT_EQ(uploads().back(), listOf({app("Editor"), app("Player")}));
}

TEST_F(AppWindowTest, AnAccountListEqualToTheLocalOneStartsNoUpload)
{
    const QString phone = accountHoldingEditor();
    model->addApp(app("Editor"));
    // Created after the helper has signed in and out, so the gate takes part only in the sign-in
    // below.
    gate = std::make_unique<app::SignInGate>(*model, *store);
    signIn(phone);
    settleAccount();
    // The single request is the read made at sign-in. As the list it returns equals the local one,
    // the model does not change and nothing is sent back.
    EXPECT_EQ(accountService->receivedRequests(commonInfoPath).size(), 1u);
    EXPECT_TRUE(uploads().empty());
}

TEST_F(AppWindowTest, AFailedReadKeepsTheAccountsListUntilAChangeReadsItAgain)
{
    const QString phone = accountHoldingEditor();
    model->addApp(app("Viewer"));
    gate = std::make_unique<app::SignInGate>(*model, *store);
    // Only the next read fails; later ones get the account's real list.
    accountService->scriptNextReply({.path = commonInfoPath, .method = "GET", .status = 500, .body = "{}"});
    signIn(phone);
    settleAccount();
    EXPECT_EQ(model->managedApps(), std::vector<ManagedApp>{app("Viewer")});
    // Uploading "Viewer" now would overwrite "Editor" on an account whose list could not be read.
    EXPECT_TRUE(uploads().empty());
    EXPECT_FALSE(store->message().isEmpty());

    // The change reads the account again; its list and the local changes are both kept.
    model->addApp(app("Player"));
    settleAccount();
    // The account's entries come first, followed by the local ones in their own order: "Editor",
    // then "Viewer" and "Player".
    const std::vector<ManagedApp> both{app("Editor"), app("Viewer"), app("Player")};
    EXPECT_EQ(model->managedApps(), both);
    ASSERT_FALSE(uploads().empty());
    EXPECT_EQ(uploads().back(), listOf(both));
}

TEST_F(AppWindowTest, AnUndecodableAccountItemIsReplacedByTheLocalList)
{
    const QString phone = newPhone();
    signIn(phone);
    // Sent past the store, which would only write well-formed applications. The service accepts
    // the entry, but with nothing except an id it cannot be decoded as an application. The request
    // needs the access token, so it has to be made before signing out.
    const auto reply = accountService->request("PUT", uploadPath, json{{"value", json::array({json{{"id", "x"}}})}},
                                               store->session()->accessToken.toStdString());
    ASSERT_EQ(reply.status / 100, 2) << reply.body;
    runTask(store->signOut());
    accountService->clearReceivedRequests();

    model->addApp(app("Viewer"));
    gate = std::make_unique<app::SignInGate>(*model, *store);
    signIn(phone);
    settleAccount();
    // Unlike after a failed read, the local list is uploaded here: the account did answer, but its
    // item cannot be used.
    EXPECT_EQ(uploads(), std::vector<json>{listOf({app("Viewer")})});
    EXPECT_TRUE(runUntil([&] {
        const auto &timeline = model->pairingService().diagnosticEvents();
        return std::any_of(timeline.begin(), timeline.end(), [](const auto &event) {
            return QString::fromStdString(event.message).contains(QStringLiteral("无法识别"));
        });
    })) << "the timeline says the account's item was replaced";
}

// The account's copy of the configured applications as the synchronisation reads it.
TEST_F(AppWindowTest, SessionStoreAccountAppsTellsFoundAbsentAndFailed)
{
    signIn(newPhone());
    using Outcome = shell::AccountAppsRead::Outcome;
    auto absent = runTask(accountApps->read());
    ASSERT_TRUE(absent);
    // A new account has never stored a list, which is not the same as having stored an empty one.
    EXPECT_EQ(absent->outcome, Outcome::absent);

    runTask(accountApps->write({app("Editor"), app("Viewer")}));
    auto found = runTask(accountApps->read());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->outcome, Outcome::found);
    EXPECT_EQ(found->apps, (std::vector<ManagedApp>{app("Editor"), app("Viewer")}));

    // Writing an empty list does not remove the item, so the read gives found with no
    // applications. The difference matters at sign-in: an absent list is filled from the local
    // one, while a found list replaces it.
    runTask(accountApps->write({}));
    auto empty = runTask(accountApps->read());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->outcome, Outcome::found);
    EXPECT_TRUE(empty->apps.empty());

    accountService->scriptNextReply({.path = commonInfoPath, .method = "GET", .status = 503, .body = "{}"});
    auto failed = runTask(accountApps->read());
    // A failed request still ends the read with a result. The failure shows in the outcome and in
    // the store's message, so callers must check the outcome before using the applications.
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->outcome, Outcome::failed);
    EXPECT_FALSE(store->message().isEmpty());
}

} // namespace
} // namespace quorvel::testing
