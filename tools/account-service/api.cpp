/*
 * Puts the account store behind HTTP routes that take and return JSON. installApi wraps each route
 * handler in guarded, which turns thrown errors into replies, so the handlers only spell out the
 * successful path. Where a route belongs to an account, the handler first resolves the bearer
 * token; it then reads and validates its input and calls the store last, so a malformed body does
 * not spend a code. Error replies that still have no body are filled in by the handler registered
 * at the end.
 */
#include "api.h"

#include "http_json.h"
#include "httplib_seam.h"
#include "unix_time.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <regex>

namespace quorvel::accountservice {

using json = nlohmann::json;

namespace {

// Counted in code points, like the display name limit; the key limit counts bytes. The error
// messages repeat 10, 120 and 5 MB as text, so they must change along with these values.
constexpr size_t minimumPasswordLength = 10;
constexpr size_t maximumDisplayNameLength = 120;
constexpr size_t maximumAvatarBytes = 5 * 1024 * 1024;
constexpr size_t maximumKeyLength = 200;

// The store looks codes up by these same words, such as LOGIN in signInWithCode, so a spelling
// that differs between the two would leave a code that never matches.
const char *const purposes[] = {"REGISTER", "LOGIN", "FORGOT_PASSWORD", "CHANGE_PASSWORD",
                                "CHANGE_PHONE", "CHANGE_PHONE_CURRENT", "BIND_PHONE"};

// Skips UTF-8 continuation bytes, which have the form 10xxxxxx. The bytes E6 98 B5 count as 1: E6
// & C0 gives C0, while 98 and B5 both give 80.
size_t codePoints(const std::string &utf8)
{
    size_t count = 0;
    for (const unsigned char byte : utf8)
        count += (byte & 0xC0) != 0x80;
    return count;
}

std::string validPhone(const json &body)
{
    // Static, so the costly regex is built only once. It takes 11 digits: a 1, then 3 to 9, then
    // nine more; a country prefix or spaces are refused.
    static const std::regex mainland("^1[3-9][0-9]{9}$");
    std::string phone = requiredString(body, "phone");
    if (!std::regex_match(phone, mainland))
        throw ApiError{400, "INVALID_PHONE", "手机号格式不正确"};
    return phone;
}

// Handlers call this before the store, so a short password is refused while the verification code
// is still unspent.
std::string validNewPassword(const json &body)
{
    std::string password = requiredString(body, "newPassword");
    if (codePoints(password) < minimumPasswordLength)
        throw ApiError{400, "PASSWORD_TOO_SHORT", "新密码至少需要 10 个字符"};
    return password;
}

// Accepts any non-empty type, but only the exact spelling MACOS gets the single-session rule in
// startSession.
Device device(const json &body)
{
    Device result{requiredString(body, "deviceType"), requiredString(body, "deviceId")};
    if (result.type.empty() || result.id.empty())
        throw errors::invalidRequest();
    return result;
}

json tokenReply(const TokenGrant &grant)
{
    return {{"accessToken", grant.accessToken},
            {"refreshToken", grant.refreshToken},
            {"expiresInSeconds", grant.expiresInSeconds}};
}

using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;

} // namespace

// The lambdas hold store by reference, so it has to outlive the server; applePolicy and override
// are copied.
void installApi(httplib::Server &server, AccountStore &store, std::optional<IdentityTokenPolicy> applePolicy,
                ReplyOverride override)
{
    // Every refusal becomes {code, message}; nothing else escapes to the server.
    const auto guarded = [override](Handler handler) -> httplib::Server::Handler {
        return [handler = std::move(handler), override](const httplib::Request &request, httplib::Response &response) {
            // An override that returns true has taken over the reply, and the handler does not
            // run.
            if (override && override(request, response))
                return;
            try {
                handler(request, response);
            } catch (const ApiError &error) {
                sendError(response, error);
            } catch (const std::exception &) {
                // Failures that are not refusals, such as JSON errors, get a fixed message instead
                // of the exception's text.
                sendError(response, {500, "INTERNAL_ERROR", "服务器内部错误"});
            }
        };
    };

    // The signed-in account of a request, from its bearer token.
    const auto account = [&store](const httplib::Request &request) {
        const std::string header = request.get_header_value("Authorization");
        const std::string prefix = "Bearer ";
        // A missing header reads as an empty string and fails the length test, as does a bare
        // prefix with no token after it.
        if (header.size() <= prefix.size() || header.compare(0, prefix.size(), prefix) != 0)
            throw errors::unauthorized();
        return store.authenticate(header.substr(prefix.size()));
    };

    server.Post("/api/v1/auth/verification-codes", guarded([&store](const auto &request, auto &response) {
        const json body = jsonObjectBody(request);
        const std::string phone = validPhone(body);
        const std::string purpose = requiredString(body, "purpose");
        if (std::find(std::begin(purposes), std::end(purposes), purpose) == std::end(purposes))
            throw ApiError{400, "INVALID_PURPOSE", "验证码用途不正确"};
        const IssuedCode issued = store.issueCode(phone, purpose);
        json reply{{"expiresInSeconds", issued.expiresInSeconds}};
        if (issued.developmentCode) {
            reply["developmentCode"] = *issued.developmentCode;
            // No SMS goes out in development, so the developer reads the code here.
            std::fprintf(stderr, "verification code for %s (%s): %s\n", phone.c_str(), purpose.c_str(),
                         issued.developmentCode->c_str());
        }
        sendJson(response, 200, reply);
    }));

    server.Post("/api/v1/auth/login/sms", guarded([&store](const auto &request, auto &response) {
        const json body = jsonObjectBody(request);
        const std::string phone = validPhone(body);
        // Both remaining fields are read before the store runs, so a body without a device does
        // not use up the code.
        const TokenGrant grant = store.signInWithCode(phone, requiredString(body, "verificationCode"), device(body));
        sendJson(response, 200, tokenReply(grant));
    }));

    server.Post("/api/v1/auth/login/password", guarded([&store](const auto &request, auto &response) {
        const json body = jsonObjectBody(request);
        // The number's format is not checked here, so a malformed one that has no account gets the
        // same refusal as a wrong password.
        const TokenGrant grant =
            store.signInWithPassword(requiredString(body, "phone"), requiredString(body, "password"), device(body));
        sendJson(response, 200, tokenReply(grant));
    }));

    server.Post("/api/v1/auth/login/apple", guarded([&store, applePolicy](const auto &request, auto &response) {
        if (!applePolicy)
            throw ApiError{503, "APPLE_SIGN_IN_UNAVAILABLE", "此服务未配置 Apple 登录"};
        const json body = jsonObjectBody(request);
        // Read first, so a body without a device is refused before the token is verified.
        const Device signingIn = device(body);
        const auto identity = verifyIdentityToken(requiredString(body, "identityToken"), requiredString(body, "nonce"),
                                                  *applePolicy, nowSeconds());
        if (!identity)
            throw ApiError{401, "INVALID_APPLE_TOKEN", "Apple 登录凭据无效，请重试"};
        const TokenGrant grant = store.signInWithApple(*identity, optionalString(body, "displayName"), signingIn);
        sendJson(response, 200, tokenReply(grant));
    }));

    server.Post("/api/v1/auth/refresh", guarded([&store](const auto &request, auto &response) {
        const json body = jsonObjectBody(request);
        sendJson(response, 200, tokenReply(store.refresh(requiredString(body, "refreshToken"))));
    }));

    server.Post("/api/v1/auth/logout", guarded([&store](const auto &request, auto &response) {
        const json body = jsonObjectBody(request);
        // Needs no access token, so signing out also works after that one has expired; an unknown
        // refresh token gets the same empty reply.
        store.signOut(requiredString(body, "refreshToken"));
        sendNoContent(response);
    }));

    server.Post("/api/v1/auth/password/forgot/complete", guarded([&store](const auto &request, auto &response) {
        const json body = jsonObjectBody(request);
        const std::string phone = validPhone(body);
        const std::string password = validNewPassword(body);
        store.resetPassword(phone, requiredString(body, "verificationCode"), password);
        sendNoContent(response);
    }));

    server.Get("/api/v1/users/me", guarded([&store, account](const auto &request, auto &response) {
        sendJson(response, 200, store.user(account(request)));
    }));

    server.Patch("/api/v1/users/me", guarded([&store, account](const auto &request, auto &response) {
        const std::string userId = account(request);
        const json body = jsonObjectBody(request);
        // Without a name the stored one is cleared, just as with an empty name, because
        // updateProfile writes NULL for both.
        const auto name = optionalString(body, "displayName");
        if (name && codePoints(*name) > maximumDisplayNameLength)
            throw ApiError{400, "DISPLAY_NAME_TOO_LONG", "昵称不能超过 120 个字符"};
        sendJson(response, 200, store.updateProfile(userId, name));
    }));

    server.Delete("/api/v1/users/me", guarded([&store, account](const auto &request, auto &response) {
        const std::string userId = account(request);
        const json body = jsonObjectBody(request);
        // An empty optional is unequal to any string, so a missing confirmation is refused as
        // well.
        if (optionalString(body, "confirmation") != "DELETE")
            throw ApiError{400, "CONFIRMATION_REQUIRED", "请确认删除账号"};
        store.deleteAccount(userId);
        sendNoContent(response);
    }));

    server.Post("/api/v1/users/me/password/change", guarded([&store, account](const auto &request, auto &response) {
        const std::string userId = account(request);
        const json body = jsonObjectBody(request);
        const std::string password = validNewPassword(body);
        store.changePassword(userId, optionalString(body, "currentPassword"), optionalString(body, "verificationCode"),
                             password);
        // The token used for this request no longer works, since changePassword ended all
        // sessions.
        sendNoContent(response);
    }));

    server.Post("/api/v1/users/me/phone", guarded([&store, account](const auto &request, auto &response) {
        const std::string userId = account(request);
        const json body = jsonObjectBody(request);
        const std::string phone = validPhone(body);
        sendJson(response, 200, store.bindPhone(userId, phone, requiredString(body, "verificationCode")));
    }));

    server.Put("/api/v1/users/me/phone", guarded([&store, account](const auto &request, auto &response) {
        const std::string userId = account(request);
        const json body = jsonObjectBody(request);
        const std::string phone = validPhone(body);
        // verificationCode belongs to the new number, currentVerificationCode to the one on the
        // account.
        sendJson(response, 200,
                 store.changePhone(userId, phone, requiredString(body, "verificationCode"),
                                   optionalString(body, "currentPassword"),
                                   optionalString(body, "currentVerificationCode")));
    }));

    server.Post("/api/v1/users/me/avatar", guarded([&store, account](const auto &request, auto &response) {
        const std::string userId = account(request);
        const std::optional<std::string> file = uploadedFile(request, "file");
        if (!file)
            throw errors::invalidRequest();
        const std::string &jpeg = *file;
        // The size test comes first so that the three reads stay in range. The casts matter where
        // char is signed: the byte FF would read as -1 and never equal 0xFF. Only these leading
        // bytes are checked, the image is not decoded.
        const bool isJpeg = jpeg.size() >= 3 && static_cast<unsigned char>(jpeg[0]) == 0xFF
            && static_cast<unsigned char>(jpeg[1]) == 0xD8 && static_cast<unsigned char>(jpeg[2]) == 0xFF;
        if (!isJpeg || jpeg.size() > maximumAvatarBytes)
            throw ApiError{400, "INVALID_AVATAR", "头像必须是不超过 5 MB 的 JPEG 图片"};
        sendJson(response, 200, store.setAvatar(userId, jpeg));
    }));

    server.Delete("/api/v1/users/me/avatar", guarded([&store, account](const auto &request, auto &response) {
        store.removeAvatar(account(request));
        sendNoContent(response);
    }));

    server.Get(R"(/api/v1/avatars/([0-9a-f]{32})\.jpg)", guarded([&store](const auto &request, auto &response) {
        // The group holds the id without the extension. Paths with anything but 32 lowercase hex
        // digits do not match this route.
        const auto image = store.avatar(request.matches[1]);
        if (!image)
            throw errors::notFound();
        response.set_content(*image, "image/jpeg");
    }));

    server.Get("/api/v1/users/me/common-info", guarded([&store, account](const auto &request, auto &response) {
        sendJson(response, 200, store.commonInfo(account(request)));
    }));

    // Any key, line breaks included, reaches the check below.
    server.Put(R"(/api/v1/users/me/common-info/([\s\S]+))", guarded([&store, account](const auto &request, auto &response) {
        const std::string userId = account(request);
        const std::string key = request.matches[1];
        const json body = jsonObjectBody(request);
        // A key with a NUL or another control character would not read back as it was stored.
        const bool controlCharacter = std::any_of(key.begin(), key.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
        // The limit of 200 is in bytes, so 66 characters of three bytes fit. A value of null is
        // accepted, only a missing one is refused.
        if (key.size() > maximumKeyLength || controlCharacter || !body.contains("value"))
            throw errors::invalidRequest();
        store.putCommonInfo(userId, key, body.at("value"));
        sendNoContent(response);
    }));

    // Unknown paths, and refusals of the server itself, answer in the same {code, message} form.
    server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request &, httplib::Response &response) {
        // A body means that sendError has already answered, as for an ApiError thrown in a
        // handler, so that reply is kept.
        if (!response.body.empty())
            return httplib::Server::HandlerResponse::Unhandled;
        // Statuses other than 404 keep their number and share one general code.
        sendError(response, response.status == 404 ? errors::notFound()
                                                   : ApiError{response.status, "HTTP_ERROR", "请求无法处理"});
        return httplib::Server::HandlerResponse::Handled;
    }));
}

} // namespace quorvel::accountservice
