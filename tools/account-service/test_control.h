#pragma once

#include "account_store.h"

#include <nlohmann/json.hpp>

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace quorvel::accountservice {

// The test-only control endpoints under /_control/, outside the API: they script the next reply
// of an API path (status, body, delay), record the API requests received (with the client's
// address), count the password hashes checked, and expire every access token. Installed only
// with --test-control.
class TestControl {
public:
    void install(httplib::Server &server, AccountStore &store);
    // Answers an API request with its scripted reply, if one is waiting.
    bool answerScripted(const httplib::Request &request, httplib::Response &response);

private:
    struct ScriptedReply {
        std::string path;
        std::optional<std::string> method;
        int status = 200;
        std::string body;
        std::string contentType;
        long long delayMilliseconds = 0;
    };

    std::optional<ScriptedReply> takeScripted(const std::string &method, const std::string &path);

    std::mutex mutex_;
    std::deque<ScriptedReply> scripted_;
    std::vector<nlohmann::json> requests_;
};

} // namespace quorvel::accountservice
