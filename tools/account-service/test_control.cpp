/*
 * Queues scripted replies and records API requests, so that a test can steer the service and look
 * at what reached it. The control handlers fill and read two lists that mutex_ guards, as httplib
 * may run handlers on several threads. answerScripted takes a reply off the first list, and the
 * post-routing hook adds to the second. The handlers keep `this` and a reference to the store, so
 * both must outlive the server's use of them.
 */
#include "test_control.h"

#include "connection_guard.h"
#include "http_json.h"

#include <chrono>
#include <thread>

namespace quorvel::accountservice {

using json = nlohmann::json;

std::optional<TestControl::ScriptedReply> TestControl::takeScripted(const std::string &method, const std::string &path)
{
    std::lock_guard lock(mutex_);
    for (auto it = scripted_.begin(); it != scripted_.end(); ++it) {
        // A reply without a method matches every method. The search runs from the oldest, so two
        // replies queued for one path answer two requests in the order they were posted.
        if (it->path == path && (!it->method || *it->method == method)) {
            ScriptedReply reply = std::move(*it);
            scripted_.erase(it);
            return reply;
        }
    }
    return std::nullopt;
}

bool TestControl::answerScripted(const httplib::Request &request, httplib::Response &response)
{
    auto scripted = takeScripted(request.method, request.path);
    if (!scripted)
        return false;
    // takeScripted has released the mutex by now, so a long delay holds up this request alone and
    // not the other handlers.
    std::this_thread::sleep_for(std::chrono::milliseconds(scripted->delayMilliseconds));
    response.status = scripted->status;
    // With an empty body no content is set, and the scripted content type goes unused.
    if (!scripted->body.empty())
        response.set_content(scripted->body, scripted->contentType.c_str());
    return true;
}

void TestControl::install(httplib::Server &server, AccountStore &store)
{
    server.set_post_routing_handler([this](const httplib::Request &request, httplib::Response &) {
        // rfind from position 0 can match only at the start, which makes this a prefix test; calls
        // to /_control/ are therefore not recorded.
        if (request.path.rfind("/api/v1/", 0) != 0)
            return;
        std::lock_guard lock(mutex_);
        // The hook runs once a response is ready, so entries stand in the order of answering, not
        // of arrival. Of the Authorization header only its presence is kept.
        requests_.push_back({{"method", request.method},
                             {"path", request.path},
                             {"address", clientAddress(request)},
                             {"contentType", request.get_header_value("Content-Type")},
                             {"authorized", request.has_header("Authorization")},
                             {"body", request.body}});
    });

    server.Post("/_control/replies", [this](const httplib::Request &request, httplib::Response &response) {
        // With exceptions off, malformed JSON gives a discarded value, which is no object and so
        // gets the same error as a missing path.
        const json body = json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("path") || !body["path"].is_string()) {
            sendError(response, errors::invalidRequest());
            return;
        }
        ScriptedReply reply;
        reply.path = body["path"];
        if (body.contains("method"))
            reply.method = body["method"].get<std::string>();
        reply.status = body.value("status", 200);
        reply.body = body.value("body", std::string());
        reply.contentType = body.value("contentType", std::string("application/json"));
        // The default's type decides what value() returns, hence 0LL. A body with only a path
        // scripts an empty 200 reply without delay, for any method.
        reply.delayMilliseconds = body.value("delayMilliseconds", 0LL);
        std::lock_guard lock(mutex_);
        scripted_.push_back(std::move(reply));
        sendNoContent(response);
    });

    server.Get("/_control/requests", [this](const httplib::Request &, httplib::Response &response) {
        std::lock_guard lock(mutex_);
        // The list is turned into JSON under the lock and is not emptied by reading; only the
        // DELETE below clears it.
        sendJson(response, 200, json(requests_));
    });

    server.Delete("/_control/requests", [this](const httplib::Request &, httplib::Response &response) {
        std::lock_guard lock(mutex_);
        requests_.clear();
        sendNoContent(response);
    });

    server.Get("/_control/password-hash-checks", [&store](const httplib::Request &, httplib::Response &response) {
        sendJson(response, 200, json{{"count", store.passwordHashChecks()}});
    });

    server.Post("/_control/expire-access-tokens", [&store](const httplib::Request &, httplib::Response &response) {
        store.expireAccessTokens();
        sendNoContent(response);
    });
}

} // namespace quorvel::accountservice
