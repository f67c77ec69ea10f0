#pragma once

#include "transport/video_packet.h"

#include <QImage>

#include <memory>
#include <optional>

namespace quorvel::peer {

// One display's video as the headset receives it: configuration and frame packets, decoded
// with libavcodec into RGB pictures.
class H264Decoder {
public:
    H264Decoder();
    ~H264Decoder();
    H264Decoder(const H264Decoder &) = delete;
    H264Decoder &operator=(const H264Decoder &) = delete;

    // The picture the packet completed, if any; configuration packets only prime the decoder.
    std::optional<QImage> decode(const transport::RemoteVideoPacket &packet);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace quorvel::peer
