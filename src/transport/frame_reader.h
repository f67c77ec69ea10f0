#pragma once

#include "network/bytes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace quorvel::transport {

// Why a stream's bytes are not a valid sequence of frames.
struct FramingError {
    std::string description;
    bool operator==(const FramingError &) const = default;
};

// Splits a byte stream into frames whose header ends in a 4-byte big-endian length. The
// buffer grows only with the bytes that have arrived: an announced length is checked against
// the limit and never allocated up front.
class FrameReader {
public:
    // header: the bytes before the value (the length is its last four); maxLength: the
    // largest value accepted.
    FrameReader(std::size_t headerLength, std::uint32_t maxLength, std::string kind);

    using FrameHandler = std::function<void(std::span<const std::uint8_t> header, std::span<const std::uint8_t> value)>;

    // Hands every complete frame in order to `onFrame`. After an error the reader stays failed.
    std::optional<FramingError> feed(std::span<const std::uint8_t> bytes, const FrameHandler &onFrame);
    // The stream ended: an error when it ended inside a frame.
    std::optional<FramingError> finish() const;
    bool atFrameBoundary() const { return buffer_.empty(); }

private:
    std::size_t headerLength_;
    std::uint32_t maxLength_;
    std::string kind_;
    Bytes buffer_;
    bool failed_ = false;
};

void appendBigEndian32(Bytes &out, std::uint32_t value);
std::uint32_t readBigEndian32(const std::uint8_t *in);

} // namespace quorvel::transport
