#pragma once

#include "transport/frame_reader.h"

#include <string_view>

namespace quorvel::transport {

// Control stream: each message is a 4-byte big-endian length, then that many bytes of UTF-8
// JSON.
inline constexpr std::uint32_t maxControlFrameLength = 1u << 20;

// None when the text is longer than a frame may be.
std::optional<Bytes> encodeControlFrame(std::string_view json);
FrameReader makeControlFrameReader();

} // namespace quorvel::transport
