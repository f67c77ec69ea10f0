/*
 * Reads typed fields from JSON objects and refuses values of the wrong kind, so the text "1" is
 * not a number and 0 is not a boolean. The required readers return nothing for a missing key, a
 * null or a wrong type alike. The optional readers report a wrong type through their result and
 * the value through the out parameter, which keeps the two apart.
 */
#include "accounts/json_fields.h"

#include <cmath>

namespace quorvel::accounts {

using json = nlohmann::json;

namespace {

// The pointer refers into the object and is valid only while that is alive and unchanged. A value
// that is not an object reads as having no such key.
const json *member(const json &object, const char *key)
{
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

} // namespace

std::optional<QString> requiredString(const json &object, const char *key)
{
    const json *value = member(object, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return QString::fromStdString(value->get_ref<const std::string &>());
}

std::optional<bool> requiredBool(const json &object, const char *key)
{
    const json *value = member(object, key);
    if (!value || !value->is_boolean())
        return std::nullopt;
    return value->get<bool>();
}

// Integers are accepted too and converted to double.
std::optional<double> requiredNumber(const json &object, const char *key)
{
    const json *value = member(object, key);
    if (!value || !value->is_number())
        return std::nullopt;
    return value->get<double>();
}

std::optional<std::int64_t> requiredInt64(const json &object, const char *key)
{
    const json *value = member(object, key);
    if (!value)
        return std::nullopt;
    // Must come before the general integer test, which is also true for unsigned values; 2^63
    // would otherwise turn negative instead of being refused.
    if (value->is_number_unsigned()) {
        const auto unsignedValue = value->get<std::uint64_t>();
        if (unsignedValue > std::uint64_t(INT64_MAX))
            return std::nullopt;
        return std::int64_t(unsignedValue);
    }
    if (value->is_number_integer())
        return value->get<std::int64_t>();
    if (value->is_number_float()) {
        // 300.0 gives 300, while 300.5 and NaN fail the first comparison. The range is checked
        // before the cast because casting an out-of-range double is undefined.
        const double number = value->get<double>();
        // 2^63 is exactly representable; anything at or above it does not fit.
        if (std::trunc(number) != number || number < -9223372036854775808.0 || number >= 9223372036854775808.0)
            return std::nullopt;
        return std::int64_t(number);
    }
    return std::nullopt;
}

bool readOptionalString(const json &object, const char *key, std::optional<QString> &out)
{
    // Cleared first, so an earlier value cannot survive a missing key or a failed read.
    out.reset();
    const json *value = member(object, key);
    if (!value || value->is_null())
        return true;
    if (!value->is_string())
        return false;
    out = QString::fromStdString(value->get_ref<const std::string &>());
    return true;
}

bool readOptionalBool(const json &object, const char *key, std::optional<bool> &out)
{
    out.reset();
    const json *value = member(object, key);
    if (!value || value->is_null())
        return true;
    if (!value->is_boolean())
        return false;
    out = value->get<bool>();
    return true;
}

// An empty value leaves the key out instead of writing null.
void putOptional(json &object, const char *key, const std::optional<QString> &value)
{
    if (value)
        object[key] = value->toStdString();
}

} // namespace quorvel::accounts
