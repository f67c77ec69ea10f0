#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

// Strict field readers shared by the account models and the client's reply records: a
// required field must be present with the right type; an optional one may be missing or null.
namespace quorvel::accounts {

std::optional<QString> requiredString(const nlohmann::json &object, const char *key);
std::optional<bool> requiredBool(const nlohmann::json &object, const char *key);
std::optional<double> requiredNumber(const nlohmann::json &object, const char *key);
// An integer, or a number with no fraction that fits 64 bits.
std::optional<std::int64_t> requiredInt64(const nlohmann::json &object, const char *key);

// False when the key holds a value of another type; absent and null leave `out` empty.
bool readOptionalString(const nlohmann::json &object, const char *key, std::optional<QString> &out);
bool readOptionalBool(const nlohmann::json &object, const char *key, std::optional<bool> &out);

void putOptional(nlohmann::json &object, const char *key, const std::optional<QString> &value);

} // namespace quorvel::accounts
