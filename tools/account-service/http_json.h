#pragma once

#include "api_error.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

// JSON replies and strict reading of JSON request bodies.
namespace quorvel::accountservice {

void sendJson(httplib::Response &response, int status, const nlohmann::json &body);
void sendError(httplib::Response &response, const ApiError &error);
void sendNoContent(httplib::Response &response);

// Request bodies nest no deeper than this: writing a value out again recurses, so a deeper one
// could exhaust the stack. The client holds replies to the same limit.
inline constexpr int maxBodyDepth = 64;

// The request body as a JSON object; anything else, or one nested deeper than maxBodyDepth, is
// an invalid request.
nlohmann::json jsonObjectBody(const httplib::Request &request);
std::string requiredString(const nlohmann::json &body, const char *key);
// Absent or null: nothing; another type: an invalid request.
std::optional<std::string> optionalString(const nlohmann::json &body, const char *key);

} // namespace quorvel::accountservice
