/*
 * Runs MacAuthSessionStore against a local account service and checks what a view would see: the
 * busy flag, the message and the session. Apple's side is played by a scripted provider, and
 * time-outs run on a virtual clock, so sixty seconds pass without waiting. The fixture's helpers
 * build on each other: makeStore() creates the store, startApple() begins an attempt, and settle()
 * or advance() brings it to its end. Stores made within one test share the fixture's keychain,
 * which is how a second store stands for the next launch.
 */
#include "accounts/auth_session_store.h"
#include "accounts/client_fixture.h"
#include "support/event_loop.h"
#include "support/scripted_apple_provider.h"
#include "support/virtual_clock.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace quorvel::accounts::testing {
namespace {

using namespace std::chrono_literals;
using quorvel::testing::LocalAccountService;
using quorvel::testing::runTask;
using quorvel::testing::runUntil;
using json = nlohmann::json;

const QString waitingText = QStringLiteral("正在等待 Apple 账号授权…");
const QString timedOutText = QStringLiteral("Apple 授权等待超时，请确认系统登录窗口未被遮挡后重试。");
const QString invalidCredentialText = QStringLiteral("无法读取 Apple 登录凭据，请重试。");

struct Standard {
    static LocalAccountService::Options options() { return {}; }
};

// Counts how often it is brought forward, so a test can check that one sign-in raises it once.
class Window final : public PresentationAnchor {
public:
    void bringToFront() override { ++raised; }
    int raised = 0;
};

class SessionStore : public ServiceSuite<Standard> {
protected:
    // Takes any provider and any server settings. It leaves `apple` alone, so tests that use this
    // overload directly must not read that pointer.
    std::unique_ptr<MacAuthSessionStore> makeStore(std::unique_ptr<AppleAuthorizationProvider> provider,
                                                   ServerAuthConfiguration settingsOf)
    {
        return std::make_unique<MacAuthSessionStore>(keychain, *settings, clock, std::move(settingsOf),
                                                     std::move(provider));
    }
    // The default answer is silence, which leaves an Apple attempt open until a test delivers a
    // result or the time runs out.
    std::unique_ptr<MacAuthSessionStore> makeStore(ScriptedAppleProvider::Answer answer = ScriptedAppleProvider::silent())
    {
        auto provider = std::make_unique<ScriptedAppleProvider>(std::move(answer));
        // The store takes over the provider in the last line. The raw pointer kept here is valid
        // for as long as that store lives.
        apple = provider.get();
        return makeStore(std::move(provider), configuration());
    }

    // Asks for a code and returns the one the service discloses for development. The purpose must
    // match the later use: a login code for signing in, a change code for the password.
    QString codeFor(MacAuthSessionStore &store, const QString &phone, VerificationPurpose purpose)
    {
        const auto receipt = runTask(store.requestCode(phone, purpose));
        if (!receipt || !*receipt || !(*receipt)->developmentCode) {
            // ASSERT macros need a function that returns void, so the failure is recorded by hand
            // and an empty code is returned.
            ADD_FAILURE() << "no development code: " << store.message().toStdString();
            return {};
        }
        return *(*receipt)->developmentCode;
    }
    void signIn(MacAuthSessionStore &store, const QString &phone)
    {
        const QString code = codeFor(store, phone, VerificationPurpose::login);
        // This shows that the task ended, not that the sign-in worked; a refused login ends as
        // well. The session check below tells the two apart.
        ASSERT_TRUE(runTask(store.loginWithSMS(phone, code)));
        ASSERT_TRUE(store.session()) << store.message().toStdString();
    }
    // The flag and the waiting text are checked before any event has run, so they must be set
    // within the call itself. Draining the events afterwards lets the provider receive the request
    // and a scripted answer come back.
    void startApple(MacAuthSessionStore &store)
    {
        store.startAppleSignIn(window);
        EXPECT_TRUE(store.isBusy());
        EXPECT_EQ(store.message(), waitingText);
        quorvel::testing::drainEvents();
    }
    // Waits until the attempt has ended, the exchange with the service included.
    void settle(MacAuthSessionStore &store)
    {
        EXPECT_TRUE(runUntil([&] { return !store.isBusy(); }));
    }
    void advance(runtime::Clock::Duration by)
    {
        clock.advance(by);
        // Whatever the new time has made due runs here, before the test's next check.
        quorvel::testing::drainEvents();
    }
    AppleIDCredential appleCredential(const AppleAuthorizationRequest &request, const std::string &subject)
    {
        AppleIDCredential credential;
        credential.user = QString::fromStdString(subject);
        credential.fullName = PersonNameComponents{.givenName = QStringLiteral("小明"), .familyName = QStringLiteral("王")};
        // The token carries the nonce from this very request, so a credential has to be built
        // after the request arrives and cannot be prepared beforehand.
        credential.identityToken = service().appleIdentityTokenWithNonceClaim(subject, request.nonce.toStdString());
        credential.authorizationCode = QByteArray("one-time-code");
        return credential;
    }

    // Time stands still unless advance() moves it.
    runtime::VirtualClock clock;
    std::shared_ptr<Window> window = std::make_shared<Window>();
    // Null until the makeStore() that takes an answer has run.
    ScriptedAppleProvider *apple = nullptr;
};

TEST_F(SessionStore, CodeNoticeCountsWholeMinutesAndShowsADevelopmentCode)
{
    struct Case {
        const char *reply;
        const char *message;
    };
    // The minutes are rounded down: 119 seconds give 1 and 59 give 0. A development code in the
    // reply takes the place of the validity text.
    const std::vector<Case> cases = {
        {R"({"expiresInSeconds":300})", "验证码已发送，有效期 5 分钟。"},
        {R"({"expiresInSeconds":119})", "验证码已发送，有效期 1 分钟。"},
        {R"({"expiresInSeconds":59})", "验证码已发送，有效期 0 分钟。"},
        {R"({"expiresInSeconds":300,"developmentCode":"482913"})", "测试环境验证码：482913"},
    };
    const auto store = makeStore();
    for (const Case &c : cases) {
        // The scripted reply serves one request. The request after the loop therefore reaches the
        // real handler again.
        service().scriptNextReply({.path = "/api/v1/auth/verification-codes", .body = c.reply});
        const auto receipt = runTask(store->requestCode(uniquePhone(), VerificationPurpose::login));
        ASSERT_TRUE(receipt && *receipt) << c.reply << ": " << store->message().toStdString();
        EXPECT_EQ(store->message(), QString::fromUtf8(c.message)) << c.reply;
        EXPECT_FALSE(store->isBusy());
    }
    // The real service's development code, as the sign-in form gets it.
    const auto receipt = runTask(store->requestCode(uniquePhone(), VerificationPurpose::login));
    ASSERT_TRUE(receipt && *receipt && (*receipt)->developmentCode);
    EXPECT_EQ(store->message(), QStringLiteral("测试环境验证码：") + *(*receipt)->developmentCode);
}

TEST_F(SessionStore, RefusedCodeRequestGivesTheServiceTextAndNoReceipt)
{
    const auto store = makeStore();
    service().scriptNextReply({.path = "/api/v1/auth/verification-codes", .status = 429,
                               .body = R"({"code":"TOO_MANY_REQUESTS","message":"请求过于频繁"})"});
    const auto receipt = runTask(store->requestCode(uniquePhone(), VerificationPurpose::login));
    // The outer value says that the task ended, the inner one whether there is a receipt. A
    // refusal is an ended task with an empty receipt.
    ASSERT_TRUE(receipt);
    EXPECT_FALSE(*receipt);
    EXPECT_EQ(store->message(), "请求过于频繁");
    EXPECT_FALSE(store->isBusy());
}

TEST_F(SessionStore, SignInPublishesTheSessionAndEmptiesTheMessage)
{
    const auto store = makeStore();
    const QString phone = uniquePhone();
    // A wrong code first, so that there is a message for the successful sign-in to empty.
    ASSERT_TRUE(runTask(store->loginWithSMS(phone, QStringLiteral("000000"))));
    EXPECT_FALSE(store->session());
    EXPECT_FALSE(store->message().isEmpty()) << "the refusal shows";
    EXPECT_FALSE(store->isBusy());

    int sessionChanges = 0;
    // Connected after the refused attempt, so the count of one below covers the successful sign-in
    // alone.
    QObject::connect(store.get(), &MacAuthSessionStore::sessionChanged, [&] { ++sessionChanges; });
    signIn(*store, phone);
    EXPECT_EQ(store->message(), "");
    EXPECT_FALSE(store->isBusy());
    EXPECT_EQ(sessionChanges, 1);
    EXPECT_EQ(store->session(), savedSession()) << "the store and the keychain agree";

    // The next launch finds it.
    const auto next = makeStore();
    // A new store counts as restoring from the start, before restore() is called, and stops when
    // restore() has ended.
    EXPECT_TRUE(next->isRestoring());
    ASSERT_TRUE(runTask(next->restore()));
    EXPECT_FALSE(next->isRestoring());
    ASSERT_TRUE(next->session());
    EXPECT_EQ(next->session()->user.id, store->session()->user.id);
}

TEST_F(SessionStore, RestoreWithoutSavedSessionLeavesTheMessageAlone)
{
    const auto store = makeStore();
    // An attempt without a window puts a text in the message at once and sends no request.
    store->startAppleSignIn(nullptr);   // any earlier text
    const QString before = store->message();
    ASSERT_TRUE(runTask(store->restore()));
    EXPECT_FALSE(store->isRestoring());
    EXPECT_FALSE(store->session());
    EXPECT_EQ(store->message(), before);
    EXPECT_FALSE(store->isBusy());
}

TEST_F(SessionStore, ProfileChangePublishesTheUpdatedUserEvenWhenNobodyWaits)
{
    const auto store = makeStore();
    signIn(*store, uniquePhone());
    {
        // The view's task may be gone; the operation still ends.
        auto abandoned = store->updateProfile(QStringLiteral("林小雨"));
    }
    // The task object is gone at the closing brace, yet the store is still busy: the operation
    // does not depend on its caller. With no task left to wait for, the test watches the busy
    // flag.
    EXPECT_TRUE(store->isBusy());
    ASSERT_TRUE(runUntil([&] { return !store->isBusy(); }));
    EXPECT_EQ(store->session()->user.displayName, QStringLiteral("林小雨"));
    EXPECT_EQ(store->message(), "个人资料已保存");
}

TEST_F(SessionStore, PasswordChangeEndsTheSession)
{
    const auto store = makeStore();
    const QString phone = uniquePhone();
    signIn(*store, phone);
    // Needs the session from the sign-in above and a code asked for with the purpose of changing
    // the password.
    const QString code = codeFor(*store, phone, VerificationPurpose::changePassword);

    const auto changed = runTask(store->changePassword(std::nullopt, code, QStringLiteral("NewPass#2024")));
    ASSERT_TRUE(changed);
    EXPECT_TRUE(*changed) << store->message().toStdString();
    EXPECT_FALSE(store->session());
    EXPECT_EQ(store->message(), "密码已修改，请重新登录。");
    EXPECT_FALSE(store->isBusy());
    // The session has to be gone from the keychain too, or the next launch would restore it.
    EXPECT_FALSE(savedSession());

    // Signing in with the new password proves that the change reached the service.
    ASSERT_TRUE(runTask(store->loginWithPassword(phone, QStringLiteral("NewPass#2024"))));
    EXPECT_TRUE(store->session());
    EXPECT_EQ(store->message(), "");
}

TEST_F(SessionStore, OperationWithoutSessionShowsTheMissingSessionText)
{
    const auto store = makeStore();
    const auto deleted = runTask(store->deleteAvatar());
    // The task ends normally and its result is false; the missing session is reported through the
    // message.
    ASSERT_TRUE(deleted);
    EXPECT_FALSE(*deleted);
    EXPECT_EQ(store->message(), "登录已失效");
    EXPECT_FALSE(store->isBusy());
}

TEST_F(SessionStore, SignOutWithoutReachableServiceStillSignsOut)
{
    // This test shuts its service down, so it uses one of its own and leaves the suite's running.
    auto ownService = std::make_unique<LocalAccountService>();
    ServerAuthConfiguration reachable = configuration();
    reachable.baseURL = ownService->baseURL();
    const auto store = makeStore(std::make_unique<UnavailableAppleAuthorizationProvider>(), reachable);
    signIn(*store, uniquePhone());
    // The service must live through the sign-in and be gone before the sign-out.
    ownService.reset();

    ASSERT_TRUE(runTask(store->signOut()));
    // Signing out locally does not wait for the service's consent: the session and its saved copy
    // go, and the message keeps the reason for the failed call.
    EXPECT_FALSE(store->session());
    EXPECT_FALSE(store->message().isEmpty()) << "why the service was not told";
    EXPECT_FALSE(store->isBusy());
    EXPECT_FALSE(savedSession());
}

TEST_F(SessionStore, ManagedApplicationsRoundTripThroughTheAccount)
{
    const auto store = makeStore();
    const std::vector<ManagedApp> apps = {
        {"org.gnome.TextEditor", "文本编辑器", "系统应用", "/usr/share/applications/org.gnome.TextEditor.desktop", "app.fill"},
        {"/opt/tool.desktop", "Tool", "手动添加", "/opt/tool.desktop", "app.fill"},
    };
    store->startAppleSignIn(nullptr);   // any earlier text
    const QString earlier = store->message();
    // Emptied just before the save, so that any request found afterwards would come from it.
    service().clearReceivedRequests();

    ASSERT_TRUE(runTask(store->saveManagedApplications(apps)));
    EXPECT_TRUE(service().receivedRequests().empty()) << "signed out: nothing is sent";
    EXPECT_EQ(store->message(), earlier);

    signIn(*store, uniquePhone());
    const auto none = runTask(store->loadManagedApplications());
    ASSERT_TRUE(none);
    // Nothing has been saved for this new account. That gives no list and no message, unlike the
    // unreadable value at the end of the test.
    EXPECT_FALSE(*none);
    EXPECT_EQ(store->message(), "");

    ASSERT_TRUE(runTask(store->saveManagedApplications(apps)));
    const auto loaded = runTask(store->loadManagedApplications());
    ASSERT_TRUE(loaded && *loaded);
    // The first star opens the task's result, the second the list in it.
    EXPECT_EQ(**loaded, apps);
    EXPECT_FALSE(store->isBusy());

    // A stored value that is no list of applications.
    const auto reply = service().request("PUT", "/api/v1/users/me/common-info/mac.shortcuts.v1",
                                         json{{"value", json::array({json{{"id", "x"}}})}},
                                         store->session()->accessToken.toStdString());
    // Dividing by 100 accepts any success status: 200, 201 and 204 all give 2. The value was
    // written straight to the service, past the store, because the store itself would write a
    // proper list.
    ASSERT_EQ(reply.status / 100, 2) << reply.body;
    const auto broken = runTask(store->loadManagedApplications());
    ASSERT_TRUE(broken);
    EXPECT_FALSE(*broken);
    EXPECT_EQ(store->message(), "未能读取数据，因为它的格式不正确。");
}

// loadManagedApplications() gives no list both for a missing item and for an unreadable one.
// readManagedApplications() names the difference, and the four outcomes are reached here one after
// another on the same store.
TEST_F(SessionStore, ReadingManagedApplicationsTellsNoItemFromAFailure)
{
    using Outcome = ManagedAppsLoad::Outcome;
    const auto store = makeStore();
    // The lambda returns a value, so it checks with EXPECT and falls back to a default result if
    // the task does not end.
    const auto read = [&] {
        const auto load = runTask(store->readManagedApplications());
        EXPECT_TRUE(load);
        return load ? *load : ManagedAppsLoad{};
    };
    EXPECT_EQ(read().outcome, Outcome::failed) << "signed out: the account cannot be read";

    signIn(*store, uniquePhone());
    EXPECT_EQ(read().outcome, Outcome::absent);
    EXPECT_EQ(store->message(), "");

    // Saving an empty list creates the item, which moves the outcome from absent to found.
    ASSERT_TRUE(runTask(store->saveManagedApplications({})));
    const ManagedAppsLoad empty = read();
    EXPECT_EQ(empty.outcome, Outcome::found) << "an empty list is a list";
    EXPECT_TRUE(empty.apps.empty());

    // An entry with nothing but an id is valid JSON but cannot be read as an application.
    const auto reply = service().request("PUT", "/api/v1/users/me/common-info/mac.shortcuts.v1",
                                         json{{"value", json::array({json{{"id", "x"}}})}},
                                         store->session()->accessToken.toStdString());
    ASSERT_EQ(reply.status / 100, 2) << reply.body;
    EXPECT_EQ(read().outcome, Outcome::undecodable) << "an item that holds no readable list is not a failed read";
    EXPECT_EQ(store->message(), "未能读取数据，因为它的格式不正确。");
}

// The nonce has two forms: Apple gets its SHA-256 digest, the service gets the raw text. The
// service can hash what it receives and compare it with the claim in Apple's token.
TEST_F(SessionStore, AppleSignInSendsTheRawNonceWhoseDigestWentToApple)
{
    service().clearReceivedRequests();
    const auto store = makeStore(ScriptedAppleProvider::succeeding(
        [this](const AppleAuthorizationRequest &request) { return appleCredential(request, "apple-user-1"); }));
    startApple(*store);
    settle(*store);

    ASSERT_FALSE(store->isBusy());
    ASSERT_TRUE(store->session()) << store->message().toStdString();
    EXPECT_EQ(store->session()->provider, AuthenticationProvider::apple);
    EXPECT_EQ(store->session()->appleUserIdentifier, QStringLiteral("apple-user-1"));
    EXPECT_EQ(store->message(), "");
    EXPECT_EQ(window->raised, 1);

    ASSERT_EQ(apple->requests().size(), 1u);
    const AppleAuthorizationRequest &request = apple->requests().front();
    EXPECT_EQ(request.requestedScopes,
              (std::vector{AppleAuthorizationScope::fullName, AppleAuthorizationScope::email}));
    // A SHA-256 digest has 32 bytes, hence 64 hex digits.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(request.nonce).hasMatch()) << request.nonce.toStdString();

    const json sent = service().receivedRequests("/api/v1/auth/login/apple");
    ASSERT_EQ(sent.size(), 1u);
    const json body = json::parse(sent[0]["body"].get<std::string>());
    const std::string rawNonce = body["nonce"];
    EXPECT_EQ(rawNonce.size(), 72u);
    // Hashing the raw nonce that reached the service must give exactly what the provider was
    // handed. This ties the two requests to the same attempt.
    EXPECT_EQ(QCryptographicHash::hash(QByteArray::fromStdString(rawNonce), QCryptographicHash::Sha256).toHex(),
              request.nonce.toLatin1());
    // The name parts from the credential are sent as one text, family name first.
    EXPECT_EQ(body["displayName"], "王小明");

    // The attempt is over: its time-out finds nothing to do.
    advance(60s);
    EXPECT_EQ(store->message(), "");
    EXPECT_TRUE(store->session());
}

TEST_F(SessionStore, AppleOutcomesWithoutASession)
{
    struct Case {
        const char *name;
        // A function and not a provider, because each store takes ownership of its own and the
        // table is constant.
        std::function<std::unique_ptr<AppleAuthorizationProvider>()> provider;
        QString message;
    };
    // A cancellation leaves the message empty, as the user knows of it. The other cases each leave
    // a text: the provider's own, the store's for an unusable credential, or the service's
    // refusal.
    const std::vector<Case> cases = {
        {"cancelled by the user", [] { return std::make_unique<ScriptedAppleProvider>(ScriptedAppleProvider::cancelling()); },
         QString()},
        {"system failure",
         [] {
             return std::make_unique<ScriptedAppleProvider>(ScriptedAppleProvider::answering(
                 AppleAuthorizationError{AppleAuthorizationError::failed, QStringLiteral("授权请求失败。")}));
         },
         QStringLiteral("授权请求失败。")},
        {"another kind of credential",
         [] { return std::make_unique<ScriptedAppleProvider>(ScriptedAppleProvider::answering(AppleAuthorization{})); },
         invalidCredentialText},
        {"a token the service refuses",
         [] {
             return std::make_unique<ScriptedAppleProvider>(ScriptedAppleProvider::succeeding(
                 [](const AppleAuthorizationRequest &) {
                     // Not a well-formed token, so the service itself turns it down and no reply
                     // has to be scripted.
                     return AppleIDCredential{"apple-user-2", std::nullopt, std::nullopt, QByteArray("not.a.token"),
                                              std::nullopt};
                 }));
         },
         QStringLiteral("Apple 登录凭据无效，请重试")},
        {"this system", [] { return std::make_unique<UnavailableAppleAuthorizationProvider>(); },
         UnavailableAppleAuthorizationProvider::unavailableDescription()},
    };
    for (const Case &c : cases) {
        const auto store = makeStore(c.provider(), configuration());
        startApple(*store);
        settle(*store);
        EXPECT_FALSE(store->isBusy()) << c.name;
        EXPECT_EQ(store->message(), c.message) << c.name;
        EXPECT_FALSE(store->session()) << c.name;
        // Passing the full sixty seconds would replace the message with the time-out text if the
        // timer were still armed.
        advance(60s);
        EXPECT_EQ(store->message(), c.message) << c.name << ": the time-out is disarmed";
    }
}

TEST_F(SessionStore, TimeOutDuringTheExchangeGivesWayToItsOutcome)
{
    const auto store = makeStore(ScriptedAppleProvider::succeeding(
        [this](const AppleAuthorizationRequest &request) { return appleCredential(request, "apple-user-4"); }));
    // The delay is in real time while the time-out follows the virtual clock, so advancing by 60
    // seconds ends the attempt while this reply is still on its way.
    service().scriptNextReply({.path = "/api/v1/auth/login/apple", .status = 401,
                               .body = R"({"code":"INVALID_APPLE_TOKEN","message":"Apple 登录凭据无效，请重试"})",
                               .delay = 1500ms});
    startApple(*store);
    ASSERT_TRUE(store->isBusy()) << "exchanging";
    advance(60s);
    // The time-out frees the view without stopping the exchange, whose result is still awaited
    // below.
    EXPECT_FALSE(store->isBusy());
    EXPECT_EQ(store->message(), timedOutText);

    // The busy flag has already fallen and cannot show when the reply arrives, so the wait is for
    // the text to change.
    ASSERT_TRUE(runUntil([&] { return store->message() != timedOutText; }));
    EXPECT_EQ(store->message(), "Apple 登录凭据无效，请重试");
    EXPECT_FALSE(store->isBusy());
}

TEST_F(SessionStore, AppleAttemptWithoutWindowOnlySaysSo)
{
    const auto store = makeStore();
    store->startAppleSignIn(nullptr);
    EXPECT_EQ(store->message(), "无法确定 Apple 登录所属窗口，请关闭其他窗口后重试。");
    EXPECT_FALSE(store->isBusy());
    // The attempt stops before the provider is asked.
    EXPECT_TRUE(apple->requests().empty());
}

TEST_F(SessionStore, SilentAppleAttemptTimesOutAfterSixtySeconds)
{
    const auto store = makeStore();
    startApple(*store);
    // One second short of the limit nothing may have changed; the next second, 59 + 1 = 60, ends
    // the attempt.
    advance(59s);
    EXPECT_TRUE(store->isBusy());
    EXPECT_EQ(store->message(), waitingText);
    EXPECT_EQ(apple->cancellations(), 0);

    advance(1s);
    EXPECT_FALSE(store->isBusy());
    EXPECT_EQ(store->message(), timedOutText);
    EXPECT_EQ(apple->cancellations(), 1) << "the request is withdrawn";
}

TEST_F(SessionStore, ResultAfterTheTimeOutIsStillHandled)
{
    struct Case {
        const char *name;
        bool succeeds;
        QString message;
    };
    // Both results come after the time-out. The credential is refused because its nonce has been
    // given up, and the cancellation empties the message, which removes the time-out text.
    const std::vector<Case> cases = {{"a credential", true, invalidCredentialText}, {"a cancellation", false, QString()}};
    for (const Case &c : cases) {
        const auto store = makeStore();
        startApple(*store);
        advance(60s);
        ASSERT_EQ(store->message(), timedOutText);

        // A copy of the last request, so the late credential carries the right nonce and fails for
        // its lateness alone.
        const AppleAuthorizationRequest request = apple->requests().back();
        if (c.succeeds)
            apple->deliver(AppleAuthorization{appleCredential(request, "apple-user-3")});
        else
            apple->deliver(AppleAuthorizationError{AppleAuthorizationError::canceled, QStringLiteral("操作已取消。")});
        quorvel::testing::drainEvents();
        settle(*store);
        EXPECT_EQ(store->message(), c.message) << c.name;
        EXPECT_FALSE(store->isBusy()) << c.name;
        EXPECT_FALSE(store->session()) << c.name << ": no nonce is pending any more";
    }
}

// The attempts start at 0 and 30 seconds. At 60 the first limit passes without effect, and at 90
// the second attempt has had its full sixty seconds and ends.
TEST_F(SessionStore, SecondAttemptDisarmsTheFirstTimeOut)
{
    const auto store = makeStore();
    startApple(*store);
    advance(30s);
    startApple(*store);
    advance(30s);
    EXPECT_TRUE(store->isBusy()) << "the first time-out belongs to a replaced attempt";
    EXPECT_EQ(store->message(), waitingText);
    advance(30s);
    EXPECT_FALSE(store->isBusy());
    EXPECT_EQ(store->message(), timedOutText);
    ASSERT_EQ(apple->requests().size(), 2u);
    // Each attempt draws a new nonce, so a credential made for the replaced attempt does not fit
    // the new one.
    EXPECT_NE(apple->requests()[0].nonce, apple->requests()[1].nonce);
}

} // namespace
} // namespace quorvel::accounts::testing
