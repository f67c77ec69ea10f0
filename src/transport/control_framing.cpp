/*
 * Builds length-prefixed control frames and the reader that takes them apart, both held to the
 * same maximum payload length.
 */
#include "transport/control_framing.h"

namespace quorvel::transport {

std::optional<Bytes> encodeControlFrame(std::string_view json)
{
    if (json.size() > maxControlFrameLength)
        return std::nullopt;
    Bytes frame;
    frame.reserve(4 + json.size());
    // A 5-byte text gives 9 bytes: the length 5, then the text.
    appendBigEndian32(frame, std::uint32_t(json.size()));
    frame.insert(frame.end(), json.begin(), json.end());
    return frame;
}

FrameReader makeControlFrameReader()
{
    return FrameReader(4, maxControlFrameLength, "control");
}

} // namespace quorvel::transport
