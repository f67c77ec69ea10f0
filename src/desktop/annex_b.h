#pragma once

#include "network/bytes.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorvel::desktop {

// The NAL units of an Annex B byte stream, without start codes and trailing zero bytes.
std::vector<std::span<const std::uint8_t>> splitAnnexB(std::span<const std::uint8_t> stream);

// Bytes of each length prefix in the frame payloads we write.
inline constexpr std::uint8_t nalLengthSize = 4;

struct LengthPrefixedAccessUnit {
    // The SPS units (type 7), then the PPS units (type 8), each as it stood in the stream.
    std::vector<transport::Bytes> parameterSets;
    // Every other NAL unit except access unit delimiters (type 9), in order, each after a
    // 4-byte big-endian length.
    transport::Bytes frame;
};

LengthPrefixedAccessUnit toLengthPrefixed(std::span<const std::uint8_t> annexB);

// The configuration payload: one byte `lengthSize`, then every set after its 16-bit big-endian
// length. None when a set is longer than a 16-bit length can say.
std::optional<transport::Bytes> configurationPayload(const std::vector<transport::Bytes> &parameterSets,
                                                     std::uint8_t lengthSize);

} // namespace quorvel::desktop
