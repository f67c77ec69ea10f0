#include "support/local_account_service.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <httplib.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <random>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#if !defined(QUORVEL_ACCOUNT_SERVICE_PATH) || !defined(QUORVEL_TEST_CERTIFICATES)
#error "the account service's path and the test certificate folder must be defined"
#endif

namespace quorvel::testing {
namespace {

using json = nlohmann::json;

std::string randomKey()
{
    std::random_device device;
    std::string key;
    for (int i = 0; i < 32; ++i)
        key.push_back("0123456789abcdef"[device() % 16]);
    return key;
}

QByteArray base64Url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

void stopProcess(pid_t &pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 250; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

} // namespace

LocalAccountService::LocalAccountService(Options options) : options_(std::move(options)), appleKey_(randomKey())
{
    char stateTemplate[] = "/tmp/quorvel-account-service.XXXXXX";
    if (!mkdtemp(stateTemplate))
        throw std::runtime_error("cannot make the account service's state folder");
    stateDir_ = stateTemplate;
    const std::string keyPath = stateDir_ + "/apple-token.key";
    std::ofstream(keyPath, std::ios::binary) << appleKey_;

    std::vector<std::string> argv{QUORVEL_ACCOUNT_SERVICE_PATH, "--port", "0", "--database", ":memory:", "--dev-codes",
                                  "--test-control", "--apple-token-key-file", keyPath};
    if (options_.https) {
        argv.insert(argv.end(), {"--tls-certificate", QUORVEL_TEST_CERTIFICATES "/server.pem", "--tls-key",
                                 QUORVEL_TEST_CERTIFICATES "/server.key"});
    }
    argv.insert(argv.end(), options_.arguments.begin(), options_.arguments.end());

    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    const std::string logPath = stateDir_ + "/service.log";
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (log >= 0)
            dup2(log, 2);
        std::vector<char *> args;
        for (auto &arg : argv)
            args.push_back(arg.data());
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);

    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (line.empty() || line.back() != '\n') {
        pollfd pfd{fds[0], POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || poll(&pfd, 1, int(left.count())) <= 0)
            break;
        char buffer[128];
        const ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        line.append(buffer, size_t(got));
    }
    close(fds[0]);
    const std::string prefix = "listening on ";
    if (line.rfind(prefix, 0) != 0 || line.back() != '\n') {
        stopProcess(pid_);
        throw std::runtime_error("the account service did not start; see " + logPath);
    }
    line.pop_back();
    baseURL_ = QUrl(QString::fromStdString(line.substr(prefix.size())));
}

LocalAccountService::~LocalAccountService()
{
    stopProcess(pid_);
    std::remove((stateDir_ + "/apple-token.key").c_str());
    std::remove((stateDir_ + "/service.log").c_str());
    rmdir(stateDir_.c_str());
}

QString LocalAccountService::testCaPath()
{
    return QStringLiteral(QUORVEL_TEST_CERTIFICATES "/ca.pem");
}

LocalAccountService::Reply LocalAccountService::send(const std::string &method, const std::string &path,
                                                     const std::string &body, const std::string &accessToken) const
{
    const std::string host = baseURL_.host().toStdString();
    const int port = baseURL_.port();
    std::unique_ptr<httplib::ClientImpl> client;
    if (options_.https) {
        auto secure = std::make_unique<httplib::SSLClient>(host, port);
        secure->set_ca_cert_path(QUORVEL_TEST_CERTIFICATES "/ca.pem");
        secure->enable_server_certificate_verification(true);
        client = std::move(secure);
    } else {
        client = std::make_unique<httplib::ClientImpl>(host, port);
    }
    httplib::Headers headers;
    if (!accessToken.empty())
        headers.emplace("Authorization", "Bearer " + accessToken);
    httplib::Request request;
    request.method = method;
    request.path = path;
    request.headers = headers;
    request.body = body;
    if (!body.empty())
        request.set_header("Content-Type", "application/json");
    const httplib::Result result = client->send(request);
    if (!result)
        throw std::runtime_error("the account service did not answer " + method + " " + path);
    return {result->status, result->body};
}

LocalAccountService::Reply LocalAccountService::request(const std::string &method, const std::string &path,
                                                        const json &body, const std::string &accessToken) const
{
    return send(method, path, body.is_null() ? std::string() : body.dump(), accessToken);
}

void LocalAccountService::scriptNextReply(const ScriptedReply &reply) const
{
    json body{{"path", reply.path},
              {"status", reply.status},
              {"body", reply.body},
              {"contentType", reply.contentType},
              {"delayMilliseconds", reply.delay.count()}};
    if (reply.method)
        body["method"] = *reply.method;
    if (send("POST", "/_control/replies", body.dump(), {}).status != 204)
        throw std::runtime_error("the account service refused a scripted reply");
}

json LocalAccountService::receivedRequests() const
{
    return json::parse(send("GET", "/_control/requests", {}, {}).body);
}

json LocalAccountService::receivedRequests(const std::string &path) const
{
    json matching = json::array();
    for (const json &entry : receivedRequests())
        if (entry["path"] == path)
            matching.push_back(entry);
    return matching;
}

void LocalAccountService::clearReceivedRequests() const
{
    send("DELETE", "/_control/requests", {}, {});
}

void LocalAccountService::expireAccessTokens() const
{
    send("POST", "/_control/expire-access-tokens", {}, {});
}

QByteArray LocalAccountService::appleIdentityToken(const std::string &subject, const std::string &rawNonce) const
{
    const QByteArray nonceDigest =
        QCryptographicHash::hash(QByteArray::fromStdString(rawNonce), QCryptographicHash::Sha256).toHex();
    return appleIdentityTokenWithNonceClaim(subject, nonceDigest.toStdString());
}

QByteArray LocalAccountService::appleIdentityTokenWithNonceClaim(const std::string &subject,
                                                                 const std::string &nonceClaim) const
{
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    const json header{{"alg", "HS256"}, {"typ", "JWT"}};
    const json claims{{"iss", "https://appleid.apple.com"}, {"aud", "com.quorvel.desktop"},
                      {"sub", subject},                     {"nonce", nonceClaim},
                      {"iat", now.count()},                 {"exp", now.count() + 600}};
    const QByteArray signingInput = base64Url(QByteArray::fromStdString(header.dump())) + '.'
        + base64Url(QByteArray::fromStdString(claims.dump()));
    const QByteArray signature =
        QMessageAuthenticationCode::hash(signingInput, QByteArray::fromStdString(appleKey_), QCryptographicHash::Sha256);
    return signingInput + '.' + base64Url(signature);
}

} // namespace quorvel::testing
