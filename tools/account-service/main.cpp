// quorvel-account-service: a local implementation of the account API, for development and tests.
#include "account_store.h"
#include "api.h"
#include "connection_guard.h"
#include "http_json.h"
#include "httplib_seam.h"
#include "listening_socket.h"
#include "secrets.h"
#include "test_control.h"

#include "accounts/default_service_port.h"

#include <httplib.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace quorvel::accountservice;

constexpr const char *usage = R"(usage: quorvel-account-service [options]

  --host ADDRESS              address to listen on (default 127.0.0.1); an address off
                              loopback needs --tls-certificate and --tls-key
  --port N                    port to listen on; 0 picks a free one (default %u)
  --database PATH             SQLite database; ":memory:" keeps nothing (default
                              $XDG_DATA_HOME/quorvel-account-service/accounts.sqlite)
  --dev-codes                 put each verification code into its reply and print it
                              (no SMS is sent)
  --access-token-lifetime S   seconds an access token stays valid (default 3600)
  --code-request-interval S   seconds before a phone number may ask again for a code of
                              the same purpose (default 60)
  --code-requests-per-hour N  codes one phone number may ask for in an hour (default 5)
  --tls-certificate FILE      serve HTTPS with this PEM certificate chain ...
  --tls-key FILE              ... and this PEM private key
  --apple-token-key-file FILE key that signs test identity tokens for Apple sign-in (HS256);
                              without it Apple sign-in is refused
  --apple-audience ID         audience those tokens must name (default com.quorvel.desktop)
  --test-control              enable the test-only /_control/ endpoints

Prints "listening on <url>" once it accepts connections; stops on SIGTERM or SIGINT.
Started by systemd's socket activation (LISTEN_PID and LISTEN_FDS=1), it serves on the
socket it was given, descriptor 3, in place of --host and --port.
)";

struct Options {
    std::string host = "127.0.0.1";
    int port = quorvel::accounts::defaultAccountServicePort;
    std::string database;
    bool developmentCodes = false;
    long long accessTokenLifetime = 3600;
    long long codeRequestInterval = 60;
    int codeRequestsPerHour = 5;
    std::string tlsCertificate;
    std::string tlsKey;
    std::string appleKeyFile;
    std::string appleAudience = "com.quorvel.desktop";
    bool testControl = false;
};

std::string defaultDatabase()
{
    const char *dataHome = std::getenv("XDG_DATA_HOME");
    const char *home = std::getenv("HOME");
    const std::string base = dataHome && *dataHome ? dataHome : std::string(home ? home : ".") + "/.local/share";
    const std::filesystem::path folder = std::filesystem::path(base) / "quorvel-account-service";
    // The folder is made directly, not through a shell, so no name in the environment can become a command.
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error || ::chmod(folder.c_str(), 0700) != 0)
        throw std::runtime_error("cannot make " + folder.string());
    return (folder / "accounts.sqlite").string();
}

bool parse(int argc, char **argv, Options &options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw std::invalid_argument(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--host")
            options.host = value();
        else if (arg == "--port")
            options.port = std::stoi(value());
        else if (arg == "--database")
            options.database = value();
        else if (arg == "--dev-codes")
            options.developmentCodes = true;
        else if (arg == "--access-token-lifetime")
            options.accessTokenLifetime = std::stoll(value());
        else if (arg == "--code-request-interval")
            options.codeRequestInterval = std::stoll(value());
        else if (arg == "--code-requests-per-hour")
            options.codeRequestsPerHour = std::stoi(value());
        else if (arg == "--tls-certificate")
            options.tlsCertificate = value();
        else if (arg == "--tls-key")
            options.tlsKey = value();
        else if (arg == "--apple-token-key-file")
            options.appleKeyFile = value();
        else if (arg == "--apple-audience")
            options.appleAudience = value();
        else if (arg == "--test-control")
            options.testControl = true;
        else
            return false;
    }
    return options.port >= 0 && options.port <= 65535 && options.accessTokenLifetime > 0
        && options.codeRequestInterval >= 0 && options.codeRequestsPerHour > 0
        && options.tlsCertificate.empty() == options.tlsKey.empty();
}

std::string readFile(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

bool isLoopback(const std::string &host)
{
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return host == "localhost" || (inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6));
}

int run(const Options &options)
{
    const bool tls = !options.tlsCertificate.empty();
    // A socket from systemd is served as the socket unit bound it; --host and --port bind one.
    const std::optional<int> activated = activationSocket();
    const std::string host = activated ? boundAddressOf(*activated).host : options.host;
    if (!tls && !isLoopback(host)) {
        std::cerr << "quorvel-account-service: refusing to listen on " << host
                  << " without TLS: passwords, codes and tokens would cross the network in the clear. "
                     "Give --tls-certificate and --tls-key, or listen on a loopback address.\n";
        return 2;
    }
    if (options.developmentCodes)
        std::cerr << "quorvel-account-service: warning: --dev-codes is on: every verification code is sent back in "
                     "its reply and printed here, so anyone who can reach this service can sign in as any phone "
                     "number. Use it for development only.\n";

    StoreSettings settings;
    settings.developmentCodes = options.developmentCodes;
    settings.accessTokenLifetimeSeconds = options.accessTokenLifetime;
    settings.codeRequestIntervalSeconds = options.codeRequestInterval;
    settings.codeRequestsPerHour = options.codeRequestsPerHour;
    AccountStore store(options.database.empty() ? defaultDatabase() : options.database, settings);

    std::optional<IdentityTokenPolicy> applePolicy;
    if (!options.appleKeyFile.empty())
        applePolicy = IdentityTokenPolicy{readFile(options.appleKeyFile), options.appleAudience};

    std::optional<TlsContext> tlsContext;
    if (tls) {
        tlsContext.emplace(options.tlsCertificate, options.tlsKey);
        if (!tlsContext->get()) {
            std::cerr << "cannot load the TLS certificate or key\n";
            return 1;
        }
    }

    ConnectionLimits limits;
    // Connections held are bounded by the descriptors left once every thread has both ends of its
    // private connection and the service its own: past those, accept would fail for the app as
    // much as for a flood.
    if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        const long long spare =
            static_cast<long long>(files.rlim_cur) - 2 * static_cast<long long>(limits.threads) - 64;
        limits.held = std::size_t(std::clamp<long long>(spare, 64, static_cast<long long>(limits.held)));
    }
    PrivateSocketFolder privateFolder;
    httplib::Server server;
    server.new_task_queue = [threads = limits.threads] { return new ServerTaskQueue(threads); };
    // httplib hears only the guard, which holds each client to the limits' times; its own are
    // set past those, so that they never cut short a request the guard still allows.
    const auto backstop = limits.headers + limits.body;
    server.set_read_timeout(backstop);
    server.set_write_timeout(backstop);
    // One request a private connection, whatever the request says: a body httplib leaves unread
    // is never read as another request.
    server.set_keep_alive_max_count(1);
    server.set_payload_max_length(limits.request.body);
    // Method, path and status only: bodies and headers carry codes, passwords and tokens.
    server.set_logger([](const httplib::Request &request, const httplib::Response &response) {
        std::fprintf(stderr, "%s %s -> %d\n", request.method.c_str(), request.path.c_str(), response.status);
    });

    TestControl control;
    ReplyOverride scripted;
    if (options.testControl) {
        control.install(server, store);
        scripted = [&control](const httplib::Request &request, httplib::Response &response) {
            return control.answerScripted(request, response);
        };
    }
    installApi(server, store, applePolicy, scripted);

    // A local socket has no port; httplib asks for one all the same, and would look up which it
    // got for a 0.
    server.set_address_family(AF_UNIX);
    if (!server.bind_to_port(privateFolder.socketPath(), 80)) {
        std::cerr << "cannot listen on " << privateFolder.socketPath() << "\n";
        return 1;
    }
    const int listener = activated ? *activated : listenOn(options.host, options.port);
    if (listener < 0) {
        std::cerr << "cannot listen on " << options.host << ":" << options.port << "\n";
        return 1;
    }
    const int port = boundAddressOf(listener).port;
    ConnectionGuard guard(limits, listener, privateFolder.socketPath(), tls ? tlsContext->get() : nullptr,
                          [](int status) {
                              httplib::Response response;
                              sendError(response, {status, "HTTP_ERROR", "请求无法处理"});
                              return response.body;
                          });

    std::atomic<bool> httpEnded{false};
    std::thread http([&] {
        server.listen_after_bind();
        httpEnded = true;
    });
    // Not before httplib runs: a stop before then would not reach it.
    while (!server.is_running() && !httpEnded)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (httpEnded) {
        http.join();
        std::cerr << "cannot serve on " << privateFolder.socketPath() << "\n";
        return 1;
    }
    const bool bracket = host.find(':') != std::string::npos;
    std::printf("listening on %s://%s%s%s:%d\n", tls ? "https" : "http", bracket ? "[" : "", host.c_str(),
                bracket ? "]" : "", port);
    std::fflush(stdout);

    // Signals are taken by a thread of their own, so stopping runs outside a signal handler.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    std::thread stopper([&] {
        int received = 0;
        sigwait(&stopSignals, &received);
        guard.stop();
    });
    guard.serve();
    server.stop();
    http.join();
    if (stopper.joinable()) {
        pthread_kill(stopper.native_handle(), SIGTERM);
        stopper.join();
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Blocked before any thread starts, so only the stopper thread receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // TLS writes to a socket without MSG_NOSIGNAL: a client gone mid-answer must not end the service.
    std::signal(SIGPIPE, SIG_IGN);
    // Each connection holds up to three descriptors: the client's and both ends of httplib's.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }

    Options options;
    try {
        if (!parse(argc, argv, options)) {
            std::fprintf(stderr, usage, unsigned(quorvel::accounts::defaultAccountServicePort));
            return 2;
        }
        if (!secrets::initialize()) {
            std::cerr << "cannot start libsodium\n";
            return 1;
        }
        return run(options);
    } catch (const std::exception &error) {
        std::cerr << "quorvel-account-service: " << error.what() << "\n";
        return 1;
    }
}
