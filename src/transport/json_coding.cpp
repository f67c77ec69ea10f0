/*
 * Turns control message bytes into a JSON document and back, and gives the typed readers and
 * writers that message codings use on it. parseControlDocument bounds the nesting; the json_read
 * functions then check a value's type and range before taking it, and their failures go through
 * fail, which throws a DecodingError holding the rendered JsonPath. The base64 pair and the
 * integer helper sit beneath the public readers and writers.
 */
#include "transport/json_reader.h"

#include <cmath>
#include <limits>
#include <vector>

namespace quorvel::transport {

std::string JsonPath::toString() const
{
    std::vector<const JsonPath *> frames;
    // The walk runs from leaf to root and leaves out the root, which has no parent and no name, so
    // the root alone gives an empty string.
    for (const JsonPath *frame = this; frame->parent_; frame = frame->parent_)
        frames.push_back(frame);
    std::string text;
    // Backwards gives root to leaf: key a, index 2, key b become a[2].b, with no dot before the
    // first key.
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
        if ((*it)->isIndex_) {
            text += '[' + std::to_string((*it)->index_) + ']';
        } else {
            if (!text.empty())
                text += '.';
            text += (*it)->key_;
        }
    }
    return text;
}

// The path is rendered here because its JsonPath frames live on the stack and are gone once the
// exception has unwound it.
DecodingError::DecodingError(std::string description, const JsonPath &path)
    : description_(std::move(description)), codingPath_(path.toString())
{
}

DecodingError::DecodingError(std::string description) : description_(std::move(description)) {}

namespace {

struct NestingTooDeep {};

} // namespace

nlohmann::json parseControlDocument(std::span<const std::uint8_t> bytes)
{
    // The parser keeps its own stack, so depth costs no C++ stack; the limit keeps hostile
    // documents from costing memory and time out of proportion to what a message needs.
    const nlohmann::json::parser_callback_t limitDepth = [](int depth, nlohmann::json::parse_event_t event,
                                                            nlohmann::json &) {
        // depth counts the containers already open, so the outermost has 0: level 32 has depth 31
        // and passes, level 33 has depth 32 and throws.
        if ((event == nlohmann::json::parse_event_t::object_start || event == nlohmann::json::parse_event_t::array_start) &&
            static_cast<std::size_t>(depth) >= maxControlDocumentDepth)
            throw NestingTooDeep{};
        // Returning false would silently discard the value from the document.
        return true;
    };
    try {
        return nlohmann::json::parse(bytes.begin(), bytes.end(), limitDepth);
    } catch (const NestingTooDeep &) {
        throw DecodingError("The given data nests deeper than " + std::to_string(maxControlDocumentDepth) + " levels.");
    } catch (const nlohmann::json::exception &error) {
        throw DecodingError(std::string("The given data was not valid JSON: ") + error.what());
    }
}

Bytes serialiseControlDocument(const nlohmann::json &document)
{
    // Text that is not valid UTF-8 is written with replacement characters rather than failing.
    const std::string text = document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return Bytes(text.begin(), text.end());
}

namespace {

constexpr std::string_view base64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Reverse lookup built at compile time; -1 marks each byte outside the alphabet, including the
// padding sign.
constexpr std::array<std::int8_t, 256> base64Values = [] {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    for (std::size_t i = 0; i < base64Alphabet.size(); ++i)
        values[static_cast<std::uint8_t>(base64Alphabet[i])] = static_cast<std::int8_t>(i);
    return values;
}();

std::optional<Bytes> decodeBase64(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::size_t padding = 0;
    // A non-empty text has at least four characters here, so looking at the second to last is in
    // bounds.
    if (!text.empty() && text.back() == '=')
        padding = text[text.size() - 2] == '=' ? 2 : 1;
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // Only the last group may be short; a padding sign anywhere earlier is looked up as a
        // digit and fails.
        const std::size_t digits = last ? 4 - padding : 4;
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            std::int8_t value = 0;
            if (j < digits) {
                value = base64Values[static_cast<std::uint8_t>(text[i + j])];
                if (value < 0)
                    return std::nullopt;
            }
            // Padding places shift in zeros, so a group is 24 bits wide whatever its digits. TQ==
            // gives 0x4D0000 and decodes to 0x4D; TR== gives 0x4D1000, whose leftover bits make it
            // invalid.
            group = (group << 6) | static_cast<std::uint32_t>(value);
        }
        // The bits that padding leaves over must be zero, so each buffer has one spelling.
        if ((digits == 2 && (group & 0xFFFF) != 0) || (digits == 3 && (group & 0xFF) != 0))
            return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        if (digits > 2)
            out.push_back(static_cast<std::uint8_t>(group >> 8));
        if (digits > 3)
            out.push_back(static_cast<std::uint8_t>(group));
    }
    return out;
}

std::string encodeBase64(const Bytes &bytes)
{
    std::string out;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += base64Alphabet[group >> 18];
        out += base64Alphabet[(group >> 12) & 63];
        out += base64Alphabet[(group >> 6) & 63];
        out += base64Alphabet[group & 63];
    }
    // One byte left over becomes two digits and two padding signs, two bytes become three digits
    // and one.
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (rest == 2 ? std::uint32_t{bytes[i + 1]} << 8 : 0);
        out += base64Alphabet[group >> 18];
        out += base64Alphabet[(group >> 12) & 63];
        out += rest == 2 ? base64Alphabet[(group >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string_view typeName(const nlohmann::json &value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::object: return "an object";
    case nlohmann::json::value_t::array: return "an array";
    case nlohmann::json::value_t::string: return "a string";
    case nlohmann::json::value_t::boolean: return "a Boolean";
    // A signed integer can also be zero, from -0, so the sign is tested before it is called
    // negative.
    case nlohmann::json::value_t::number_integer: return value.get<std::int64_t>() < 0 ? "a negative integer" : "an integer";
    case nlohmann::json::value_t::number_unsigned: return "an integer";
    case nlohmann::json::value_t::number_float: return "a fractional number";
    default: return "another value";
    }
}

} // namespace

namespace json_read {

void fail(std::string description, const JsonPath &path)
{
    throw DecodingError(std::move(description), path);
}

void typeMismatch(std::string_view expected, const json &found, const JsonPath &path)
{
    fail("Expected " + std::string(expected) + " but found " + std::string(typeName(found)) + " instead.", path);
}

std::string string(const json &value, const JsonPath &path)
{
    if (!value.is_string())
        typeMismatch("a string", value, path);
    return value.get<std::string>();
}

bool boolean(const json &value, const JsonPath &path)
{
    if (!value.is_boolean())
        typeMismatch("a Boolean", value, path);
    return value.get<bool>();
}

// Integer tokens are accepted too; one beyond 2^53 in size may be rounded.
double number(const json &value, const JsonPath &path)
{
    if (!value.is_number())
        typeMismatch("a number", value, path);
    return value.get<double>();
}

namespace {

std::optional<std::uint64_t> nonNegativeInteger(const json &value)
{
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    // "-0" parses as a signed zero: still zero.
    if (value.is_number_integer() && value.get<std::int64_t>() == 0)
        return 0;
    return std::nullopt;
}

} // namespace

std::uint64_t uint64(const json &value, const JsonPath &path)
{
    if (const auto integer = nonNegativeInteger(value))
        return *integer;
    typeMismatch("an integer from 0 to 18446744073709551615", value, path);
}

std::uint32_t uint32(const json &value, const JsonPath &path)
{
    // 4294967296 is refused here, where the cast would otherwise wrap it to 0.
    if (const auto integer = nonNegativeInteger(value); integer && *integer <= std::numeric_limits<std::uint32_t>::max())
        return static_cast<std::uint32_t>(*integer);
    typeMismatch("an integer from 0 to 4294967295", value, path);
}

std::int64_t int64(const json &value, const JsonPath &path)
{
    // This comes first because is_number_integer is also true for unsigned values, and
    // 9223372036854775808 would then be converted to a negative number.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t{std::numeric_limits<std::int64_t>::max()})
        fail("The number does not fit a signed 64-bit integer.", path);
    if (!value.is_number_integer())
        typeMismatch("a signed 64-bit integer", value, path);
    return value.get<std::int64_t>();
}

Bytes base64(const json &value, const JsonPath &path)
{
    if (!value.is_string())
        typeMismatch("a base64 string", value, path);
    auto bytes = decodeBase64(value.get_ref<const std::string &>());
    if (!bytes)
        fail("The string is not valid base64.", path);
    return std::move(*bytes);
}

// Only references are kept, so the value and the path must outlive the reader.
ObjectReader::ObjectReader(const json &value, const JsonPath &path) : object_(value), path_(path)
{
    if (!value.is_object())
        typeMismatch("an object", value, path);
}

const json &ObjectReader::required(std::string_view key, const JsonPath &at) const
{
    const auto found = object_.find(key);
    // A missing key is reported at the object, since the member has no place of its own; a null is
    // reported at the member.
    if (found == object_.end())
        fail("No value associated with key \"" + std::string(key) + "\".", path_);
    if (found->is_null())
        fail("Expected a value but found null instead.", at);
    return *found;
}

} // namespace json_read

namespace json_write {

json number(double value)
{
    // The library would write NaN and infinities as null, losing the value without an error.
    if (!std::isfinite(value))
        throw EncodingError("A number that is not finite cannot be written as JSON.");
    return json(value);
}

json base64(const Bytes &bytes)
{
    return json(encodeBase64(bytes));
}

json oneCase(std::string_view caseName, json body)
{
    json object = json::object();
    object.emplace(std::string(caseName), std::move(body));
    return object;
}

} // namespace json_write

} // namespace quorvel::transport
