/*
 * Translates between HTTP messages and JSON. A handler parses the body with jsonObjectBody(), then
 * picks fields from the result with requiredString() and optionalString(); input of the wrong
 * shape leaves them as an exception. sendError() turns an ApiError into the JSON answer.
 */
#include "http_json.h"

namespace quorvel::accountservice {

using json = nlohmann::json;

void sendJson(httplib::Response &response, int status, const json &body)
{
    response.status = status;
    // Invalid UTF-8 is written as the replacement character; by default dump() would throw on it.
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

namespace {

struct NestingTooDeep {};

} // namespace

json jsonObjectBody(const httplib::Request &request)
{
    // Depth is checked during parsing, so a deep body is abandoned early. The outermost container
    // has depth 0: with a limit of 2, {"a":[1]} passes and {"a":[[1]]} throws.
    const json::parser_callback_t limitDepth = [](int depth, json::parse_event_t event, json &) {
        if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start)
            && depth >= maxBodyDepth)
            throw NestingTooDeep{};
        return true;
    };
    json body;
    try {
        body = json::parse(request.body, limitDepth);
    } catch (const NestingTooDeep &) {
        throw ApiError{400, "NESTING_TOO_DEEP", "数据嵌套层级过深"};
    } catch (const json::exception &) {
        throw errors::invalidRequest();
    }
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
    // A missing key and null both give nullopt, while a number is refused.
    const auto it = body.find(key);
    if (it == body.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw errors::invalidRequest();
    return it->get<std::string>();
}

} // namespace quorvel::accountservice
