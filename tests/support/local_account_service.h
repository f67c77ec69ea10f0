#pragma once

#include "support/child_process.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::testing {

// The local account service on a free loopback port, with development codes and the test
// control endpoints; started in the constructor, stopped by PID in the destructor.
class LocalAccountService {
public:
    struct Options {
        bool https = false;   // serve with a certificate of the test CA (testCaPath())
        std::vector<std::string> arguments;   // further command-line options
        std::string program;                  // the service's program; empty: this build's
    };

    struct ScriptedReply {
        std::string path;
        std::optional<std::string> method;
        int status = 200;
        std::string body;
        std::string contentType = "application/json";
        std::chrono::milliseconds delay{0};
    };

    struct Reply {
        int status = 0;
        std::string body;
    };

    explicit LocalAccountService(Options options);
    LocalAccountService() : LocalAccountService(Options{}) {}
    ~LocalAccountService();
    LocalAccountService(const LocalAccountService &) = delete;
    LocalAccountService &operator=(const LocalAccountService &) = delete;

    const QUrl &baseURL() const { return baseURL_; }
    static QString testCaPath();

    // Sends one request to the service directly, bypassing the client under test.
    Reply request(const std::string &method, const std::string &path, const nlohmann::json &body = nullptr,
                  const std::string &accessToken = {}) const;

    // The same with a body of raw bytes, such as one too deep to build as a JSON value.
    Reply requestText(const std::string &method, const std::string &path, const std::string &body,
                      const std::string &accessToken = {}) const
    {
        return send(method, path, body, accessToken);
    }

    // The next request to `reply.path` (of `reply.method`, when given) gets this reply.
    void scriptNextReply(const ScriptedReply &reply) const;
    // The API requests received so far: method, path, contentType, authorized, body.
    nlohmann::json receivedRequests() const;
    nlohmann::json receivedRequests(const std::string &path) const;
    void clearReceivedRequests() const;
    void expireAccessTokens() const;
    // How many password hashes the service's sign-ins have checked so far.
    long long passwordHashChecks() const;

    // An identity token as the Apple sign-in of this service accepts it: HS256 with the
    // service's test key, whose nonce claim is the SHA-256 hex of `rawNonce`.
    QByteArray appleIdentityToken(const std::string &subject, const std::string &rawNonce) const;
    // The same with the nonce claim as given, as Apple writes a request's (already hashed) nonce.
    QByteArray appleIdentityTokenWithNonceClaim(const std::string &subject, const std::string &nonceClaim) const;

private:
    Reply send(const std::string &method, const std::string &path, const std::string &body,
               const std::string &accessToken) const;

    Options options_;
    std::string stateDir_;
    std::string appleKey_;
    QUrl baseURL_;
    std::unique_ptr<ChildProcess> process_;
};

} // namespace quorvel::testing
