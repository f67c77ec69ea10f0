#pragma once

// Strict readers and small writers for the hand-written JSON codings of the peer model. A reader
// checks the JSON type of every value it takes, fails with a DecodingError that names the
// place, and ignores every member it does not ask for.

#include "transport/json_coding.h"
#include "transport/raw_value.h"

#include <array>
#include <optional>
#include <utility>

namespace quorvel::transport::json_read {

using nlohmann::json;

[[noreturn]] void fail(std::string description, const JsonPath &path);
[[noreturn]] void typeMismatch(std::string_view expected, const json &found, const JsonPath &path);

std::string string(const json &value, const JsonPath &path);
bool boolean(const json &value, const JsonPath &path);
double number(const json &value, const JsonPath &path);
// Integers must be integer tokens in range: no fractions, no exponents, no negatives for the
// unsigned kinds.
std::uint64_t uint64(const json &value, const JsonPath &path);
std::uint32_t uint32(const json &value, const JsonPath &path);
std::int64_t int64(const json &value, const JsonPath &path);
// Padded standard base64, nothing else.
Bytes base64(const json &value, const JsonPath &path);

template <NamedEnum E>
E enumeration(const json &value, const JsonPath &path)
{
    if (!value.is_string())
        typeMismatch("a string", value, path);
    const auto &raw = value.get_ref<const std::string &>();
    if (auto parsed = fromRaw<E>(raw))
        return *parsed;
    fail("\"" + raw + "\" is not one of the accepted values.", path);
}

template <typename Read>
void forEachElement(const json &value, const JsonPath &path, Read read)
{
    if (!value.is_array())
        typeMismatch("an array", value, path);
    for (std::size_t i = 0; i < value.size(); ++i) {
        const JsonPath at(path, i);
        read(value[i], at);
    }
}

// The members of one JSON object.
class ObjectReader {
public:
    ObjectReader(const json &value, const JsonPath &path);

    // A member that must be there and not be null.
    template <typename Read>
    auto field(std::string_view key, Read read) const
    {
        const JsonPath at(path_, key);
        return read(required(key, at), at);
    }

    // A member that may be missing or null, both meaning absent.
    template <typename Read>
    auto optionalField(std::string_view key, Read read) const -> std::optional<decltype(read(json{}, JsonPath{}))>
    {
        const auto found = object_.find(key);
        if (found == object_.end() || found->is_null())
            return std::nullopt;
        const JsonPath at(path_, key);
        return read(*found, at);
    }

private:
    const json &required(std::string_view key, const JsonPath &at) const;

    const json &object_;
    const JsonPath &path_;
};

// The one member of an enumeration-with-values object whose key names a case; members with
// other keys are ignored. Fails with invalidNumberOfKeysDescription unless exactly one counts.
template <std::size_t N>
std::pair<std::size_t, const json *> selectCase(const json &value, const std::array<std::string_view, N> &caseNames,
                                                const JsonPath &path)
{
    if (!value.is_object())
        typeMismatch("an object", value, path);
    std::pair<std::size_t, const json *> selected{0, nullptr};
    for (std::size_t i = 0; i < N; ++i) {
        const auto found = value.find(caseNames[i]);
        if (found == value.end())
            continue;
        if (selected.second)
            fail(std::string(invalidNumberOfKeysDescription), path);
        selected = {i, &*found};
    }
    if (!selected.second)
        fail(std::string(invalidNumberOfKeysDescription), path);
    return selected;
}

} // namespace quorvel::transport::json_read

namespace quorvel::transport::json_write {

using nlohmann::json;

// Throws EncodingError for NaN and infinities, which JSON has no form for.
json number(double value);
json base64(const Bytes &bytes);

template <NamedEnum E>
json enumeration(E value)
{
    return json(std::string(toRaw(value)));
}

// {"<caseName>": body}
json oneCase(std::string_view caseName, json body);

} // namespace quorvel::transport::json_write
