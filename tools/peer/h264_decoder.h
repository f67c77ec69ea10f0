#pragma once

#include "transport/video_packet.h"

#include <QImage>

#include <cstdint>
#include <memory>

namespace quorvel::peer {

// One display's video as the headset receives it: configuration and frame packets, decoded
// with libavcodec into RGB pictures.
class H264Decoder {
public:
    H264Decoder();
    ~H264Decoder();
    H264Decoder(const H264Decoder &) = delete;
    H264Decoder &operator=(const H264Decoder &) = delete;

    // Whether the packet completed a picture; configuration packets only prime the decoder.
    // The picture stays readable until the next decode.
    bool decode(const transport::RemoteVideoPacket &packet);
    int width() const;
    int height() const;
    std::uint8_t lumaAt(int x, int y) const; // (x, y) inside the picture
    QImage image() const;                    // the picture in RGB, converted on each call

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace quorvel::peer
