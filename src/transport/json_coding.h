#pragma once

#include "network/bytes.h"
#include "transport/message_coding.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>

namespace quorvel::transport {

// Where a value sits in a JSON document, as a chain of stack frames: cheap to build while
// decoding, rendered ("launchShortcut.target", "_0[1].slot") only for an error.
class JsonPath {
public:
    JsonPath() = default;
    JsonPath(const JsonPath &parent, std::string_view key) : parent_(&parent), key_(key) {}
    JsonPath(const JsonPath &parent, std::size_t index) : parent_(&parent), index_(index), isIndex_(true) {}

    std::string toString() const;

private:
    const JsonPath *parent_ = nullptr;
    std::string_view key_;
    std::size_t index_ = 0;
    bool isIndex_ = false;
};

// A document that is no valid message. The description says what was wrong; the coding path
// says where (empty for the top level).
class DecodingError : public std::exception {
public:
    DecodingError(std::string description, const JsonPath &path);
    explicit DecodingError(std::string description);

    const std::string &description() const { return description_; }
    const std::string &codingPath() const { return codingPath_; }
    const char *what() const noexcept override { return description_.c_str(); }

private:
    std::string description_;
    std::string codingPath_;
};

// A value that JSON cannot carry (a number that is not finite).
class EncodingError : public std::exception {
public:
    explicit EncodingError(std::string description) : description_(std::move(description)) {}

    const std::string &description() const { return description_; }
    const char *what() const noexcept override { return description_.c_str(); }

private:
    std::string description_;
};

// The failure of an enumeration with values whose object names no case, or more than one.
inline constexpr std::string_view invalidNumberOfKeysDescription = "Invalid number of keys found, expected one.";

// Control documents nest a handful of levels; anything much deeper is hostile.
inline constexpr std::size_t maxControlDocumentDepth = 32;

// One JSON document from the bytes of a control message: UTF-8, nothing after the document,
// at most maxControlDocumentDepth levels of arrays and objects. Throws DecodingError.
nlohmann::json parseControlDocument(std::span<const std::uint8_t> bytes);
// The compact UTF-8 text of a document.
Bytes serialiseControlDocument(const nlohmann::json &document);

template <typename Message>
Bytes encodeControlMessage(const Message &message)
{
    return serialiseControlDocument(MessageCoding<Message>::encode(message));
}

template <typename Message>
Message decodeControlMessage(std::span<const std::uint8_t> bytes)
{
    return MessageCoding<Message>::decode(parseControlDocument(bytes));
}

} // namespace quorvel::transport
