/*
 * Wraps one value in an eight-byte type-and-length header, builds the reader that undoes this, and
 * picks the source byte out of a packet.
 */
#include "transport/media_framing.h"

namespace quorvel::transport {

std::optional<Bytes> encodeMediaFrame(std::span<const std::uint8_t> value, std::uint32_t type)
{
    if (value.size() > maxMediaFrameLength)
        return std::nullopt;
    Bytes frame;
    frame.reserve(8 + value.size());
    appendBigEndian32(frame, type);
    appendBigEndian32(frame, std::uint32_t(value.size()));
    frame.insert(frame.end(), value.begin(), value.end());
    return frame;
}

FrameReader makeMediaFrameReader()
{
    return FrameReader(8, maxMediaFrameLength, "media");
}

std::uint8_t mediaSource(std::span<const std::uint8_t> packet)
{
    // Five bytes are needed because offset 4 is read; shorter packets count as source 0.
    if (packet.size() >= 5 && packet[0] == 'Q' && packet[1] == 'X' && packet[2] == 2)
        return packet[4];
    return 0;
}

} // namespace quorvel::transport
