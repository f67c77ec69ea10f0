/*
 * Runs the account service as a child process and talks to it over HTTP or HTTPS. The constructor
 * writes a fresh signing key to a private folder, starts the service with that file and reads the
 * base URL from its first announcement. Requests and control calls then go through send(), which
 * builds a client from that URL. Identity tokens are made locally, without a request, and signed
 * with the same key, which is how the service can check them.
 */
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

// Each of the 32 characters carries 4 random bits, 128 in total. The key is used as this text and
// is not decoded from hex, both in the key file and in the token signature.
std::string randomKey()
{
    std::random_device device;
    std::string key;
    for (int i = 0; i < 32; ++i)
        key.push_back("0123456789abcdef"[device() % 16]);
    return key;
}

// JWT parts use the URL alphabet without padding: the single byte 0xFF becomes "_w", where plain
// base64 gives "/w==".
QByteArray base64Url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

} // namespace

LocalAccountService::LocalAccountService(Options options) : options_(std::move(options)), appleKey_(randomKey())
{
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char stateTemplate[] = "/tmp/quorvel-account-service.XXXXXX";
    if (!mkdtemp(stateTemplate))
        throw std::runtime_error("cannot make the account service's state folder");
    stateDir_ = stateTemplate;
    const std::string keyPath = stateDir_ + "/apple-token.key";
    // The temporary stream is closed at the end of this statement, so the key is on disk before
    // the service starts.
    std::ofstream(keyPath, std::ios::binary) << appleKey_;

    const std::string program = options_.program.empty() ? QUORVEL_ACCOUNT_SERVICE_PATH : options_.program;
    // With port 0 the system picks a free port, so the real one is known only from the
    // announcement read below.
    std::vector<std::string> argv{program, "--port", "0", "--database", ":memory:", "--dev-codes",
                                  "--test-control", "--apple-token-key-file", keyPath,
                                  // Tests ask for many codes in a row; the limits are tested on their own.
                                  "--code-request-interval", "0", "--code-requests-per-hour", "1000000"};
    if (options_.https) {
        argv.insert(argv.end(), {"--tls-certificate", QUORVEL_TEST_CERTIFICATES "/server.pem", "--tls-key",
                                 QUORVEL_TEST_CERTIFICATES "/server.key"});
    }
    argv.insert(argv.end(), options_.arguments.begin(), options_.arguments.end());

    const std::string logPath = stateDir_ + "/service.log";
    // The service prints its address on stdout once it listens.
    process_ = std::make_unique<ChildProcess>(ChildProcess::Options{.argv = argv, .announceFd = 1, .logPath = logPath});
    const auto announced = process_->readAnnouncement(std::chrono::seconds(15));
    const std::string prefix = "listening on ";
    // rfind with position 0 tests just the start of the line. A throw here leaves the constructor,
    // so the destructor does not run and the log named in the message stays on disk.
    if (!announced || announced->rfind(prefix, 0) != 0)
        throw std::runtime_error("the account service did not start; see " + logPath);
    // The prefix is 13 characters long with its trailing space, so what remains is the URL alone.
    baseURL_ = QUrl(QString::fromStdString(announced->substr(prefix.size())));
}

LocalAccountService::~LocalAccountService()
{
    // The service goes first, so that it no longer uses the files removed next. rmdir removes an
    // empty folder only, so any other file left in it keeps the folder in place.
    process_.reset();
    std::remove((stateDir_ + "/apple-token.key").c_str());
    std::remove((stateDir_ + "/service.log").c_str());
    rmdir(stateDir_.c_str());
}

QString LocalAccountService::testCaPath()
{
    return QStringLiteral(QUORVEL_TEST_CERTIFICATES "/ca.pem");
}

// Makes a new client for each call, so no connection or header carries over between requests. An
// HTTP error status is returned as a normal reply; an exception means that no response came at
// all.
LocalAccountService::Reply LocalAccountService::send(const std::string &method, const std::string &path,
                                                     const std::string &body, const std::string &accessToken) const
{
    const std::string host = baseURL_.host().toStdString();
    const int port = baseURL_.port();
    // SSLClient derives from ClientImpl, so one pointer serves both schemes and the code below
    // need not know which is in use.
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
    // A null body, the default, is sent as no body at all; dump() would turn it into the four
    // characters "null".
    return send(method, path, body.is_null() ? std::string() : body.dump(), accessToken);
}

void LocalAccountService::scriptNextReply(const ScriptedReply &reply) const
{
    json body{{"path", reply.path},
              {"status", reply.status},
              {"body", reply.body},
              {"contentType", reply.contentType},
              {"delayMilliseconds", reply.delay.count()}};
    // Left out when no method is given, so that the reply is not tied to one.
    if (reply.method)
        body["method"] = *reply.method;
    // Anything but 204 throws, so a test does not go on with a reply that was never set up.
    if (send("POST", "/_control/replies", body.dump(), {}).status != 204)
        throw std::runtime_error("the account service refused a scripted reply");
}

json LocalAccountService::receivedRequests() const
{
    return json::parse(send("GET", "/_control/requests", {}, {}).body);
}

// Filters the full list by exact path and keeps its order; without a match the result is an empty
// array, not null.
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

long long LocalAccountService::passwordHashChecks() const
{
    return json::parse(send("GET", "/_control/password-hash-checks", {}, {}).body).at("count").get<long long>();
}

QByteArray LocalAccountService::appleIdentityToken(const std::string &subject, const std::string &rawNonce) const
{
    // The claim holds the digest as 64 lowercase hex digits, not as raw bytes: the nonce "abc"
    // gives a text that starts with "ba7816bf".
    const QByteArray nonceDigest =
        QCryptographicHash::hash(QByteArray::fromStdString(rawNonce), QCryptographicHash::Sha256).toHex();
    return appleIdentityTokenWithNonceClaim(subject, nonceDigest.toStdString());
}

QByteArray LocalAccountService::appleIdentityTokenWithNonceClaim(const std::string &subject,
                                                                 const std::string &nonceClaim) const
{
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    const json header{{"alg", "HS256"}, {"typ", "JWT"}};
    // Times are whole seconds since the epoch, and the token lasts ten minutes: issued at 1000, it
    // expires at 1600.
    const json claims{{"iss", "https://appleid.apple.com"}, {"aud", "com.quorvel.desktop"},
                      {"sub", subject},                     {"nonce", nonceClaim},
                      {"iat", now.count()},                 {"exp", now.count() + 600}};
    // The signature covers the encoded text "header.claims", not the JSON, so these exact bytes
    // must also go into the token returned.
    const QByteArray signingInput = base64Url(QByteArray::fromStdString(header.dump())) + '.'
        + base64Url(QByteArray::fromStdString(claims.dump()));
    const QByteArray signature =
        QMessageAuthenticationCode::hash(signingInput, QByteArray::fromStdString(appleKey_), QCryptographicHash::Sha256);
    return signingInput + '.' + base64Url(signature);
}

} // namespace quorvel::testing
