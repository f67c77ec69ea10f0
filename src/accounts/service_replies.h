#pragma once

#include "accounts/errors.h"
#include "accounts/models.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// Reading the account service's replies. Replies come from the network, so nothing here trusts
// them: every reader answers nothing for bytes it cannot read and throws nothing but AuthError.
namespace quorvel::accounts {

// Levels of arrays and objects a reply may nest. The service stores values of up to 63 levels
// (its limit of 64 counts the request's own object); its list reply wraps each in an object
// inside an array.
inline constexpr int maxReplyDepth = 65;

// The reply as JSON; nothing when it does not parse, nests too deep or holds an out-of-range
// number.
std::optional<nlohmann::json> parseReply(const QByteArray &bytes);

// The tokens of a sign-in or refresh reply.
struct TokenPair {
    QString accessToken;
    QString refreshToken;
    double expiresInSeconds = 0;
};

std::optional<TokenPair> tokenPairFromReply(const QByteArray &bytes);
std::optional<AuthUser> authUserFromReply(const QByteArray &bytes);
std::optional<VerificationCodeReceipt> verificationCodeReceiptFromReply(const QByteArray &bytes);
// The {code, message} of a refusal; nothing when the body is not one.
std::optional<AuthError> apiErrorFromReply(const QByteArray &bytes);
// The value stored under `key` in a key/value list reply, compactly serialised; nothing when the
// list holds no such item. A reply that is not JSON throws AuthError::invalidServerResponse.
std::optional<QByteArray> commonInfoValueFromReply(const QByteArray &bytes, const QString &key);

} // namespace quorvel::accounts
