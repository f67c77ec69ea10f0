#include "http_json.h"

namespace quorvel::accountservice {

using json = nlohmann::json;

void sendJson(httplib::Response &response, int status, const json &body)
{
    response.status = status;
    response.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void sendError(httplib::Response &response, const ApiError &error)
{
    sendJson(response, error.status, {{"code", error.code}, {"message", error.message}});
}

void sendNoContent(httplib::Response &response)
{
    response.status = 204;
}

json jsonObjectBody(const httplib::Request &request)
{
    json body = json::parse(request.body, nullptr, false);
    if (!body.is_object())
        throw errors::invalidRequest();
    return body;
}

std::string requiredString(const json &body, const char *key)
{
    const auto it = body.find(key);
    if (it == body.end() || !it->is_string())
        throw errors::invalidRequest();
    return it->get<std::string>();
}

std::optional<std::string> optionalString(const json &body, const char *key)
{
    const auto it = body.find(key);
    if (it == body.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw errors::invalidRequest();
    return it->get<std::string>();
}

} // namespace quorvel::accountservice
