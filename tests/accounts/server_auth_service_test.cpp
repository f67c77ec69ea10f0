// The client against the local account service over real HTTP, with the real keyring.
#include "accounts/client_fixture.h"

#include "accounts/client_device_identity.h"
#include "accounts/errors.h"
#include "support/in_memory_keychain.h"
#include "support/virtual_clock.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QUuid>

#include <QCoroNetworkReply>
#include <httplib.h>

#include <mutex>
#include <thread>

namespace quorvel::accounts::testing {
namespace {

using json = nlohmann::json;
using quorvel::testing::LocalAccountService;

// Runs the service with its default options. ServiceSuite takes the options as a type, so each
// other way of running the service needs its own struct and alias, as ShortLived and Https have
// below.
struct Standard {
    static LocalAccountService::Options options() { return {}; }
};
using AccountClientTest = ServiceSuite<Standard>;

// The service records a body as text inside its own JSON record, so it has to be parsed a second
// time. A body that is not JSON throws, which fails the calling test.
json bodyOf(const json &request)
{
    return json::parse(request["body"].get<std::string>());
}

// Goes through the whole sign-in: the code that the receipt carries in developmentCode is handed
// straight back to the login, so no real message is needed.
TEST_F(AccountClientTest, SmsSignInCreatesTheAccountAndStoresTheSession)
{
    auto client = makeClient();
    const QString phone = uniquePhone();
    const auto receipt = await(client->requestCode(phone, VerificationPurpose::login));
    ASSERT_TRUE(receipt.value);
    EXPECT_EQ(receipt.value->expiresInSeconds, 300);
    ASSERT_TRUE(receipt.value->developmentCode);

    const auto signedIn = await(client->loginWithSMS(phone, *receipt.value->developmentCode));
    ASSERT_TRUE(signedIn.value);
    const AuthSession &session = *signedIn.value;
    EXPECT_EQ(session.provider, AuthenticationProvider::phone);
    EXPECT_EQ(session.user.phone, phone);
    EXPECT_TRUE(session.user.phoneVerified);
    // passwordSet is optional, and an empty optional is not equal to false. The comparison
    // therefore demands that the service really said false.
    EXPECT_EQ(session.user.passwordSet, false);
    EXPECT_FALSE(session.appleUserIdentifier);
    // The lifetime is the difference of the two dates. Doubles near 7.5e8 lie about 1.2e-7 apart,
    // so an exact comparison with 3600 could fail through rounding, while 1e-6 leaves room for it.
    EXPECT_NEAR(session.accessTokenExpiresAt.secondsSinceReferenceDate - session.createdAt.secondsSinceReferenceDate,
                3600, 1e-6);
    // The returned, the stored and the in-memory session must agree, or a relaunch would continue
    // from a different state than the running client.
    EXPECT_EQ(savedSession(), session);
    EXPECT_EQ(client->session(), session);

    // at(0) throws if no login was recorded, so a missing request fails the test instead of
    // passing unnoticed.
    const json login = service().receivedRequests("/api/v1/auth/login/sms").at(0);
    const json body = bodyOf(login);
    EXPECT_EQ(body["deviceType"], "MACOS");
    EXPECT_EQ(body["deviceId"], ClientDeviceIdentity::id(*settings).toStdString());
    EXPECT_FALSE(login["authorized"]);
    EXPECT_EQ(login["contentType"], "application/json");
}

TEST_F(AccountClientTest, ASecondClientRestoresAndValidatesTheSavedSession)
{
    // The first client is a temporary and gone after this statement, so the next one can know the
    // session only from what was stored. Clearing the record afterwards keeps the sign-in requests
    // out of the count below.
    const AuthSession original = signInWithCode(*makeClient(), uniquePhone());
    service().clearReceivedRequests();

    auto relaunched = makeClient();
    const auto restored = await(relaunched->restoreSession());
    // There are two layers here: the outer optional says that the task ended without an exception,
    // the inner one that there was a session to restore.
    ASSERT_TRUE(restored.value && *restored.value);
    // Validation fetched the user but kept the tokens and both dates.
    EXPECT_EQ(**restored.value, original);
    const json requests = service().receivedRequests();
    // Exactly one request means that a token still accepted by the service is validated without
    // being refreshed.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["path"], "/api/v1/users/me");
    EXPECT_TRUE(requests[0]["authorized"]);
}

TEST_F(AccountClientTest, NoSavedSessionRestoresNothing)
{
    auto client = makeClient();
    const auto restored = await(client->restoreSession());
    // Having nothing to restore is a normal outcome: the task succeeds and its inner optional is
    // empty.
    ASSERT_TRUE(restored.succeeded());
    EXPECT_FALSE(*restored.value);
    EXPECT_TRUE(service().receivedRequests("/api/v1/users/me").empty());
}

TEST_F(AccountClientTest, ARefreshTokenRevokedByANewerSignInIsDiscardedAtLaunchWithoutAnError)
{
    const QString phone = uniquePhone();
    signInWithCode(*makeClient(), phone);

    // Another desktop signs in to the same account, which ends this one's session.
    quorvel::testing::InMemoryKeychain elsewhere;
    signInWithCode(*makeClient(elsewhere), phone);

    // This client uses the first keychain again, where the session that has since been ended is
    // still stored.
    auto relaunched = makeClient();
    const auto restored = await(relaunched->restoreSession());
    ASSERT_TRUE(restored.succeeded()) << restored.describe();
    // The refused session is dropped from storage and from memory, and the caller sees the same
    // result as on a first launch.
    EXPECT_FALSE(*restored.value);
    EXPECT_FALSE(savedSession());
    EXPECT_FALSE(relaunched->session());
    // One attempt is enough: a refused refresh token is not tried again.
    EXPECT_EQ(service().receivedRequests("/api/v1/auth/refresh").size(), 1u);
}

TEST_F(AccountClientTest, AnAccessTokenTheServiceNoLongerTakesIsRefreshed)
{
    const AuthSession original = signInWithCode(*makeClient(), uniquePhone());
    // By the client's own dates the token still has nearly its full 3600 s, so the refresh that
    // follows is triggered by the service's refusal and not by the expiry check.
    service().expireAccessTokens();

    auto relaunched = makeClient();
    const auto restored = await(relaunched->restoreSession());
    ASSERT_TRUE(restored.value && *restored.value);
    EXPECT_NE((*restored.value)->accessToken, original.accessToken);
    EXPECT_NE((*restored.value)->refreshToken, original.refreshToken);
    // The new pair has to reach the keychain. The old refresh token no longer works after the
    // rotation, so a client that kept the old pair in storage could not restore its session at the
    // next launch.
    EXPECT_EQ(savedSession(), **restored.value);

    // The old refresh token was rotated away.
    const auto reuse = service().request("POST", "/api/v1/auth/refresh", {{"refreshToken", original.refreshToken.toStdString()}});
    EXPECT_EQ(reuse.status, 401);
    EXPECT_EQ(json::parse(reuse.body)["code"], "INVALID_REFRESH_TOKEN");
}

TEST_F(AccountClientTest, ValidationRefreshesWithinThirtySecondsOfExpiry)
{
    // Seconds the virtual clock moves on after sign-in, for a token that lives 3600 s.
    const std::vector<std::pair<int, bool>> cases{{3600 - 30, true}, {3600 - 31, false}};
    // After 3570 s the token has 30 s left and is refreshed; after 3569 s it has 31 s left and is
    // used as it is. The margin therefore includes exactly 30 s.
    for (const auto &[elapsed, refreshes] : cases) {
        // A new clock and client for each case keep the elapsed times from adding up. The clock is
        // declared first so that it outlives the client that uses it.
        runtime::VirtualClock clock;
        auto client = makeClient(keychain, clock);
        signInWithCode(*client, uniquePhone());
        clock.advance(std::chrono::seconds(elapsed));
        service().clearReceivedRequests();

        // A profile update needs a usable token, so the first request it causes shows whether the
        // client refreshed beforehand.
        ASSERT_TRUE(await(client->updateProfile(QStringLiteral("林晓"))).succeeded());
        const json requests = service().receivedRequests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests[0]["path"], refreshes ? "/api/v1/auth/refresh" : "/api/v1/users/me") << elapsed;
        EXPECT_EQ(service().receivedRequests("/api/v1/auth/refresh").size(), refreshes ? 1u : 0u) << elapsed;
    }
}

TEST_F(AccountClientTest, AvatarUploadAndRemoval)
{
    auto client = makeClient();
    signInWithCode(*client, uniquePhone());
    // The content is 10 + 2000 + 2 = 2012 bytes, some of which are not valid UTF-8. Any treatment
    // as text on the way up or down would change them and fail the comparison below.
    const QByteArray jpeg = QByteArray::fromHex("ffd8ffe000104a464946") + QByteArray(2000, '\x5a') + QByteArray::fromHex("ffd9");

    const auto uploaded = await(client->uploadAvatar(jpeg));
    ASSERT_TRUE(uploaded.value);
    ASSERT_TRUE(uploaded.value->user.avatarUrl);
    EXPECT_TRUE(uploaded.value->user.avatarUrl->startsWith("/api/v1/avatars/"));
    EXPECT_EQ(savedSession(), *uploaded.value);

    // The relative address resolves against the base URL and serves the same bytes.
    const auto address = client->avatarURL(uploaded.value->user.avatarUrl);
    ASSERT_TRUE(address);
    // Plain concatenation gives the right address because the base URL ends without a slash and
    // the avatar path starts with one.
    EXPECT_EQ(address->toString(), service().baseURL().toString() + *uploaded.value->user.avatarUrl);
    QNetworkAccessManager network;
    // The caller owns the reply. Being declared after the manager, it is destroyed before it.
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(*address)));
    // The reply makes progress only while the event loop runs, so waiting without it would block
    // for good.
    quorvel::testing::runUntil([&] { return reply->isFinished(); });
    EXPECT_EQ(reply->readAll(), jpeg);

    // Uploads the same bytes again to get a second form, whose boundary can be compared with the
    // first.
    ASSERT_TRUE(await(client->uploadAvatar(jpeg)).succeeded());
    const json uploads = service().receivedRequests("/api/v1/users/me/avatar");
    ASSERT_EQ(uploads.size(), 2u);
    // Captures the boundary, a fixed prefix with an upper-case UUID. Identical content must still
    // get a new boundary for each upload, which the comparison of the two captures checks.
    const QRegularExpression form("^multipart/form-data; boundary=(Tessaro-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})$");
    const auto first = form.match(QString::fromStdString(uploads[0]["contentType"]));
    const auto second = form.match(QString::fromStdString(uploads[1]["contentType"]));
    ASSERT_TRUE(first.hasMatch() && second.hasMatch()) << uploads.dump();
    EXPECT_NE(first.captured(1), second.captured(1));

    const auto removed = await(client->deleteAvatar());
    ASSERT_TRUE(removed.value);
    // Removal returns a session without the address, and the stored copy has to lose it too.
    EXPECT_FALSE(removed.value->user.avatarUrl);
    EXPECT_EQ(savedSession(), *removed.value);
}

TEST_F(AccountClientTest, KeyValueRoundTrip)
{
    auto client = makeClient();
    signInWithCode(*client, uniquePhone());
    // The spaces between the elements are deliberate: they show below whether the value comes back
    // as sent or in compact form.
    const QByteArray apps = R"([ {"id": "a", "name": "终端"}, {"id": "b", "name": "Files"} ])";

    ASSERT_TRUE(await(client->saveCommonInfo("mac.shortcuts.v1", apps)).succeeded());
    const auto loaded = await(client->loadCommonInfo("mac.shortcuts.v1"));
    ASSERT_TRUE(loaded.value && *loaded.value);
    EXPECT_EQ(json::parse(loaded.value->value().toStdString()), json::parse(apps.toStdString()));
    // The exact bytes are the compact form: the spaces are gone, and the Chinese name is still
    // plain UTF-8, not an escape sequence.
    EXPECT_EQ(loaded.value->value(), QByteArray::fromStdString(json::parse(apps.toStdString()).dump()));

    const auto missing = await(client->loadCommonInfo("never.stored"));
    ASSERT_TRUE(missing.succeeded());
    // A key that was never stored is an empty result, not an error, so callers can tell it from a
    // failed request.
    EXPECT_FALSE(*missing.value);

    // Bytes that are not JSON fail before anything is sent.
    service().clearReceivedRequests();
    const auto refused = await(client->saveCommonInfo("mac.shortcuts.v1", "[not json"));
    // The failure is the parser's own type and not an AuthError, because here the caller's bytes
    // are at fault and not the service's reply.
    EXPECT_TRUE(refused.failure<JsonParseFailure>());
    EXPECT_TRUE(service().receivedRequests().empty());
}

TEST_F(AccountClientTest, KeyValueListReading)
{
    auto client = makeClient();
    signInWithCode(*client, uniquePhone());
    struct Case {
        const char *list;
        std::optional<QByteArray> expected;
    };
    // The last row shows that entries with a numeric key or none are passed over until "k"
    // matches. A member that is no object is treated more strictly: in the fourth row it makes the
    // whole list yield nothing, although the match stands before it.
    const std::vector<Case> cases{
        {R"([{"key":"k","value":[]},{"key":"k","value":[1]}])", QByteArray("[]")},   // the first match wins
        {R"({"key":"k","value":[1]})", std::nullopt},                                   // not a list
        {R"([{"key":"k"}])", std::nullopt},                                             // no value
        {R"([{"key":"k","value":[1]}, 5])", std::nullopt},                              // a member that is no object
        {R"([{"key":7,"value":1},{"value":2},{"key":"k","value":{"a":1}}])", QByteArray(R"({"a":1})")},
    };
    for (const Case &entry : cases) {
        // The scripted reply is tied to this path and method, and has to be set again for each
        // case because it serves one request.
        service().scriptNextReply({"/api/v1/users/me/common-info", "GET", 200, entry.list});
        const auto loaded = await(client->loadCommonInfo("k"));
        ASSERT_TRUE(loaded.succeeded()) << entry.list;
        // The task's value is itself an optional, so this compares presence and bytes in one step.
        EXPECT_EQ(*loaded.value, entry.expected) << entry.list;
    }
    // A list that cannot be read at all, however it fails, is the service's fault, in words.
    for (const char *unreadable : {"<html>", "[1e999]", "\"text\"", ""}) {
        // These fail in different ways: "<html>" is no JSON, 1e999 is well formed but too large
        // for a double, which the JSON library reports as a range error and not a parse error, and
        // a quoted text is valid JSON of the wrong kind. All must end in the same error case.
        service().scriptNextReply({"/api/v1/users/me/common-info", "GET", 200, unreadable});
        const auto failed = await(client->loadCommonInfo("k"));
        const auto error = failed.failure<AuthError>();
        ASSERT_TRUE(error) << unreadable << ": " << failed.describe();
        EXPECT_EQ(error->errorCase(), AuthError::Case::invalidServerResponse) << unreadable;
        EXPECT_EQ(error->description(), "认证服务返回了无法识别的数据。");
    }
}

TEST_F(AccountClientTest, ValuesAsDeepAsTheServiceStoresReadBack)
{
    auto client = makeClient();
    signInWithCode(*client, uniquePhone());
    // Builds arrays inside arrays: nested(3) is [[[]]].
    const auto nested = [](int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); };

    // The list wraps a value in an array and an object, so a value of 63 levels comes back inside
    // 63 + 2 = 65. The client's reader has to accept more depth than the service allows for the
    // value alone, or stored data could not be read again.
    ASSERT_TRUE(await(client->saveCommonInfo("deep", nested(63))).succeeded());
    const auto loaded = await(client->loadCommonInfo("deep"));
    ASSERT_TRUE(loaded.succeeded()) << loaded.describe();
    EXPECT_EQ(loaded.value->value(), nested(63));

    // One level more is refused by the service, and its own code reaches the caller unchanged.
    const auto refused = await(client->saveCommonInfo("deeper", nested(64)));
    ASSERT_TRUE(refused.failure<AuthError>());
    EXPECT_TRUE(refused.failure<AuthError>()->isServer("NESTING_TOO_DEEP"));
}

TEST_F(AccountClientTest, RepliesThatCannotBeReadAreTheServicesFault)
{
    auto client = makeClient();
    const QString phone = uniquePhone();
    // The code is fetched before any reply is scripted, so this request gets a real answer.
    const QString code = developmentCode(*client, phone, VerificationPurpose::login);
    // The body is well-formed JSON, but 1e999 overflows a double. The resulting error of the JSON
    // library must not reach the caller as it is.
    service().scriptNextReply({"/api/v1/auth/login/sms", "POST", 200,
                               R"({"accessToken":"a","refreshToken":"b","expiresInSeconds":1e999})"});
    const auto signedIn = await(client->loginWithSMS(phone, code));
    ASSERT_TRUE(signedIn.failure<AuthError>()) << signedIn.describe();
    EXPECT_EQ(signedIn.failure<AuthError>()->errorCase(), AuthError::Case::invalidServerResponse);

    // Scripted only now, because the earlier request for a code goes to the same path and would
    // have used this reply up.
    service().scriptNextReply({"/api/v1/auth/verification-codes", "POST", 200, R"({"expiresInSeconds":1e999})"});
    const auto receipt = await(client->requestCode(phone, VerificationPurpose::login));
    ASSERT_TRUE(receipt.failure<AuthError>()) << receipt.describe();
    EXPECT_EQ(receipt.failure<AuthError>()->errorCase(), AuthError::Case::invalidServerResponse);

    // A refusal whose body is not {code, message} still reads as Chinese, with its status.
    service().scriptNextReply({"/api/v1/auth/verification-codes", "POST", 429, "slow down", "text/plain"});
    const auto throttled = await(client->requestCode(phone, VerificationPurpose::login));
    ASSERT_TRUE(throttled.failure<AuthError>());
    EXPECT_EQ(throttled.failure<AuthError>()->code(), "HTTP_429");
    EXPECT_EQ(throttled.failure<AuthError>()->description(), "认证服务请求失败（429）");
}

// Two servers of the test's own on loopback: the first redirects everything to the second,
// which records whatever reaches it.
class RedirectingServers {
public:
    // Handlers are installed and both ports bound before the threads start, so no request can meet
    // a half-prepared server. The target's port must be known by the time the redirector builds
    // its first Location header.
    RedirectingServers()
    {
        // The logger runs on a server thread while the test reads the list on its own, hence the
        // lock. It notes the token and the body, the two things that must not arrive here.
        target_.set_logger([this](const httplib::Request &request, const httplib::Response &) {
            std::lock_guard lock(mutex_);
            reached_.push_back(request.method + " " + request.path + " token=" + request.get_header_value("Authorization")
                               + " body=" + request.body);
        });
        // No routes are registered, so requests end in this handler, which turns the failure into
        // 200. A client that followed the redirect would thus find a willing server, and the leak
        // would be recorded.
        target_.set_error_handler([](const httplib::Request &, httplib::Response &response) { response.status = 200; });
        // A second loopback address makes the redirect lead to another host and not just to
        // another port.
        targetPort_ = target_.bind_to_any_port("127.0.0.2");
        redirector_.set_error_handler([this](const httplib::Request &request, httplib::Response &response) {
            // 307 tells a client to repeat the same method and body, so a followed login would
            // pass the password on. A 302 would often turn the POST into a GET and hide that.
            response.status = 307;
            response.set_header("Location", "http://127.0.0.2:" + std::to_string(targetPort_) + request.path);
        });
        // Bound sockets already listen: a request that comes before the loops run waits in the
        // backlog.
        redirectorPort_ = redirector_.bind_to_any_port("127.0.0.1");
        // listen_after_bind blocks until the server is stopped, so each server needs its own
        // thread.
        threads_.emplace_back([this] { target_.listen_after_bind(); });
        threads_.emplace_back([this] { redirector_.listen_after_bind(); });
    }
    // Both servers are stopped before the joins, since a join would otherwise wait for a loop that
    // does not end. The joins come before the members are destroyed, because the threads still use
    // the mutex and the list.
    ~RedirectingServers()
    {
        target_.stop();
        redirector_.stop();
        for (std::thread &thread : threads_)
            thread.join();
    }

    QUrl redirectorURL() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(redirectorPort_)); }
    // Returns a copy made under the lock, so the caller can read it while the server thread goes
    // on adding entries.
    std::vector<std::string> reached()
    {
        std::lock_guard lock(mutex_);
        return reached_;
    }

private:
    httplib::Server target_;
    httplib::Server redirector_;
    int targetPort_ = 0;
    int redirectorPort_ = 0;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::vector<std::string> reached_;
};

TEST_F(AccountClientTest, ARedirectCarriesNoTokenAndNoBodyAnywhere)
{
    RedirectingServers servers;
    // Without a bound port the requests would fail by themselves, and nothing reaching the target
    // would prove nothing.
    ASSERT_TRUE(servers.redirectorURL().port() > 0);
    // A saved session, so that restoring it sends its bearer token.
    signInWithCode(*makeClient(), uniquePhone());
    ServerAuthConfiguration redirected = configuration();
    redirected.baseURL = servers.redirectorURL();
    // Shares the keychain with the client that signed in, so it finds that session, but sends
    // everything to the redirector.
    auto client = makeClient(redirected, keychain);

    const auto restored = await(client->restoreSession());
    ASSERT_TRUE(restored.failure<AuthError>()) << restored.describe();
    // The redirect is reported as a failed request with its own status instead of being followed.
    EXPECT_EQ(restored.failure<AuthError>()->code(), "HTTP_307");
    // Restoring tests the token in the header; this login tests the other half, a secret in the
    // body of a POST.
    const auto signedIn = await(client->loginWithPassword(uniquePhone(), QStringLiteral("a secret password")));
    ASSERT_TRUE(signedIn.failure<AuthError>()) << signedIn.describe();
    EXPECT_EQ(signedIn.failure<AuthError>()->code(), "HTTP_307");

    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(servers.reached().empty()) << servers.reached().front();
}

TEST_F(AccountClientTest, SignOutRevokesAndClears)
{
    auto client = makeClient();
    const AuthSession session = signInWithCode(*client, uniquePhone());

    ASSERT_TRUE(await(client->signOut()).succeeded());
    EXPECT_FALSE(client->session());
    EXPECT_FALSE(savedSession());
    const json logout = service().receivedRequests("/api/v1/auth/logout").at(0);
    // The body names the session to be ended by its refresh token, which is why the request needs
    // no bearer token, as the check after this one confirms.
    EXPECT_EQ(bodyOf(logout)["refreshToken"], session.refreshToken.toStdString());
    EXPECT_FALSE(logout["authorized"]);
    // Asks the service directly, past the client, to show that both tokens are dead there and not
    // just forgotten locally.
    EXPECT_EQ(service().request("GET", "/api/v1/users/me", nullptr, session.accessToken.toStdString()).status, 401);
    EXPECT_EQ(service().request("POST", "/api/v1/auth/refresh", {{"refreshToken", session.refreshToken.toStdString()}}).status,
              401);
}

TEST_F(AccountClientTest, SignOutWithoutTheServiceStillEndsTheSession)
{
    signInWithCode(*makeClient(), uniquePhone());
    ServerAuthConfiguration unreachable = configuration();
    unreachable.baseURL = QUrl("http://127.0.0.1:9");   // nothing listens on the discard port here
    auto offline = makeClient(unreachable, keychain);

    const auto result = await(offline->signOut());
    // The caller gets an error although the user is signed out on this desktop. The failure tells
    // that the service was not reached, not that the session is still open.
    ASSERT_TRUE(result.failure<TransferFailure>());
    EXPECT_EQ(result.failure<TransferFailure>()->description(), "无法连接认证服务，请检查网络后重试。");
    EXPECT_FALSE(savedSession());
}

TEST_F(AccountClientTest, SignOutWhenTheKeychainCannotBeReadUsesTheSessionInMemory)
{
    // A keychain of the test's own keeps the failures set below away from the fixture's. It is
    // declared before the client, which goes on using it.
    quorvel::testing::InMemoryKeychain failing;
    auto client = makeClient(failing);
    const AuthSession session = signInWithCode(*client, uniquePhone());
    // Set after the sign-in, which has to store its session first. With reading blocked, the
    // refresh token for the logout can come only from the client's memory.
    failing.failOperation(quorvel::testing::InMemoryKeychain::Operation::copyMatching,
                          platform::KeychainStatus::interactionNotAllowed);
    failing.failOperation(quorvel::testing::InMemoryKeychain::Operation::delete_,
                          platform::KeychainStatus::interactionNotAllowed);

    const auto result = await(client->signOut());
    const auto error = result.failure<AuthError>();
    ASSERT_TRUE(error);
    // The error reports the item that could not be deleted. The session in memory is dropped all
    // the same, so the client does not continue with tokens that have been revoked.
    EXPECT_EQ(error->errorCase(), AuthError::Case::persistenceFailed);
    EXPECT_FALSE(client->session());
    // The service was told, and the item that could not be deleted never comes back.
    EXPECT_EQ(bodyOf(service().receivedRequests("/api/v1/auth/logout").at(0))["refreshToken"],
              session.refreshToken.toStdString());
    failing.clearFailures();
    // Confirms that the item really survived; otherwise the restore below would have nothing to
    // reject.
    ASSERT_EQ(failing.items().size(), 1u);
    const auto restored = await(makeClient(failing)->restoreSession());
    ASSERT_TRUE(restored.succeeded());
    // The leftover item yields no session, and the restore also makes up for the deletion that
    // failed before.
    EXPECT_FALSE(*restored.value);
    EXPECT_TRUE(failing.items().empty());
}

TEST_F(AccountClientTest, PasswordChangeEndsTheSessionEvenWhenTheItemCannotBeDeleted)
{
    quorvel::testing::InMemoryKeychain failing;
    auto client = makeClient(failing);
    const QString phone = uniquePhone();
    signInWithCode(*client, phone);
    // The code is requested while the keychain still works, so the failure set next affects the
    // password change alone.
    const QString code = developmentCode(*client, phone, VerificationPurpose::changePassword);
    failing.failOperation(quorvel::testing::InMemoryKeychain::Operation::delete_, platform::KeychainStatus::ioError);

    // The first argument is null because the account has no password yet; the code sent to the
    // phone stands in for it.
    const auto changed = await(client->changePassword(QString(), code, QStringLiteral("correct horse 电池")));
    ASSERT_TRUE(changed.failure<AuthError>());
    EXPECT_EQ(changed.failure<AuthError>()->errorCase(), AuthError::Case::persistenceFailed);
    EXPECT_FALSE(client->session());
    // The whole body is compared, so an extra key for the absent current password would fail the
    // test. The outer parentheses are needed because the macro would otherwise split its arguments
    // at the commas inside the braces.
    EXPECT_EQ(bodyOf(service().receivedRequests("/api/v1/users/me/password/change").at(0)),
              (json{{"newPassword", "correct horse 电池"}, {"verificationCode", code.toStdString()}}));

    failing.clearFailures();
    auto relaunched = makeClient(failing);
    // The item is still in the keychain at this point, but a new client must not bring back the
    // session that the password change ended.
    const auto restored = await(relaunched->restoreSession());
    ASSERT_TRUE(restored.succeeded());
    EXPECT_FALSE(*restored.value);
    EXPECT_TRUE(failing.items().empty());

    // The new password signs in.
    const auto again = await(relaunched->loginWithPassword(phone, QStringLiteral("correct horse 电池")));
    ASSERT_TRUE(again.value);
    // The counterpart to the login above: it shows that the service does compare the password and
    // does not accept just any.
    const auto wrong = await(relaunched->loginWithPassword(phone, QStringLiteral("wrong password")));
    ASSERT_TRUE(wrong.failure<AuthError>());
    EXPECT_EQ(wrong.failure<AuthError>()->code(), "INVALID_CREDENTIALS");
}

TEST_F(AccountClientTest, AccountDeletionSendsItsConfirmationAndEndsTheSession)
{
    auto client = makeClient();
    const AuthSession session = signInWithCode(*client, uniquePhone());
    ASSERT_TRUE(await(client->deleteAccount()).succeeded());
    EXPECT_FALSE(client->session());
    EXPECT_FALSE(savedSession());
    // Takes the last request because validation uses the same path with GET and may have left
    // entries before the deletion.
    const json deletion = service().receivedRequests("/api/v1/users/me").back();
    EXPECT_EQ(deletion["method"], "DELETE");
    EXPECT_EQ(deletion["contentType"], "application/json");
    EXPECT_EQ(bodyOf(deletion), (json{{"confirmation", "DELETE"}}));
    // Deleting the account also ends its refresh token, so a copy kept elsewhere cannot open a new
    // session.
    EXPECT_EQ(service().request("POST", "/api/v1/auth/refresh", {{"refreshToken", session.refreshToken.toStdString()}}).status,
              401);
}

TEST_F(AccountClientTest, AppleSignInThenBindAndChangeThePhone)
{
    auto client = makeClient();
    // The same nonce goes into the identity token and into the credential; the service compares
    // the two, and a mismatch is refused as the next test shows.
    const std::string nonce = QUuid::createUuid().toString().toStdString();
    AppleSignInCredential credential{"001234.apple-user", QStringLiteral("林 晓"),
                                     service().appleIdentityToken("001234.apple-user", nonce), QByteArray("\xff\xfe"),
                                     QString::fromStdString(nonce)};
    const auto signedIn = await(client->loginWithApple(credential));
    ASSERT_TRUE(signedIn.value) << signedIn.describe();
    EXPECT_EQ(signedIn.value->provider, AuthenticationProvider::apple);
    // Unlike a sign-in by phone, this session carries the Apple identifier, taken from the
    // credential.
    EXPECT_EQ(signedIn.value->appleUserIdentifier, "001234.apple-user");
    EXPECT_TRUE(signedIn.value->user.appleLinked);
    EXPECT_EQ(signedIn.value->user.displayName, QStringLiteral("林 晓"));
    const json body = bodyOf(service().receivedRequests("/api/v1/auth/login/apple").at(0));
    EXPECT_EQ(body["nonce"], nonce);
    EXPECT_FALSE(body.contains("authorizationCode"));   // not UTF-8

    const QString phone = uniquePhone();
    // The code is requested while the arguments are evaluated, so it exists before the binding
    // starts.
    const auto bound = await(client->bindPhone(phone, developmentCode(*client, phone, VerificationPurpose::bindPhone)));
    ASSERT_TRUE(bound.value);
    EXPECT_EQ(bound.value->user.phone, phone);
    // The provider records how the session was opened, so adding a phone does not turn it into a
    // phone session.
    EXPECT_EQ(bound.value->provider, AuthenticationProvider::apple);

    const QString newPhone = uniquePhone();
    // Changing the number takes two codes, one sent to the current number and one to the new
    // number. They have different purposes and must not be swapped.
    const QString currentCode = developmentCode(*client, phone, VerificationPurpose::changePhoneCurrent);
    const QString newCode = developmentCode(*client, newPhone, VerificationPurpose::changePhone);
    const auto changed = await(client->changePhone(newPhone, newCode, QString(), currentCode));
    ASSERT_TRUE(changed.value);
    EXPECT_EQ(changed.value->user.phone, newPhone);
    EXPECT_EQ(savedSession(), *changed.value);
    const json changeBody = bodyOf(service().receivedRequests("/api/v1/users/me/phone").back());
    // Comparing the whole body shows which code goes under which key, and that the null third
    // argument adds no key of its own.
    EXPECT_EQ(changeBody, (json{{"phone", newPhone.toStdString()},
                                {"verificationCode", newCode.toStdString()},
                                {"currentVerificationCode", currentCode.toStdString()}}));
}

TEST_F(AccountClientTest, AppleSignInRefusals)
{
    auto client = makeClient();
    // The third member, the identity token, is absent. The client notices this itself, so no
    // request is made.
    AppleSignInCredential noToken{"u", std::nullopt, std::nullopt, std::nullopt, "nonce"};
    const auto refused = await(client->loginWithApple(noToken));
    ASSERT_TRUE(refused.failure<AuthError>());
    EXPECT_EQ(refused.failure<AuthError>()->errorCase(), AuthError::Case::invalidAppleCredential);
    EXPECT_TRUE(service().receivedRequests("/api/v1/auth/login/apple").empty());

    // The service checks that the token's nonce is the digest of the nonce sent.
    AppleSignInCredential replayed{"u", std::nullopt, service().appleIdentityToken("u", "the nonce"), std::nullopt,
                                   "another nonce"};
    // The token was made for "the nonce" but "another nonce" is sent, so the digests differ and
    // the service refuses it. This check is the service's; the client sends the pair as it is.
    const auto rejected = await(client->loginWithApple(replayed));
    ASSERT_TRUE(rejected.failure<AuthError>());
    EXPECT_EQ(rejected.failure<AuthError>()->code(), "INVALID_APPLE_TOKEN");
    EXPECT_FALSE(savedSession());
}

TEST_F(AccountClientTest, MappedErrors)
{
    auto client = makeClient();
    struct Case {
        const char *name;
        int status;
        std::string body;
        QString code;       // empty: invalidServerResponse
        QString message;
    };
    // A body's own code and message are used only when both are there as text. If either is
    // missing or mistyped, both are replaced: {"code":"X","message":7} with status 400 becomes
    // HTTP_400, not X. The last two rows have a success status but no readable receipt, which is
    // an invalid response and not a refusal.
    const std::vector<Case> cases{
        {"not JSON", 502, "<html>Bad Gateway</html>", "HTTP_502", "认证服务请求失败（502）"},
        {"code without message", 401, R"({"code":"UNAUTHORIZED"})", "HTTP_401", "认证服务请求失败（401）"},
        {"message not a string", 400, R"({"code":"X","message":7})", "HTTP_400", "认证服务请求失败（400）"},
        {"too many requests without a readable body", 429, "<html>Too Many Requests</html>", "HTTP_429", "认证服务请求失败（429）"},
        {"code and message", 429, R"({"code":"TOO_MANY","message":"请稍后再试"})", "TOO_MANY", "请稍后再试"},
        {"success that is no receipt", 200, R"({"expires":1})", {}, {}},
        {"204 where a receipt is due", 204, "", {}, {}},
    };
    for (const Case &entry : cases) {
        service().scriptNextReply({"/api/v1/auth/verification-codes", "POST", entry.status, entry.body});
        const auto result = await(client->requestCode(uniquePhone(), VerificationPurpose::login));
        const auto error = result.failure<AuthError>();
        ASSERT_TRUE(error) << entry.name;
        // An entry without a code expects the invalid-response case, which is checked by its case
        // and not by a code.
        if (entry.code.isEmpty()) {
            EXPECT_EQ(error->errorCase(), AuthError::Case::invalidServerResponse) << entry.name;
        } else {
            EXPECT_EQ(error->code(), entry.code) << entry.name;
            EXPECT_EQ(error->description(), entry.message) << entry.name;
        }
    }

    // An ignored reply may be empty.
    service().scriptNextReply({"/api/v1/auth/password/forgot/complete", "POST", 204, ""});
    // Unlike the 204 in the table, this one succeeds, because the call needs nothing from the
    // reply.
    EXPECT_TRUE(await(client->forgotPassword(uniquePhone(), "123456", "a new password")).succeeded());
}

TEST_F(AccountClientTest, AnUnauthorizedCodeWithoutMessageNeitherRefreshesNorClears)
{
    signInWithCode(*makeClient(), uniquePhone());
    service().clearReceivedRequests();
    // Without a message the body does not count as the service's own error, so the code becomes
    // HTTP_401. Only a proper UNAUTHORIZED would lead to a refresh, as a 401 may also come from
    // something in between.
    service().scriptNextReply({"/api/v1/users/me", "GET", 401, R"({"code":"UNAUTHORIZED"})"});

    auto relaunched = makeClient();
    const auto restored = await(relaunched->restoreSession());
    ASSERT_TRUE(restored.failure<AuthError>());
    EXPECT_EQ(restored.failure<AuthError>()->code(), "HTTP_401");
    EXPECT_TRUE(service().receivedRequests("/api/v1/auth/refresh").empty());
    // The session survives in storage and in memory although the restore failed, so a passing
    // fault does not sign the user out.
    EXPECT_TRUE(savedSession());
    EXPECT_TRUE(relaunched->session());
}

TEST_F(AccountClientTest, ARequestTimesOutAfterTheConfiguredTimeout)
{
    ServerAuthConfiguration quick = configuration();
    quick.requestTimeout = std::chrono::milliseconds(300);
    auto client = makeClient(quick, keychain);
    service().scriptNextReply({"/api/v1/auth/verification-codes", "POST", 200, R"({"expiresInSeconds":300})", "application/json",
                               std::chrono::milliseconds(3000)});

    // A steady clock is used because a change of the system time during the wait would falsify the
    // measurement.
    const auto started = std::chrono::steady_clock::now();
    const auto result = await(client->requestCode(uniquePhone(), VerificationPurpose::login));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    const auto failure = result.failure<TransferFailure>();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->reason(), TransferFailure::Reason::timedOut);
    // The limit lies between the 300 ms timeout and the 3000 ms delay of the reply. It leaves a
    // slow machine 2200 ms of slack, yet a client that waited for the reply would exceed it.
    EXPECT_LT(elapsed, std::chrono::milliseconds(2500));
}

TEST_F(AccountClientTest, APlainHttpAddressOffLoopbackIsRefusedBeforeSending)
{
    ServerAuthConfiguration insecure = configuration();
    insecure.baseURL = QUrl("http://accounts.example.com");
    auto client = makeClient(insecure, keychain);
    const auto result = await(client->requestCode(uniquePhone(), VerificationPurpose::login));
    // The error type matters: a request that had been tried and failed would show as a
    // TransferFailure instead.
    ASSERT_TRUE(result.failure<InsecureServiceAddress>());
    EXPECT_TRUE(result.failure<InsecureServiceAddress>()->description().contains("https"));
}

// A lifetime of 20 s is below the 30 s margin for refreshing, so a token is due for renewal from
// the moment it is issued. No virtual clock is needed.
struct ShortLived {
    static LocalAccountService::Options options() { return {false, {"--access-token-lifetime", "20"}}; }
};
using ShortLivedTokenTest = ServiceSuite<ShortLived>;

TEST_F(ShortLivedTokenTest, ValidationRefreshesATokenAboutToExpire)
{
    auto client = makeClient();
    const AuthSession original = signInWithCode(*client, uniquePhone());
    service().clearReceivedRequests();

    const auto loaded = await(client->loadCommonInfo("anything"));
    ASSERT_TRUE(loaded.succeeded());
    const json requests = service().receivedRequests();
    // The order is what counts: refresh first, then validate the user with the new token, then
    // make the request that was asked for. The lower bound leaves room for further requests after
    // these three.
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[0]["path"], "/api/v1/auth/refresh");
    EXPECT_EQ(requests[1]["path"], "/api/v1/users/me");
    EXPECT_EQ(requests[2]["path"], "/api/v1/users/me/common-info");
    const auto saved = savedSession();
    ASSERT_TRUE(saved);
    EXPECT_NE(saved->refreshToken, original.refreshToken);
    // A refresh sets a new creation date along with the new tokens, whereas validation alone keeps
    // the old one.
    EXPECT_GT(saved->createdAt, original.createdAt);
    EXPECT_EQ(client->session(), saved);
}

// The first option turns on HTTPS, which the test confirms by the scheme before relying on it.
struct Https {
    static LocalAccountService::Options options() { return {true, {}}; }
};
using HttpsAccountTest = ServiceSuite<Https>;

TEST_F(HttpsAccountTest, TrustsTheTestCaAddedToTheClientsTlsConfiguration)
{
    ASSERT_EQ(service().baseURL().scheme(), "https");
    // This client has the default configuration, which does not know the test CA. Its failure
    // shows that the later success comes from the added certificate.
    auto untrusting = makeClient();
    EXPECT_TRUE(await(untrusting->requestCode(uniquePhone(), VerificationPurpose::login)).failure<TransferFailure>());

    ServerAuthConfiguration trusting = configuration();
    // Works on a copy, so the CA is trusted by this one client and the process-wide default stays
    // as it was.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(LocalAccountService::testCaPath());
    // Makes sure that peer verification is still on; with it switched off, the sign-in below would
    // succeed without proving anything about the CA.
    ASSERT_EQ(tls.peerVerifyMode(), QSslSocket::AutoVerifyPeer);
    trusting.tls = tls;
    auto client = makeClient(trusting, keychain);
    const AuthSession session = signInWithCode(*client, uniquePhone());
    EXPECT_EQ(savedSession(), session);
}

} // namespace
} // namespace quorvel::accounts::testing
