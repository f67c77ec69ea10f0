#pragma once

#include "transport/frame_reader.h"

namespace quorvel::transport {

// Media streams: each message is a 4-byte big-endian type, a 4-byte big-endian length, then
// the value (one video packet).
inline constexpr std::uint32_t videoPacketMessageType = 1;
inline constexpr std::uint32_t maxMediaFrameLength = 16u << 20;

// None when the value is longer than a frame may be.
std::optional<Bytes> encodeMediaFrame(std::span<const std::uint8_t> value,
                                      std::uint32_t type = videoPacketMessageType);
FrameReader makeMediaFrameReader();

// The video source a packet belongs to: the byte at offset 4 of a version-2 packet ("QX",
// version 2), else 0, the main display.
std::uint8_t mediaSource(std::span<const std::uint8_t> packet);

} // namespace quorvel::transport
