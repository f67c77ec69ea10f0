// The app's requests to the local account service while other local processes hold connections
// that send half a request and never the rest. Every local process has the app's loopback
// address, so the flood comes from 127.0.0.1 itself, or spread over 127.0.0.1 to 127.0.0.N. The
// flood opens again each connection the service closes, as a patient attacker would (unless
// --refill 0: then it only keeps those the service keeps). Prints the
// time to answer a request on a fresh connection (as the app makes them): first with no flood,
// the baseline, then beside each flood.
//   half_sent_flood [--service PATH] [--connections 1000] [--addresses 40] [--requests 40] [--refill 1]
//                   [--first-address 1] (the spread flood from 127.0.0.N on; 2 leaves the app's own out)
#include "started_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char halfRequest[] = "GET /api/v1/users/me HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Half: ";

int connectFrom(const std::string &from, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(std::uint16_t(port));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0
        || ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Connections that each sent half a request, opened again whenever the service closes one.
class Flood {
public:
    Flood(int port, int connections, int addresses, int first, bool refill) : port_(port), refill_(refill)
    {
        for (int i = 0; i < connections; ++i)
            from_.push_back("127.0.0." + std::to_string(first + i % addresses));
        fds_.assign(from_.size(), -1);
        thread_ = std::thread([this] { run(); });
    }
    ~Flood()
    {
        stop_ = true;
        thread_.join();
        for (int fd : fds_)
            if (fd >= 0)
                ::close(fd);
    }
    // Whether every connection was open at least once.
    bool waitUntilOpen(std::chrono::seconds within)
    {
        const auto until = Clock::now() + within;
        while (!allOpened_ && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return allOpened_;
    }
    long long reopened() const { return reopened_; }

private:
    void open(std::size_t i)
    {
        fds_[i] = connectFrom(from_[i], port_);
        if (fds_[i] >= 0)
            ::send(fds_[i], halfRequest, sizeof halfRequest - 1, MSG_NOSIGNAL);
    }
    void run()
    {
        for (std::size_t i = 0; i < fds_.size() && !stop_; ++i)
            open(i);
        allOpened_ = true;
        std::vector<pollfd> entries(fds_.size());
        while (!stop_) {
            for (std::size_t i = 0; i < fds_.size(); ++i)
                entries[i] = {fds_[i], POLLIN, 0};
            if (::poll(entries.data(), entries.size(), 50) <= 0)
                continue;
            char buffer[512];
            for (std::size_t i = 0; i < fds_.size(); ++i) {
                if (!entries[i].revents)
                    continue;
                if (::recv(fds_[i], buffer, sizeof buffer, MSG_DONTWAIT) > 0)
                    continue;
                ::close(fds_[i]);
                fds_[i] = -1;
                if (refill_) {
                    open(i);
                    ++reopened_;
                }
            }
        }
    }

    int port_;
    bool refill_;
    std::vector<std::string> from_;
    std::vector<int> fds_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> allOpened_{false};
    std::atomic<long long> reopened_{0};
    std::thread thread_;
};

// One request on a fresh connection from 127.0.0.1, with TCP_NODELAY as the app's network stack
// has it: the milliseconds to its whole answer, negative (the milliseconds to the failure) when
// the connection was refused or reset, or no answer came within 10 s.
double timedRequest(int port)
{
    const auto start = Clock::now();
    const auto elapsed = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); };
    const int fd = connectFrom("127.0.0.1", port);
    if (fd < 0)
        return -elapsed();
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const std::string request =
        "GET /api/v1/users/me/common-info HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    const auto until = start + std::chrono::seconds(10);
    bool ended = false;
    while (!ended && Clock::now() < until) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 100) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            ended = true;
        else
            answer.append(buffer, std::size_t(n));
    }
    ::close(fd);
    if (answer.compare(0, 12, "HTTP/1.1 401") != 0)
        return -elapsed();
    return elapsed();
}

struct Figures {
    double p50 = 0, p95 = 0, max = 0;
    int failed = 0;
    double failedMax = 0; // the longest a failed request took to fail
};

Figures measure(int port, int requests)
{
    std::vector<double> times;
    Figures figures;
    for (int i = 0; i < requests; ++i) {
        const double ms = timedRequest(port);
        if (ms < 0) {
            ++figures.failed;
            figures.failedMax = std::max(figures.failedMax, -ms);
        } else
            times.push_back(ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::sort(times.begin(), times.end());
    const auto at = [&](double fraction) {
        return times.empty() ? 0 : times[std::min(times.size() - 1, std::size_t(fraction * double(times.size())))];
    };
    figures.p50 = at(0.5);
    figures.p95 = at(0.95);
    figures.max = times.empty() ? 0 : times.back();
    return figures;
}

void print(const char *run, const Figures &f, long long reopened)
{
    std::printf("  %-40s p50 %8.2f ms  p95 %8.2f ms  max %8.2f ms  unanswered %d (failing within %.0f ms)  "
                "reopened %lld\n",
                run, f.p50, f.p95, f.max, f.failed, f.failedMax, reopened);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    std::string service = QUORVEL_ACCOUNT_SERVICE_PATH;
    int connections = 1000;
    int addresses = 40;
    int requests = 40;
    bool refill = true;
    int first = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--service")
            service = argv[i + 1];
        else if (arg == "--connections")
            connections = std::atoi(argv[i + 1]);
        else if (arg == "--addresses")
            addresses = std::max(1, std::atoi(argv[i + 1]));
        else if (arg == "--requests")
            requests = std::atoi(argv[i + 1]);
        else if (arg == "--first-address")
            first = std::clamp(std::atoi(argv[i + 1]), 1, 200);
        else if (arg == "--refill")
            refill = std::atoi(argv[i + 1]) != 0;
    }
    // The flood's connections, and the service's (which inherits the limit) beside them.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < rlim_t(connections) + 64) {
        std::fprintf(stderr, "descriptors limited to %llu: too few for %d connections\n",
                     static_cast<unsigned long long>(files.rlim_cur), connections);
        return 1;
    }

    const auto started = quorvel::bench::StartedService::start(service, "account-service-flood");
    if (!started)
        return 1;
    const int port = started->port();
    std::printf("%s\n%d requests each, on fresh connections from 127.0.0.1; closed flood connections %s\n",
                service.c_str(), requests, refill ? "opened again" : "left closed");

    print("no flood (baseline)", measure(port, requests), 0);
    const struct {
        std::string name;
        int addresses;
        int first;
    } floods[] = {
        {std::to_string(connections) + " half-sent from 127.0.0.1", 1, 1},
        {std::to_string(connections) + " half-sent over 127.0.0." + std::to_string(first) + "-"
             + std::to_string(first + addresses - 1),
         addresses, first},
    };
    for (const auto &kind : floods) {
        Flood flood(port, connections, kind.addresses, kind.first, refill);
        if (!flood.waitUntilOpen(std::chrono::seconds(60))) {
            std::fprintf(stderr, "the flood could not open its connections\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const Figures figures = measure(port, requests);
        print(kind.name.c_str(), figures, flood.reopened());
    }
    print("no flood, after", measure(port, requests), 0);
    return 0;
}
