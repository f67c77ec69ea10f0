#pragma once

#include <string>
#include <string_view>

// Random tokens and codes, digests and password hashes, all on libsodium.
namespace quorvel::accountservice::secrets {

// Call once before anything else; false when libsodium cannot start.
bool initialize();

// 32 random bytes as URL-safe base64 without padding.
std::string randomToken();
// 16 random bytes as lower-case hex, for identifiers.
std::string randomIdentifier();
// A uniformly random code of `digits` decimal digits.
std::string randomCode(int digits);

std::string sha256Hex(std::string_view data);
std::string hmacSha256(std::string_view key, std::string_view data);
bool constantTimeEquals(std::string_view a, std::string_view b);

// A salted, memory-hard password hash in the library's self-describing text form.
std::string hashPassword(std::string_view password);
bool verifyPassword(const std::string &hash, std::string_view password);

// URL-safe base64 without padding, as identity tokens carry it; nothing on bad input.
bool decodeBase64Url(std::string_view text, std::string &out);

} // namespace quorvel::accountservice::secrets
