/*
 * Turns a three-part HS256 token into an AppleIdentity, or into nothing at the first check that
 * fails. The text is split at its dots and decoded, then the algorithm and signature are settled
 * before a claim is compared with the policy, the nonce or the caller's clock. No state is kept
 * between calls.
 */
#include "identity_token.h"

#include "secrets.h"

#include <nlohmann/json.hpp>

namespace quorvel::accountservice {

using json = nlohmann::json;

namespace {

// Parsing does not throw here: malformed JSON yields a discarded value, which is no object, so one
// test refuses it along with arrays and bare values.
std::optional<json> decodePart(std::string_view part)
{
    std::string bytes;
    if (!secrets::decodeBase64Url(part, bytes))
        return std::nullopt;
    json parsed = json::parse(bytes, nullptr, false);
    if (!parsed.is_object())
        return std::nullopt;
    return parsed;
}

// The type is tested before get_ref, which throws on a mismatch, so an absent or non-string claim
// simply counts as unequal.
bool stringClaimEquals(const json &claims, const char *key, const std::string &expected)
{
    const auto it = claims.find(key);
    return it != claims.end() && it->is_string() && it->get_ref<const std::string &>() == expected;
}

} // namespace

std::optional<AppleIdentity> verifyIdentityToken(const std::string &token, const std::string &rawNonce,
                                                 const IdentityTokenPolicy &policy, long long nowSeconds)
{
    const size_t firstDot = token.find('.');
    const size_t secondDot = firstDot == std::string::npos ? std::string::npos : token.find('.', firstDot + 1);
    // Exactly two dots: "a.b.c" goes on, "a.b" and "a.b.c.d" do not.
    if (secondDot == std::string::npos || token.find('.', secondDot + 1) != std::string::npos)
        return std::nullopt;
    const std::string_view view(token);
    const auto header = decodePart(view.substr(0, firstDot));
    const auto claims = decodePart(view.substr(firstDot + 1, secondDot - firstDot - 1));
    std::string signature;
    if (!header || !claims || !secrets::decodeBase64Url(view.substr(secondDot + 1), signature))
        return std::nullopt;
    if (!stringClaimEquals(*header, "alg", "HS256"))
        return std::nullopt;
    // The MAC covers the encoded text as received, "a.b" of "a.b.c"; JSON written out again could
    // differ in its bytes.
    const std::string expected = secrets::hmacSha256(policy.signingKey, view.substr(0, secondDot));
    if (!secrets::constantTimeEquals(expected, signature))
        return std::nullopt;

    // A token expiring at this very second is refused: at 1000, an exp of 1000 fails and 1001
    // passes.
    const auto expiry = claims->find("exp");
    if (!stringClaimEquals(*claims, "iss", policy.issuer) || !stringClaimEquals(*claims, "aud", policy.audience)
        || expiry == claims->end() || !expiry->is_number() || expiry->get<double>() <= double(nowSeconds)
        || !stringClaimEquals(*claims, "nonce", secrets::sha256Hex(rawNonce)))
        return std::nullopt;
    const auto subject = claims->find("sub");
    if (subject == claims->end() || !subject->is_string() || subject->get_ref<const std::string &>().empty())
        return std::nullopt;

    AppleIdentity identity{subject->get<std::string>(), std::nullopt, false};
    if (const auto email = claims->find("email"); email != claims->end() && email->is_string())
        identity.email = email->get<std::string>();
    // Both the boolean true and the string "true" count as verified.
    if (const auto verified = claims->find("email_verified"); verified != claims->end())
        identity.emailVerified = (verified->is_boolean() && verified->get<bool>())
            || (verified->is_string() && verified->get_ref<const std::string &>() == "true");
    return identity;
}

} // namespace quorvel::accountservice
