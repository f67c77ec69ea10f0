// A mixed load on the local account service: each client keeps one connection alive and loops
// over a code request and a code sign-in for a fresh number, two reads of its profile, a read of
// its key/value list and two key/value writes. Prints requests per second, the p50 and p99 of
// each kind, and checks that every write answered 204 is in the database.
//   account_service_load [--service PATH] [--clients N] [--seconds S]
#include "started_service.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Shared by the client threads, so each change happens under mutex. Most go through add(), while
// writesStored is raised by LoadClient::run, which takes the same lock itself. main reads the
// fields without the lock, which holds only because it has joined every client thread by then.
struct Tally {
    std::mutex mutex;
    std::map<std::string, std::vector<double>> milliseconds;   // by request kind
    long long requests = 0;
    long long failures = 0;
    long long writesStored = 0;
    std::map<std::string, long long> failuresByAnswer;   // "kind status", status 0: no reply

    // ok is decided by the caller, so a status that is normally fine still counts as a failure if
    // it was not the expected one. A write answered 500 is filed under "write 500", a transfer
    // without a reply under "write 0". The time is recorded either way, so failed requests are
    // part of the percentiles.
    void add(const std::string &kind, double ms, int status, bool ok)
    {
        std::lock_guard lock(mutex);
        milliseconds[kind].push_back(ms);
        ++requests;
        if (!ok) {
            ++failures;
            ++failuresByAnswer[kind + " " + std::to_string(status)];
        }
    }
};

// Takes the values by copy, since it sorts them and the caller's order should stay. The index is
// rounded down: 0.5 of 5 values gives 2, the middle one, and of 4 values also 2, the upper of the
// two middle ones. The min keeps a fraction of 1 inside the vector, and an empty vector gives 0.
double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

// Always 11 digits, which fit the buffer with the closing zero: client 3 with serial 42 gives
// 13030000042. Numbers are distinct for client indexes below 100 and ten million serials each;
// beyond that the remainders make them repeat.
std::string phoneFor(int client, long long serial)
{
    char phone[16];
    std::snprintf(phone, sizeof phone, "13%02d%07lld", client % 100, serial % 10000000);
    return phone;
}

class LoadClient {
public:
    LoadClient(int port, int index, Tally &tally) : http_("127.0.0.1", port), index_(index), tally_(tally)
    {
        http_.set_keep_alive(true);
        // As the app's network stack does: no request waits on Nagle's algorithm.
        http_.set_tcp_nodelay(true);
        http_.set_read_timeout(30, 0);
    }

    // One timed request; the reply, or none when the transfer failed.
    httplib::Result send(const std::string &kind, const std::string &method, const std::string &path, const json &body,
                         int expected)
    {
        httplib::Headers headers;
        // The first sign-in of a client runs before it has a token, so its two requests go out
        // without this header.
        if (!token_.empty())
            headers.emplace("Authorization", "Bearer " + token_);
        const auto start = Clock::now();
        // The body is serialised inside the timed span, and for a GET it is ignored, which is why
        // callers pass nullptr there.
        httplib::Result result = method == "GET" ? http_.Get(path.c_str(), headers)
            : method == "PUT" ? http_.Put(path.c_str(), headers, body.dump(), "application/json")
                              : http_.Post(path.c_str(), headers, body.dump(), "application/json");
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        tally_.add(kind, ms, result ? result->status : 0, result && result->status == expected);
        return result;
    }

    // Works in two steps, as the login needs the code from the first reply. The service returns
    // that code in the body because StartedService passes --dev-codes. If either step is not
    // answered 200, the result is an empty string.
    std::string signInFresh(long long serial)
    {
        const std::string phone = phoneFor(index_, serial);
        const auto code = send("code", "POST", "/api/v1/auth/verification-codes", {{"phone", phone}, {"purpose", "LOGIN"}}, 200);
        if (!code || code->status != 200)
            return {};
        const json login{{"phone", phone},
                         {"verificationCode", json::parse(code->body)["developmentCode"]},
                         {"deviceType", "IOS"},
                         {"deviceId", "load"}};
        const auto signedIn = send("sign-in", "POST", "/api/v1/auth/login/sms", login, 200);
        return signedIn && signedIn->status == 200 ? json::parse(signedIn->body)["accessToken"].get<std::string>() : "";
    }

    // The deadline is checked only between rounds, so a round that began in time is finished after
    // it. That is why main divides by the measured time rather than by the requested seconds.
    void run(Clock::time_point until)
    {
        long long serial = 0;
        token_ = signInFresh(serial++);
        while (Clock::now() < until) {
            // The returned token is dropped on purpose: these sign-ins are load only, and the
            // reads and writes stay on the account of the first one.
            signInFresh(serial++);
            send("read", "GET", "/api/v1/users/me", nullptr, 200);
            send("read", "GET", "/api/v1/users/me", nullptr, 200);
            send("list", "GET", "/api/v1/users/me/common-info", nullptr, 200);
            for (int write = 0; write < 2; ++write) {
                // The serial has already moved on, so the first round writes k2-0 and k2-1 and the
                // next k3-0 and k3-1. A key is not reused within a client's run, so each stored
                // write adds a row instead of replacing one, and main can compare the count with
                // the rows.
                const std::string key = "k" + std::to_string(serial) + "-" + std::to_string(write);
                const auto put = send("write", "PUT", "/api/v1/users/me/common-info/" + key, {{"value", {serial, write}}}, 204);
                if (put && put->status == 204) {
                    std::lock_guard lock(tally_.mutex);
                    ++tally_.writesStored;
                }
            }
        }
    }

private:
    httplib::Client http_;
    int index_;
    Tally &tally_;
    std::string token_;
};

long long rowsIn(const std::string &database)
{
    sqlite3 *db = nullptr;
    // Stays -1 when the database cannot be opened or queried. No count of writes can equal that,
    // so main reports a mismatch instead of passing a check it could not make.
    long long rows = -1;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM common_info", -1, &statement, nullptr) == SQLITE_OK
            && sqlite3_step(statement) == SQLITE_ROW)
            rows = sqlite3_column_int64(statement, 0);
        // Both this and sqlite3_close accept null, so the failed paths need no cleanup of their
        // own.
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return rows;
}

} // namespace

int main(int argc, char **argv)
{
    std::string service = QUORVEL_ACCOUNT_SERVICE_PATH;
    int clients = 20;
    int seconds = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--service")
            service = argv[i + 1];
        else if (arg == "--clients")
            clients = std::atoi(argv[i + 1]);
        else if (arg == "--seconds")
            seconds = std::atoi(argv[i + 1]);
    }

    const auto started = quorvel::bench::StartedService::start(service, "account-service-load");
    if (!started)
        return 1;
    const int port = started->port();
    const std::string database = started->database();

    Tally tally;
    const auto start = Clock::now();
    const auto until = start + std::chrono::seconds(seconds);
    std::vector<std::thread> threads;
    // client is captured by value because the loop changes it while threads start. The rest is
    // captured by reference and outlives the threads, which are joined below.
    for (int client = 0; client < clients; ++client)
        threads.emplace_back([&, client] { LoadClient(port, client, tally).run(until); });
    for (std::thread &thread : threads)
        thread.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // The rows are counted once the service has stopped. The database file is still there, since
    // its folder is removed only when started is destroyed at the end of main.
    started->stop();

    const long long rows = rowsIn(database);
    std::printf("%s\n%d clients, %.1f s: %lld requests, %.0f requests/s, %lld failed\n", service.c_str(), clients,
                elapsed, tally.requests, double(tally.requests) / elapsed, tally.failures);
    for (const auto &[kind, values] : tally.milliseconds)
        std::printf("  %-8s %7zu  p50 %7.2f ms  p99 %7.2f ms\n", kind.c_str(), values.size(), percentile(values, 0.5),
                    percentile(values, 0.99));
    for (const auto &[answer, count] : tally.failuresByAnswer)
        std::printf("  failed: %s x%lld\n", answer.c_str(), count);
    std::printf("writes answered 204: %lld, rows stored: %lld%s\n", tally.writesStored, rows,
                rows == tally.writesStored ? "" : "  MISMATCH");
    // Only the stored rows decide the exit code; failed requests are printed but do not change it.
    return rows == tally.writesStored ? 0 : 1;
}
