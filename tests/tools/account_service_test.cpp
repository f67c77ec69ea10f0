// The local account service as a client on the network meets it: its limits, what it gives
// away about which numbers have accounts, and how it starts.
#include "support/child_process.h"
#include "support/local_account_service.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace quorvel::testing {
namespace {

using json = nlohmann::json;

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
    const std::string withoutPassword = uniquePhone();
    signUp(service(), withoutPassword);
    const std::string unknown = uniquePhone();

    const auto knownCode = requestCode(service(), known, "FORGOT_PASSWORD");
    const auto unknownCode = requestCode(service(), unknown, "FORGOT_PASSWORD");
    EXPECT_EQ(unknownCode.status, knownCode.status);
    EXPECT_EQ(parsed(unknownCode)["expiresInSeconds"], parsed(knownCode)["expiresInSeconds"]);

    // A wrong password costs one hash, and so must a number without an account or without a
    // password: the same work is what makes them take the same time (bench/accounts times it).
    const auto signInCountingHashes = [&](const std::string &phone) {
        const long long before = service().passwordHashChecks();
        auto reply = signInWithPassword(service(), phone, "wrong password");
        return std::pair{reply, service().passwordHashChecks() - before};
    };
    const auto [knownReply, knownHashes] = signInCountingHashes(known);
    EXPECT_EQ(knownReply.status, 401);
    EXPECT_EQ(knownHashes, 1);
    for (const auto &[name, phone] : {std::pair{"unknown number", unknown}, std::pair{"no password", withoutPassword}}) {
        SCOPED_TRACE(name);
        const auto [reply, hashes] = signInCountingHashes(phone);
        EXPECT_EQ(reply.status, knownReply.status);
        EXPECT_EQ(reply.body, knownReply.body);
        EXPECT_EQ(hashes, knownHashes);
    }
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

// ---- Clients that hold connections, send half a request, or too much

// A TCP connection to the service, from one of the loopback addresses.
class RawConnection {
public:
    RawConnection(std::uint16_t port, const char *from = "127.0.0.1")
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        connected_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr *>(&local), sizeof local) == 0 &&
                     ::connect(fd_, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0;
    }
    ~RawConnection()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    RawConnection(const RawConnection &) = delete;
    RawConnection &operator=(const RawConnection &) = delete;

    bool connected() const { return connected_; }
    // False once the service has gone (the send fails).
    bool send(const std::string &bytes)
    {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // Whether the service has closed its end, after any answer it sent; without waiting.
    bool closedByService()
    {
        char buffer[1024];
        while (true) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                continue;
            return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        }
    }
    // What the service answered, until it closes or `timeout` passes.
    std::string reply(std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        char buffer[4096];
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd entry{fd_, POLLIN, 0};
            if (::poll(&entry, 1, 100) <= 0)
                continue;
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            text.append(buffer, std::size_t(n));
        }
        return text;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

std::uint16_t servicePort(const LocalAccountService &service)
{
    return std::uint16_t(service.baseURL().port());
}

// 200 connections from one address that send half a request: the address keeps 16 of them,
// and only until their headers are due; a client beside them is answered all the while.
TEST_F(AccountServiceTest, HalfSentRequestsOfOneAddressShutNobodyOut)
{
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 200; ++i) {
        held.push_back(std::make_unique<RawConnection>(servicePort(service()), "127.0.0.2"));
        ASSERT_TRUE(held.back()->connected()) << i;
        held.back()->send("GET /api/v1/users/me HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Half: ");
    }
    const auto closedCount = [&] {
        return std::count_if(held.begin(), held.end(), [](const auto &c) { return c->closedByService(); });
    };
    EXPECT_TRUE(eventually([&] { return closedCount() >= 200 - 16; })) << closedCount() << " closed";

    const auto answer = service().request("GET", "/api/v1/users/me/common-info");
    EXPECT_EQ(answer.status, 401) << answer.body;
    EXPECT_TRUE(eventually([&] { return closedCount() == 200; })) << "half-sent headers held past their time";
}

// A client that asks one thing after another, beside half-sent requests that hold all but one
// of its address's places: each answer gives its connection's place back before the client can
// read it, so the next request never finds the address full.
TEST_F(AccountServiceTest, RequestsOneAfterAnotherBesideHeldConnectionsAreAllAnswered)
{
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 15; ++i) {
        held.push_back(std::make_unique<RawConnection>(servicePort(service())));
        ASSERT_TRUE(held.back()->connected()) << i;
        held.back()->send("GET /api/v1/users/me HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Half: ");
    }
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(service().request("GET", "/api/v1/users/me/common-info").status, 401) << i;
}

// A chunked body past the payload limit is refused like a Content-Length one, without being
// read to its end; one within it is served. Keys that would not read back as sent are refused.
TEST_F(AccountServiceTest, BodiesPastTheLimitAndUnreadableKeysAreRefused)
{
    const std::string token = signUp(service(), uniquePhone());
    const std::string head = "PUT /api/v1/users/me/common-info/big HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             "Authorization: Bearer " + token + "\r\nContent-Type: application/json\r\n";
    {
        RawConnection lengthy(servicePort(service()));
        lengthy.send(head + "Content-Length: 50000000\r\n\r\n");
        EXPECT_EQ(lengthy.reply().substr(0, 12), "HTTP/1.1 413");
    }
    {
        RawConnection chunked(servicePort(service()));
        chunked.send(head + "Transfer-Encoding: chunked\r\n\r\n");
        const std::string chunk = "100000\r\n" + std::string(0x100000, ' ') + "\r\n"; // 1 MiB each
        int sent = 0;
        while (sent < 50 && chunked.send(chunk))
            ++sent;
        EXPECT_LT(sent, 50) << "the whole 50 MB was taken in";
        EXPECT_EQ(chunked.reply().substr(0, 12), "HTTP/1.1 413");
    }
    {
        RawConnection small(servicePort(service()));
        const std::string body = R"({"value":[1,2,3]})";
        small.send(head + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n" + "5\r\n" + body.substr(0, 5) +
                   "\r\n" + [&] { std::ostringstream size; size << std::hex << body.size() - 5; return size.str(); }() +
                   "\r\n" + body.substr(5) + "\r\n0\r\n\r\n");
        EXPECT_EQ(small.reply().substr(0, 12), "HTTP/1.1 204");
    }

    const struct {
        const char *key;
        int status;
    } keys[] = {{"a%00b", 400}, {"a%01b", 400}, {"a%7Fb", 400}, {"line%0Abreak", 400}, {"plain%20key", 204}};
    for (const auto &k : keys) {
        SCOPED_TRACE(k.key);
        EXPECT_EQ(service().request("PUT", std::string("/api/v1/users/me/common-info/") + k.key, {{"value", 1}}, token).status,
                  k.status);
    }
    const json items = parsed(service().request("GET", "/api/v1/users/me/common-info", nullptr, token));
    std::vector<std::string> stored;
    for (const auto &item : items)
        stored.push_back(item["key"]);
    EXPECT_EQ(stored, (std::vector<std::string>{"big", "plain key"}));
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
    std::optional<std::string> start(std::vector<std::string> arguments,
                                     std::vector<std::pair<std::string, std::string>> environment = {})
    {
        arguments.insert(arguments.begin(), QUORVEL_ACCOUNT_SERVICE_PATH);
        process = std::make_unique<ChildProcess>(ChildProcess::Options{
            .argv = arguments, .announceFd = 1, .logPath = folder + "/service.log", .environment = environment});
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

// The default database lives under the data home, whatever its name holds: quotes and a
// shell's substitution are a folder's name, never a command.
TEST_F(ServiceStart, TheDefaultDatabaseFolderIsMadeForAnyDataHome)
{
    const std::string dataHome = folder + "/it's $(touch " + folder + "/ran)";
    ASSERT_TRUE(start({"--port", "0"}, {{"XDG_DATA_HOME", dataHome}})) << log();
    struct stat status {};
    ASSERT_EQ(stat((dataHome + "/quorvel-account-service").c_str(), &status), 0) << log();
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_NE(stat((folder + "/ran").c_str(), &status), 0);
}

} // namespace
} // namespace quorvel::testing
