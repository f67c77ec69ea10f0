// How long the local account service takes to refuse a password sign-in: for a number with an
// account and a password (the baseline), for a number without an account, and for an account
// without a password. A caller must not tell them apart by the time, so the ratios to the
// baseline should stay near 1. The kinds take turns in each round, each with a fresh number.
//   wrong_password_timing [--service PATH] [--rounds N]
#include "started_service.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// The values index phones, milliseconds and kindNames alike, so a new kind goes before kindCount
// and needs its name at the same place in kindNames.
enum Kind { knownWithPassword, unknownNumber, withoutPassword, kindCount };
constexpr std::array<const char *, kindCount> kindNames{"known number, wrong password", "unknown number",
                                                        "account without a password"};

// Sorts its own copy and rounds the index down: with 30 values the p50 is the one at index 15 and
// the p90 the one at index 27. No values give 0, which main relies on for its baseline check.
double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

// Sends one request at a time over one client. Keep-alive lets a timed sign-in reuse the
// connection that the set-up requests opened, so that connecting need not be part of the figure.
class Caller {
public:
    explicit Caller(int port) : http_("127.0.0.1", port)
    {
        http_.set_keep_alive(true);
        http_.set_tcp_nodelay(true);
        http_.set_read_timeout(30, 0);
    }

    // A number no one has used in this run.
    std::string freshPhone() { return "137" + std::to_string(10000000 + serial_++); }

    // Signs in with a code that code() requests while the body is being built, so this makes two
    // requests. The result rests on the status of the second one alone.
    bool signUp(const std::string &phone)
    {
        const auto reply = post("/api/v1/auth/login/sms", {{"phone", phone},
                                                           {"verificationCode", code(phone, "LOGIN")},
                                                           {"deviceType", "MACOS"},
                                                           {"deviceId", "wrong-password-timing"}});
        return reply && reply->status == 200;
    }

    // Sets the password through the forgotten-password steps, with a second code of its own
    // purpose. The number must have been through signUp() first. The password set here must differ
    // from the one timedWrongSignIn() sends, or the baseline would no longer measure a refusal.
    bool setPassword(const std::string &phone)
    {
        const auto reply = post("/api/v1/auth/password/forgot/complete", {{"phone", phone},
                                                                          {"verificationCode", code(phone, "FORGOT_PASSWORD")},
                                                                          {"newPassword", "correct horse battery"}});
        return reply && reply->status == 204;
    }

    // Milliseconds to the refusal of a wrong password; negative when the answer was not the 401.
    double timedWrongSignIn(const std::string &phone)
    {
        // Built before the clock starts, so that only serialising it and the exchange itself are
        // timed.
        const json body{{"phone", phone}, {"password", "wrong password"}, {"deviceType", "MACOS"}, {"deviceId", "timing"}};
        const auto start = Clock::now();
        const auto reply = post("/api/v1/auth/login/password", body);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        return reply && reply->status == 401 ? ms : -1;
    }

private:
    httplib::Result post(const std::string &path, const json &body)
    {
        return http_.Post(path.c_str(), body.dump(), "application/json");
    }

    // The code is read from the reply itself, which relies on the service running with
    // --dev-codes. A failed request or a reply without the field gives an empty string, and the
    // caller sends that on.
    std::string code(const std::string &phone, const std::string &purpose)
    {
        const auto reply = post("/api/v1/auth/verification-codes", {{"phone", phone}, {"purpose", purpose}});
        return reply && reply->status == 200 ? json::parse(reply->body).value("developmentCode", "") : "";
    }

    httplib::Client http_;
    long long serial_ = 0;
};

} // namespace

int main(int argc, char **argv)
{
    std::string service = QUORVEL_ACCOUNT_SERVICE_PATH;
    int rounds = 30;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--service")
            service = argv[i + 1];
        else if (arg == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
    }

    // Each round asks for three codes, two of them for the same number in quick succession, so 30
    // rounds need 90. The options set the interval between requests to 0 and the hourly number far
    // above that, so the set-up is not held up.
    const auto started = quorvel::bench::StartedService::start(
        service, "wrong-password-timing", {"--code-request-interval", "0", "--code-requests-per-hour", "1000000"});
    if (!started)
        return 1;
    Caller caller(started->port());

    std::array<std::vector<double>, kindCount> milliseconds;
    int failures = 0;
    for (int round = 0; round < rounds; ++round) {
        std::array<std::string, kindCount> phones;
        phones[knownWithPassword] = caller.freshPhone();
        phones[unknownNumber] = caller.freshPhone();
        phones[withoutPassword] = caller.freshPhone();
        // The order matters: the password can only be set once the account exists. The unknown
        // number is left out here on purpose, as it must have no account when it is timed.
        if (!caller.signUp(phones[knownWithPassword]) || !caller.setPassword(phones[knownWithPassword])
            || !caller.signUp(phones[withoutPassword])) {
            std::fprintf(stderr, "cannot make the round's accounts; see %s/service.log\n", started->folder().c_str());
            return 1;
        }
        for (int turn = 0; turn < kindCount; ++turn) {
            // Rotates the order by one each round: 0 1 2, then 1 2 0, then 2 0 1. Over three
            // rounds each kind has each place once, so an effect of going first or last falls on
            // all of them alike.
            const int kind = (round + turn) % kindCount;
            const double ms = caller.timedWrongSignIn(phones[kind]);
            // An answer other than 401 is counted but kept out of the times, since it did not
            // measure a refusal.
            if (ms < 0)
                ++failures;
            else
                milliseconds[kind].push_back(ms);
        }
    }

    const double baseline = percentile(milliseconds[knownWithPassword], 0.5);
    std::printf("%s\n%d rounds, each kind once a round in turn\n", service.c_str(), rounds);
    for (int kind = 0; kind < kindCount; ++kind)
        std::printf("  %-30s p50 %7.2f ms  p90 %7.2f ms  p50 / baseline %.2f\n", kindNames[kind],
                    percentile(milliseconds[kind], 0.5), percentile(milliseconds[kind], 0.9),
                    baseline > 0 ? percentile(milliseconds[kind], 0.5) / baseline : 0);
    if (failures)
        std::printf("answers other than 401: %d\n", failures);
    // The ratios are for the reader to judge and do not affect the exit code; only unexpected
    // answers do.
    return failures ? 1 : 0;
}
