// The local account service as a client on the network meets it: its limits, what it gives
// away about which numbers have accounts, and how it starts.
#include "support/child_process.h"
#include "support/local_account_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace quorvel::testing {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

std::string uniquePhone()
{
    static std::atomic<int> next{0};
    // 139 + eight digits from the PID and a counter: unique across suites running side by side.
    const int serial = (int(getpid()) % 100000) * 1000 + next++ % 1000;
    char phone[16];
    std::snprintf(phone, sizeof phone, "139%08d", serial % 100000000);
    return phone;
}

json parsed(const LocalAccountService::Reply &reply)
{
    return reply.body.empty() ? json() : json::parse(reply.body);
}

std::string errorCode(const LocalAccountService::Reply &reply)
{
    return parsed(reply).value("code", "");
}

LocalAccountService::Reply requestCode(const LocalAccountService &service, const std::string &phone,
                                       const std::string &purpose)
{
    return service.request("POST", "/api/v1/auth/verification-codes", {{"phone", phone}, {"purpose", purpose}});
}

std::string developmentCode(const LocalAccountService &service, const std::string &phone, const std::string &purpose)
{
    const auto reply = requestCode(service, phone, purpose);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return parsed(reply).value("developmentCode", "");
}

json device()
{
    return {{"deviceType", "MACOS"}, {"deviceId", "account-service-test"}};
}

LocalAccountService::Reply signInWithCode(const LocalAccountService &service, const std::string &phone,
                                          const std::string &code)
{
    json body = device();
    body.update({{"phone", phone}, {"verificationCode", code}});
    return service.request("POST", "/api/v1/auth/login/sms", body);
}

// A new account for `phone`; its access token.
std::string signUp(const LocalAccountService &service, const std::string &phone)
{
    const auto reply = signInWithCode(service, phone, developmentCode(service, phone, "LOGIN"));
    EXPECT_EQ(reply.status, 200) << reply.body;
    return parsed(reply).value("accessToken", "");
}

LocalAccountService::Reply signInWithPassword(const LocalAccountService &service, const std::string &phone,
                                              const std::string &password)
{
    json body = device();
    body.update({{"phone", phone}, {"password", password}});
    return service.request("POST", "/api/v1/auth/login/password", body);
}

void setPassword(const LocalAccountService &service, const std::string &phone, const std::string &password)
{
    const std::string code = developmentCode(service, phone, "FORGOT_PASSWORD");
    const auto reply = service.request("POST", "/api/v1/auth/password/forgot/complete",
                                       {{"phone", phone}, {"verificationCode", code}, {"newPassword", password}});
    ASSERT_EQ(reply.status, 204) << reply.body;
}

std::string readFile(const std::string &path)
{
    std::ifstream file(path);
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

// A suite's own service, started with further options.
template <typename Kind>
class ServiceSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { service_ = std::make_unique<LocalAccountService>(Kind::options()); }
    static void TearDownTestSuite() { service_.reset(); }
    const LocalAccountService &service() { return *service_; }

private:
    static inline std::unique_ptr<LocalAccountService> service_;
};

struct Relaxed {
    static LocalAccountService::Options options() { return {}; }
};
// The code limits as the service ships them.
struct ShippedCodeLimits {
    static LocalAccountService::Options options()
    {
        return {.arguments = {"--code-request-interval", "60", "--code-requests-per-hour", "5"}};
    }
};

using AccountServiceTest = ServiceSuite<Relaxed>;
using CodeLimitTest = ServiceSuite<ShippedCodeLimits>;

TEST_F(AccountServiceTest, BodiesNestedTooDeepAreRefusedAndTheServiceLives)
{
    const std::string token = signUp(service(), uniquePhone());
    struct Case {
        int valueDepth;   // arrays inside the body's object, which is the first of the 64 levels
        int status;
    };
    const Case cases[] = {{63, 204}, {64, 400}, {100000, 400}};
    for (const Case &entry : cases) {
        const std::string key = "depth-" + std::to_string(entry.valueDepth);
        // Written as text: the JSON library itself would recurse on a value this deep.
        const std::string body = R"({"value":)" + std::string(size_t(entry.valueDepth), '[')
            + std::string(size_t(entry.valueDepth), ']') + "}";
        const auto reply = service().requestText("PUT", "/api/v1/users/me/common-info/" + key, body, token);
        EXPECT_EQ(reply.status, entry.status) << entry.valueDepth;
        if (entry.status == 400) {
            EXPECT_EQ(errorCode(reply), "NESTING_TOO_DEEP");
        }
    }
    const auto list = service().request("GET", "/api/v1/users/me/common-info", nullptr, token);
    ASSERT_EQ(list.status, 200);
    const json items = parsed(list);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["key"], "depth-63");
}

TEST_F(CodeLimitTest, CodeRequestsArePacedPerNumberAndPurposeAndCappedPerHour)
{
    const std::string phone = uniquePhone();
    ASSERT_EQ(requestCode(service(), phone, "LOGIN").status, 200);
    const auto again = requestCode(service(), phone, "LOGIN");
    EXPECT_EQ(again.status, 429);
    EXPECT_EQ(errorCode(again), "CODE_REQUESTED_TOO_SOON");
    EXPECT_FALSE(parsed(again)["message"].get<std::string>().empty());

    for (const char *purpose : {"REGISTER", "CHANGE_PASSWORD", "BIND_PHONE", "CHANGE_PHONE"})
        EXPECT_EQ(requestCode(service(), phone, purpose).status, 200) << purpose;
    const auto sixth = requestCode(service(), phone, "FORGOT_PASSWORD");
    EXPECT_EQ(sixth.status, 429);
    EXPECT_EQ(errorCode(sixth), "TOO_MANY_CODE_REQUESTS");

    // Another number is not held up.
    EXPECT_EQ(requestCode(service(), uniquePhone(), "LOGIN").status, 200);
}

TEST_F(AccountServiceTest, WrongCodeGuessesCountAcrossNewCodes)
{
    const std::string phone = uniquePhone();
    developmentCode(service(), phone, "LOGIN");
    for (int guess = 0; guess < 5; ++guess)
        EXPECT_EQ(signInWithCode(service(), phone, "000000").status, 400);
    // A new code buys no new guesses: even the right one is refused for now.
    const std::string fresh = developmentCode(service(), phone, "LOGIN");
    const auto refused = signInWithCode(service(), phone, fresh);
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(errorCode(refused), "TOO_MANY_CODE_ATTEMPTS");
}

TEST_F(AccountServiceTest, RepeatedWrongPasswordsLockTheNumber)
{
    const std::string phone = uniquePhone();
    signUp(service(), phone);
    setPassword(service(), phone, "correct horse battery");
    for (int attempt = 0; attempt < 5; ++attempt)
        EXPECT_EQ(signInWithPassword(service(), phone, "wrong password " + std::to_string(attempt)).status, 401);
    const auto locked = signInWithPassword(service(), phone, "wrong password again");
    EXPECT_EQ(locked.status, 429);
    EXPECT_EQ(errorCode(locked), "TOO_MANY_PASSWORD_ATTEMPTS");
    // The right password does not get through the lock.
    EXPECT_EQ(signInWithPassword(service(), phone, "correct horse battery").status, 429);

    // A number that signs in before the limit starts afresh.
    const std::string other = uniquePhone();
    signUp(service(), other);
    setPassword(service(), other, "correct horse battery");
    for (int attempt = 0; attempt < 4; ++attempt)
        signInWithPassword(service(), other, "wrong");
    EXPECT_EQ(signInWithPassword(service(), other, "correct horse battery").status, 200);
    for (int attempt = 0; attempt < 4; ++attempt)
        EXPECT_EQ(signInWithPassword(service(), other, "wrong").status, 401);
}

TEST_F(AccountServiceTest, AnUnknownNumberGetsTheAnswerOfAKnownOne)
{
    const std::string known = uniquePhone();
    signUp(service(), known);
    setPassword(service(), known, "correct horse battery");
    const std::string unknown = uniquePhone();

    const auto knownCode = requestCode(service(), known, "FORGOT_PASSWORD");
    const auto unknownCode = requestCode(service(), unknown, "FORGOT_PASSWORD");
    EXPECT_EQ(unknownCode.status, knownCode.status);
    EXPECT_EQ(parsed(unknownCode)["expiresInSeconds"], parsed(knownCode)["expiresInSeconds"]);

    // The fastest of three tries each: a wrong password costs one hash, and so does a number
    // without an account.
    const auto fastest = [&](const std::string &phone, LocalAccountService::Reply &last) {
        auto best = Clock::duration::max();
        for (int attempt = 0; attempt < 3; ++attempt) {
            const auto start = Clock::now();
            last = signInWithPassword(service(), phone, "wrong password");
            best = std::min(best, Clock::now() - start);
        }
        return best;
    };
    LocalAccountService::Reply knownReply;
    LocalAccountService::Reply unknownReply;
    const auto knownTime = fastest(known, knownReply);
    const auto unknownTime = fastest(unknown, unknownReply);
    EXPECT_EQ(unknownReply.status, knownReply.status);
    EXPECT_EQ(unknownReply.body, knownReply.body);
    EXPECT_GT(unknownTime * 2, knownTime) << "unknown " << std::chrono::duration<double>(unknownTime).count()
                                          << " s, known " << std::chrono::duration<double>(knownTime).count() << " s";
}

TEST_F(AccountServiceTest, ParallelWritesAreAllKept)
{
    const std::string token = signUp(service(), uniquePhone());
    constexpr int writers = 8;
    constexpr int writesEach = 25;
    std::atomic<int> stored{0};
    std::vector<std::thread> threads;
    for (int writer = 0; writer < writers; ++writer)
        threads.emplace_back([&, writer] {
            for (int write = 0; write < writesEach; ++write) {
                const std::string key = "w" + std::to_string(writer) + "-" + std::to_string(write);
                if (service().request("PUT", "/api/v1/users/me/common-info/" + key, {{"value", {write}}}, token).status == 204)
                    ++stored;
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(stored, writers * writesEach);
    EXPECT_EQ(parsed(service().request("GET", "/api/v1/users/me/common-info", nullptr, token)).size(),
              size_t(writers * writesEach));
}

// The service binary on its own, for how it starts.
class ServiceStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        char folderTemplate[] = "/tmp/quorvel-service-start.XXXXXX";
        ASSERT_TRUE(mkdtemp(folderTemplate));
        folder = folderTemplate;
    }
    void TearDown() override { std::system(("rm -rf '" + folder + "'").c_str()); }

    // Starts the service; its first stdout line (none when it exits first) and its output.
    std::optional<std::string> start(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), QUORVEL_ACCOUNT_SERVICE_PATH);
        process = std::make_unique<ChildProcess>(
            ChildProcess::Options{.argv = arguments, .announceFd = 1, .logPath = folder + "/service.log"});
        return process->readAnnouncement(std::chrono::seconds(15));
    }
    std::string log() const { return readFile(folder + "/service.log"); }

    std::string folder;
    std::unique_ptr<ChildProcess> process;
};

TEST_F(ServiceStart, PlainHttpOffLoopbackIsRefused)
{
    for (const char *host : {"0.0.0.0", "::"}) {
        EXPECT_FALSE(start({"--host", host, "--port", "0", "--database", ":memory:"})) << host;
        EXPECT_NE(log().find("refusing to listen on " + std::string(host) + " without TLS"), std::string::npos) << log();
    }
    EXPECT_TRUE(start({"--host", "127.0.0.1", "--port", "0", "--database", ":memory:"}));
}

TEST_F(ServiceStart, DevelopmentCodesWarnAtStart)
{
    ASSERT_TRUE(start({"--port", "0", "--database", ":memory:", "--dev-codes"}));
    EXPECT_NE(log().find("warning: --dev-codes"), std::string::npos) << log();
    ASSERT_TRUE(start({"--port", "0", "--database", ":memory:"}));
    EXPECT_EQ(log().find("warning"), std::string::npos) << log();
}

TEST_F(ServiceStart, TheDatabaseIsReadableByItsOwnerOnly)
{
    const mode_t previous = umask(022);
    const std::string database = folder + "/accounts.sqlite";
    const auto announced = start({"--port", "0", "--database", database});
    umask(previous);
    ASSERT_TRUE(announced);
    for (const std::string &path : {database, database + "-wal", database + "-shm"}) {
        struct stat status {};
        if (path != database && stat(path.c_str(), &status) != 0)
            continue;   // made only once something is written
        ASSERT_EQ(stat(path.c_str(), &status), 0) << path;
        EXPECT_EQ(status.st_mode & 0777, 0600u) << path;
    }
}

} // namespace
} // namespace quorvel::testing
