#pragma once

#include <optional>
#include <string>

namespace quorvel::accountservice {

// What a verified Sign in with Apple identity token says.
struct AppleIdentity {
    std::string subject;
    std::optional<std::string> email;
    bool emailVerified = false;
};

struct IdentityTokenPolicy {
    std::string signingKey;   // HS256 key of the test issuer
    std::string audience;
    std::string issuer = "https://appleid.apple.com";
};

// Checks signature, issuer, audience, expiry and that the nonce claim is the lower-case hex
// SHA-256 of `rawNonce`; nothing when any check fails.
std::optional<AppleIdentity> verifyIdentityToken(const std::string &token, const std::string &rawNonce,
                                                 const IdentityTokenPolicy &policy, long long nowSeconds);

} // namespace quorvel::accountservice
