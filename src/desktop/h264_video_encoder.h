#pragma once

#include "desktop/video_encoder_error.h"
#include "platform/video_encoder.h"
#include "transport/video_packet.h"

#include <functional>
#include <memory>
#include <vector>

namespace quorvel::desktop {

// Turns the frames of one capture stream into video packets: before every key frame a packet
// with the parameter sets, then one packet per encoded frame. Sequence numbers start at 1.
class H264VideoEncoder {
public:
    // Called on the thread that calls encode(), once per packet, configuration first.
    using PacketSink = std::function<void(transport::RemoteVideoPacket)>;

    // Throws VideoEncoderError.
    H264VideoEncoder(platform::VideoEncoderFactory &factory, int width, int height,
                     transport::RemoteVideoSource source, PacketSink onPacket);

    // One frame at a time, from any thread; a failed submission is logged and the frame lost.
    void encode(const platform::CapturedFrame &frame);

private:
    void handleEncodedFrame(const platform::EncodedPicture &picture);

    std::unique_ptr<platform::VideoEncoder> session_;
    std::vector<transport::Bytes> headerParameterSets_;
    std::uint64_t sequence_ = 0;
    transport::RemoteVideoSource source_;
    PacketSink onPacket_;
};

} // namespace quorvel::desktop
