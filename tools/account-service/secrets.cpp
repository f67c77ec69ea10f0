/*
 * Puts libsodium's random, digest, password and base64 calls behind std::string and
 * std::string_view. The token, identifier and digest functions fill a fixed stack buffer and turn
 * it into text, while hmacSha256 hands back its raw bytes. Nothing is kept between calls, but
 * initialize() has to succeed before the rest is used. Failure comes back as false, except from
 * hashPassword, which throws.
 */
#include "secrets.h"

#include <sodium.h>

#include <stdexcept>
#include <vector>

namespace quorvel::accountservice::secrets {
namespace {

std::string hex(const unsigned char *bytes, size_t size)
{
    // sodium_bin2hex also writes a closing null, so 16 bytes need 33 characters here and 32 remain
    // after the pop_back.
    std::string out(size * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), bytes, size);
    out.pop_back();
    return out;
}

} // namespace

bool initialize()
{
    // sodium_init returns 1 when the library is already running, so a repeated call still counts
    // as success.
    return sodium_init() >= 0;
}

std::string randomToken()
{
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    // The encoded length includes the closing null: 32 bytes give 44 here, and the resize leaves
    // 43 characters.
    std::string out(sodium_base64_ENCODED_LEN(sizeof bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes, sizeof bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    out.resize(out.find('\0'));
    return out;
}

std::string randomIdentifier()
{
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    return hex(bytes, sizeof bytes);
}

std::string randomCode(int digits)
{
    std::string code;
    for (int i = 0; i < digits; ++i)
        code.push_back(char('0' + randombytes_uniform(10)));
    return code;
}

std::string sha256Hex(std::string_view data)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char *>(data.data()), data.size());
    return hex(digest, sizeof digest);
}

std::string hmacSha256(std::string_view key, std::string_view data)
{
    crypto_auth_hmacsha256_state state;
    // The streaming calls accept a key of any length, where the one-shot function wants exactly 32
    // bytes.
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char *>(key.data()), key.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char *>(data.data()), data.size());
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_final(&state, mac);
    return std::string(reinterpret_cast<const char *>(mac), sizeof mac);
}

bool constantTimeEquals(std::string_view a, std::string_view b)
{
    // sodium_memcmp reads the same count from both sides, so the sizes must match first; only the
    // contents are compared in constant time, not the lengths.
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string hashPassword(std::string_view password)
{
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE)
        != 0)
        throw std::runtime_error("out of memory while hashing a password");
    return hash;
}

bool verifyPassword(const std::string &hash, std::string_view password)
{
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

bool decodeBase64Url(std::string_view text, std::string &out)
{
    // Decoding never lengthens the text (4 characters become 3 bytes), so its size is room enough.
    // With no ignore list and no end pointer, any foreign character fails the call, and `out` is
    // then left as it was.
    std::vector<unsigned char> buffer(text.size());
    size_t length = 0;
    if (sodium_base642bin(buffer.data(), buffer.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_URLSAFE_NO_PADDING)
        != 0)
        return false;
    out.assign(reinterpret_cast<const char *>(buffer.data()), length);
    return true;
}

} // namespace quorvel::accountservice::secrets
