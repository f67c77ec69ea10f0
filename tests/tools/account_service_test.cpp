// The local account service as a client on the network meets it: its limits, what it gives
// away about which numbers have accounts, and how it starts.
#include "support/child_process.h"
#include "support/local_account_service.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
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
    std::uint16_t localPort() const
    {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        return ::getsockname(fd_, reinterpret_cast<sockaddr *>(&local), &length) == 0 ? ntohs(local.sin_port) : 0;
    }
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
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (readMore(deadline)) {
        }
        return std::exchange(buffered_, {});
    }
    struct Answer {
        int status = 0; // 0: none came whole
        std::string head;
        std::string body;
    };
    // The next answer, an interim one included, by its Content-Length; the connection stays open.
    Answer answer(std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::size_t end;
        while ((end = buffered_.find("\r\n\r\n")) == std::string::npos)
            if (!readMore(deadline))
                return {};
        Answer answer{std::atoi(buffered_.c_str() + 9), buffered_.substr(0, end + 2), {}};
        buffered_.erase(0, end + 4);
        std::string lower = answer.head;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        const auto length = lower.find("\r\ncontent-length:");
        const std::size_t size = length == std::string::npos ? 0 : std::size_t(std::atol(lower.c_str() + length + 17));
        while (buffered_.size() < size)
            if (!readMore(deadline))
                return {};
        answer.body = buffered_.substr(0, size);
        buffered_.erase(0, size);
        return answer;
    }

private:
    // False once the service has closed, or at `deadline`.
    bool readMore(std::chrono::steady_clock::time_point deadline)
    {
        char buffer[4096];
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd entry{fd_, POLLIN, 0};
            if (::poll(&entry, 1, 100) <= 0)
                continue;
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            buffered_.append(buffer, std::size_t(n));
            return true;
        }
        return false;
    }

    int fd_ = -1;
    bool connected_ = false;
    std::string buffered_;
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

// Descriptors enough for `connections` of the test's own beside its other files.
void allowDescriptors(std::size_t connections)
{
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    files.rlim_cur = files.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    ASSERT_GE(files.rlim_cur, rlim_t(connections + 256)) << "the hard limit on descriptors is too low";
}

// The app's address is every local process's: whatever half-sent requests others hold, from it
// or from many loopback addresses, and past the service's bound on connections held, the app's
// requests are answered at once, and the service lets go of all but a bounded few of them.
TEST_F(AccountServiceTest, TheAppIsAnsweredBesideAThousandHalfSentRequests)
{
    allowDescriptors(1100);
    const struct {
        const char *name;
        int connections;
        int addresses;
        long closedAtLeast; // what the bounds on held connections leave open, closed at once
    } floods[] = {
        {"from the app's own address", 1000, 1, 1000 - 16},
        {"over 40 addresses", 1000, 40, 1000 - 40 * 16},
        {"over 100 addresses, past the bound in all", 1100, 100, 1100 - 1024},
    };
    for (const auto &flood : floods) {
        SCOPED_TRACE(flood.name);
        std::vector<std::unique_ptr<RawConnection>> held;
        for (int i = 0; i < flood.connections; ++i) {
            const std::string from = "127.0.0." + std::to_string(1 + i % flood.addresses);
            held.push_back(std::make_unique<RawConnection>(servicePort(service()), from.c_str()));
            ASSERT_TRUE(held.back()->connected()) << i;
            held.back()->send("GET /api/v1/users/me HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Half: ");
        }
        const auto closedCount = [&] {
            return std::count_if(held.begin(), held.end(), [](const auto &c) { return c->closedByService(); });
        };
        EXPECT_TRUE(eventually([&] { return closedCount() >= flood.closedAtLeast; })) << closedCount() << " closed";
        for (int i = 0; i < 10; ++i) {
            const auto start = std::chrono::steady_clock::now();
            const auto answer = service().request("GET", "/api/v1/users/me/common-info");
            const auto took = std::chrono::steady_clock::now() - start;
            EXPECT_EQ(answer.status, 401) << i << ": " << answer.body;
            EXPECT_LT(took, std::chrono::seconds(2)) << i;
        }
    }
}

// Requests whose bodies come slowly may take the threads up to a share: those kept for requests
// that arrive whole still answer the app, from the same address.
TEST_F(AccountServiceTest, SlowBodiesLeaveThreadsForRequestsThatArriveWhole)
{
    allowDescriptors(300);
    const std::string body = R"({"refreshToken":"not-a-token"})";
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 300; ++i) {
        slow.push_back(std::make_unique<RawConnection>(servicePort(service())));
        ASSERT_TRUE(slow.back()->connected()) << i;
        slow.back()->send("POST /api/v1/auth/refresh HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                          "Content-Length: "
                          + std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 16));
    }
    for (int i = 0; i < 10; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const auto answer = service().request("GET", "/api/v1/users/me/common-info");
        EXPECT_EQ(answer.status, 401) << i << ": " << answer.body;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << i;
    }
    // The slow ones were held, not dropped: their rest still gets them answered.
    for (const int i : {0, 150, 299}) {
        slow[std::size_t(i)]->send(body.substr(16));
        EXPECT_EQ(slow[std::size_t(i)]->answer().status, 401) << i;
    }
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

// A request whose end one parser could read otherwise than the next, or whose head passes its
// bounds, is refused before httplib sees it, with the API's form of a refusal; the service goes
// on answering.
TEST_F(AccountServiceTest, RequestsFramedAmbiguouslyOrPastTheHeadBoundsAreRefused)
{
    const std::string head = "POST /api/v1/auth/refresh HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    std::string manyHeaders, largeHeaders;
    for (int i = 0; i < 80; ++i)
        manyHeaders += "X-Many-" + std::to_string(i) + ": 1\r\n";
    for (int i = 0; i < 10; ++i)
        largeHeaders += "X-Large-" + std::to_string(i) + ": " + std::string(4000, 'a') + "\r\n";
    const struct {
        const char *name;
        std::string request;
        int status;
    } cases[] = {
        {"a length and chunks", head + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
        {"two lengths", head + "Content-Length: 2\r\nContent-Length: 12\r\n\r\n{}", 400},
        {"a length with a sign", head + "Content-Length: +2\r\n\r\n{}", 400},
        {"a coding before chunked", head + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 400},
        {"a chunk size that is not hex", head + "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n", 400},
        {"a blank before a colon", head + "Content-Length : 2\r\n\r\n{}", 400},
        {"a folded header", head + "X-Folded: a\r\n b\r\nContent-Length: 2\r\n\r\n{}", 400},
        {"a line ended by LF alone", head + "X-Bare: a\nContent-Length: 2\r\n\r\n{}", 400},
        {"another version", "GET /api/v1/users/me HTTP/2.0\r\nHost: 127.0.0.1\r\n\r\n", 400},
        {"a line past its bound", head + "X-Long: " + std::string(5000, 'a') + "\r\n\r\n", 431},
        {"headers past their count", head + manyHeaders + "\r\n", 431},
        {"headers past their size", head + largeHeaders + "\r\n", 431},
        {"a length past the body's bound", head + "Content-Length: 8388609\r\n\r\n", 413},
        {"a request within every bound", "GET /api/v1/users/me HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 401},
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.name);
        RawConnection connection(servicePort(service()));
        connection.send(entry.request);
        const auto answer = connection.answer();
        EXPECT_EQ(answer.status, entry.status) << answer.head;
        if (entry.status != 401) {
            EXPECT_EQ(json::parse(answer.body, nullptr, false).value("code", ""), "HTTP_ERROR") << answer.body;
            EXPECT_TRUE(eventually([&] { return connection.closedByService(); }));
        }
    }
    EXPECT_EQ(service().request("GET", "/api/v1/users/me").status, 401);
}

// A kept connection carries requests in turn, a body that waits for its 100 and comes in two
// parts included, until it stays quiet past the idle time: then the service closes it.
TEST_F(AccountServiceTest, AKeptConnectionCarriesRequestsInTurnUntilItIdles)
{
    RawConnection connection(servicePort(service()));
    const std::string body = json{{"phone", uniquePhone()}, {"purpose", "LOGIN"}}.dump();
    connection.send("POST /api/v1/auth/verification-codes HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                    "Content-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: "
                    + std::to_string(body.size()) + "\r\n\r\n");
    EXPECT_EQ(connection.answer().status, 100);
    connection.send(body.substr(0, 10));
    connection.send(body.substr(10));
    const auto code = connection.answer();
    EXPECT_EQ(code.status, 200) << code.body;
    EXPECT_TRUE(json::parse(code.body, nullptr, false).contains("developmentCode")) << code.body;

    connection.send("GET /api/v1/users/me HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const auto signedOut = connection.answer();
    EXPECT_EQ(signedOut.status, 401);
    EXPECT_EQ(signedOut.head.find("Connection: close"), std::string::npos) << signedOut.head;
    EXPECT_TRUE(eventually([&] { return connection.closedByService(); })) << "an idle connection kept past its time";
}

// The handlers learn a client's address from the guard alone: a client's own header of that
// name is dropped, and a request inside the body of another stays that body.
TEST_F(AccountServiceTest, AClientCannotNameItsOwnAddress)
{
    const std::string path = "/api/v1/users/me/common-info";
    const std::string forged = "X-Quorvel-Client-Address: 127.9.9.9\r\nREMOTE_ADDR: 127.9.9.9\r\n";
    const std::string hidden = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + forged + "\r\n";
    RawConnection connection(servicePort(service()), "127.0.0.3");
    connection.send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + forged + "\r\n" + "GET " + path
                    + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: "
                    + std::to_string(hidden.size()) + "\r\n\r\n" + hidden);
    EXPECT_EQ(connection.answer().status, 401);
    EXPECT_EQ(connection.answer().status, 401);
    EXPECT_EQ(connection.reply(), "") << "the hidden request was answered";

    const json received = service().receivedRequests(path);
    ASSERT_EQ(received.size(), 2u) << received.dump();
    for (const json &entry : received)
        EXPECT_EQ(entry.value("address", ""), "127.0.0.3");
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
    // The same, as systemd starts it for a connection to its socket unit: `socket` becomes
    // descriptor 3, and the environment names a PID (the service's own for "$$") and a count.
    std::optional<std::string> startActivated(int socket, const std::string &listenPid, const std::string &listenFds)
    {
        const std::string fd = std::to_string(socket);
        const std::string script = (socket == 3 ? std::string() : "exec 3<&" + fd + " " + fd + "<&-; ")
                                   + "export LISTEN_PID=" + listenPid + " LISTEN_FDS=" + listenFds
                                   + "; exec \"$0\" \"$@\"";
        process = std::make_unique<ChildProcess>(ChildProcess::Options{
            .argv = {"/bin/sh", "-c", script, QUORVEL_ACCOUNT_SERVICE_PATH, "--port", "0", "--database", ":memory:"},
            .announceFd = 1,
            .logPath = folder + "/service.log"});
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

// A socket unit's listening socket is served in place of binding one, when the environment names
// this very process and one socket; otherwise the service binds as it would without.
TEST_F(ServiceStart, ASocketFromSystemdIsServedInPlaceOfBinding)
{
    // Inherited by the service: no close-on-exec.
    const int listening = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listening, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listening, 16), 0);
    ASSERT_EQ(::getsockname(listening, reinterpret_cast<sockaddr *>(&address), &length), 0);
    const int socketPort = ntohs(address.sin_port);
    const std::string announcedInherited = "listening on http://127.0.0.1:" + std::to_string(socketPort);

    const struct {
        const char *name;
        std::string listenPid;
        const char *listenFds;
        bool inherited;
    } cases[] = {
        {"its own PID and one socket", "$$", "1", true},
        {"another process's PID", std::to_string(::getpid()), "1", false},
        {"more than one socket", "$$", "2", false},
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.name);
        const auto announced = startActivated(listening, entry.listenPid, entry.listenFds);
        ASSERT_TRUE(announced) << log();
        EXPECT_EQ(*announced == announcedInherited, entry.inherited) << *announced;
        const auto port = std::uint16_t(std::atoi(announced->substr(announced->rfind(':') + 1).c_str()));
        RawConnection connection(port);
        ASSERT_TRUE(connection.connected());
        connection.send("GET /api/v1/users/me HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(connection.answer().status, 401);
        process.reset();
    }
    ::close(listening);

    // A descriptor 3 that does not listen is no socket to serve.
    const int unbound = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_FALSE(startActivated(unbound, "$$", "1"));
    EXPECT_NE(log().find("descriptor 3"), std::string::npos) << log();
    ::close(unbound);
}

// Bytes the service has not read yet of what `connection` sent it to `port` on 127.0.0.1, from
// the kernel's table of TCP sockets; none when that has no such socket.
std::optional<long> unreadByService(const RawConnection &connection, std::uint16_t port)
{
    char local[16], remote[16];
    std::snprintf(local, sizeof local, "0100007F:%04X", unsigned(port));
    std::snprintf(remote, sizeof remote, ":%04X", unsigned(connection.localPort()));
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, localAddress, remoteAddress, state, queues;
        fields >> slot >> localAddress >> remoteAddress >> state >> queues;
        if (localAddress == local && remoteAddress.size() > 5
            && remoteAddress.substr(remoteAddress.size() - 5) == remote)
            return std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
    return std::nullopt;
}

// A stop ends the connections between requests at once and lets one in the middle of a request
// have its answer, the last on that connection; then the service ends.
TEST_F(ServiceStart, AStopLetsTheRequestUnderWayBeAnswered)
{
    const auto announced = start({"--port", "0", "--database", ":memory:"});
    ASSERT_TRUE(announced) << log();
    const auto port = std::uint16_t(std::atoi(announced->substr(announced->rfind(':') + 1).c_str()));
    const std::string request = "GET /api/v1/users/me HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    RawConnection kept(port), underWay(port);
    kept.send(request + "\r\n");
    ASSERT_EQ(kept.answer().status, 401);
    underWay.send(request);
    // The request is under way once the service has begun to read it.
    ASSERT_TRUE(eventually([&] { return unreadByService(underWay, port) == 0; }));

    ::kill(process->pid(), SIGTERM);
    EXPECT_TRUE(eventually([&] { return kept.closedByService(); }));
    underWay.send("\r\n");
    const auto last = underWay.answer();
    EXPECT_EQ(last.status, 401);
    EXPECT_NE(last.head.find("Connection: close"), std::string::npos) << last.head;
    EXPECT_TRUE(eventually([&] { return process->hasExited(); })) << log();
}

} // namespace
} // namespace quorvel::testing
