/*
 * Turns raw reply bytes into typed results. Each typed reader starts with parseReply(), which
 * bounds the nesting and turns a failed parse into nothing, and then checks the shape it needs
 * before building its value. An unreadable body yields nothing, except in
 * commonInfoValueFromReply(), which throws for it.
 */
#include "accounts/service_replies.h"

#include "accounts/errors.h"
#include "accounts/json_fields.h"

namespace quorvel::accounts {

using json = nlohmann::json;

namespace {

// Thrown from the parser callback to abandon the parse at once; it is not a json::exception and so
// needs its own catch.
struct NestingTooDeep {};

} // namespace

std::optional<json> parseReply(const QByteArray &bytes)
{
    // The parser keeps its own stack, but writing a value out again recurses: the limit keeps a
    // hostile reply from exhausting the C++ stack later.
    const json::parser_callback_t limitDepth = [](int depth, json::parse_event_t event, json &) {
        // The depth counts containers already open, so the outermost arrives with 0: depth 64
        // opens the 65th level and passes, depth 65 throws.
        if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start)
            && depth >= maxReplyDepth)
            throw NestingTooDeep{};
        // True keeps the element; false would silently drop it from the result.
        return true;
    };
    try {
        return json::parse(bytes.constBegin(), bytes.constEnd(), limitDepth);
    } catch (const NestingTooDeep &) {
        return std::nullopt;
    } catch (const json::exception &) {
        return std::nullopt;
    }
}

std::optional<TokenPair> tokenPairFromReply(const QByteArray &bytes)
{
    const auto parsed = parseReply(bytes);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    auto accessToken = requiredString(*parsed, "accessToken");
    auto refreshToken = requiredString(*parsed, "refreshToken");
    const auto expiresIn = requiredNumber(*parsed, "expiresInSeconds");
    if (!accessToken || !refreshToken || !expiresIn)
        return std::nullopt;
    return TokenPair{std::move(*accessToken), std::move(*refreshToken), *expiresIn};
}

std::optional<AuthUser> authUserFromReply(const QByteArray &bytes)
{
    const auto parsed = parseReply(bytes);
    return parsed ? authUserFromJson(*parsed) : std::nullopt;
}

std::optional<VerificationCodeReceipt> verificationCodeReceiptFromReply(const QByteArray &bytes)
{
    const auto parsed = parseReply(bytes);
    return parsed ? verificationCodeReceiptFromJson(*parsed) : std::nullopt;
}

std::optional<AuthError> apiErrorFromReply(const QByteArray &bytes)
{
    const auto parsed = parseReply(bytes);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    auto code = requiredString(*parsed, "code");
    auto message = requiredString(*parsed, "message");
    if (!code || !message)
        return std::nullopt;
    return AuthError::server(std::move(*code), std::move(*message));
}

std::optional<QByteArray> commonInfoValueFromReply(const QByteArray &bytes, const QString &key)
{
    const auto list = parseReply(bytes);
    // Unparsed bytes and a bare scalar both throw, while an object is readable but holds no list
    // and gives nothing.
    if (!list || (!list->is_array() && !list->is_object()))
        throw AuthError::invalidServerResponse();
    if (!list->is_array())
        return std::nullopt;
    // A single entry that is not an object spoils the whole list, even when the wanted key stands
    // before it, so this pass precedes the search.
    for (const json &entry : *list)
        if (!entry.is_object())
            return std::nullopt;
    const std::string wanted = key.toStdString();
    for (const json &entry : *list) {
        const auto found = entry.find("key");
        if (found == entry.end() || !found->is_string() || found->get_ref<const std::string &>() != wanted)
            continue;
        const auto value = entry.find("value");
        // The first entry with the key settles the result; a later duplicate is not tried.
        if (value == entry.end())
            return std::nullopt;
        // The value stays JSON text: a string keeps its quotes, and a JSON null becomes the four
        // bytes null.
        return QByteArray::fromStdString(value->dump());
    }
    return std::nullopt;
}

} // namespace quorvel::accounts
