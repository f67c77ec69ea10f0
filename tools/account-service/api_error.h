#pragma once

#include <string>

namespace quorvel::accountservice {

// A refused request, sent back as {code, message} with the HTTP status.
struct ApiError {
    int status;
    std::string code;
    std::string message;
};

namespace errors {
inline ApiError invalidRequest() { return {400, "INVALID_REQUEST", "请求格式不正确"}; }
inline ApiError unauthorized() { return {401, "UNAUTHORIZED", "登录已失效"}; }
inline ApiError notFound() { return {404, "NOT_FOUND", "请求的资源不存在"}; }
} // namespace errors

} // namespace quorvel::accountservice
