// Packet parsing on arbitrary bytes: none, or a packet whose version-2 form reads back to it
// (and is the input itself when the input was version 2).
#include "transport/video_packet.h"

#include <algorithm>
#include <cstdlib>

using namespace quorvel::transport;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::span bytes(data, size);
    const auto packet = RemoteVideoPacket::fromEncoded(bytes);
    if (!packet)
        return 0;
    const Bytes encoded = packet->encoded();
    if (RemoteVideoPacket::fromEncoded(encoded) != packet)
        std::abort();
    if (bytes[2] == 2 && !std::equal(encoded.begin(), encoded.end(), bytes.begin(), bytes.end()))
        std::abort();
    return 0;
}
