#pragma once

#include "desktop/video_encoder_error.h"
#include "platform/stream_policy.h"
#include "platform/video_encoder.h"
#include "transport/video_packet.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorvel::desktop {

// Turns the frames of one capture stream into video packets: before every key frame a packet
// with the parameter sets, then one packet per encoded frame. Sequence numbers start at 1.
class H264VideoEncoder {
public:
    // Called on the thread that calls encode(), once per packet, configuration first.
    using PacketSink = std::function<void(transport::RemoteVideoPacket)>;

    // Opens the codec at the policy's frame rate, key-frame interval and ceiling. Throws
    // VideoEncoderError.
    H264VideoEncoder(platform::VideoEncoderFactory &factory, int width, int height, transport::RemoteVideoSource source,
                     PacketSink onPacket, const platform::StreamPolicy &policy = {});

    // One frame at a time, from any thread; a failed submission is logged and the frame lost.
    // A frame is a key frame when one was asked for, or when the last one is as old as the
    // policy's key-frame interval (the screen may go still for long, so the codec's frame count
    // alone would not do).
    void encode(const platform::CapturedFrame &frame);

    // Makes the next frame a key frame. Any thread.
    void requestKeyFrame() { keyFrameRequested_ = true; }
    // The average bit rate from the next frame on. Any thread.
    void setAverageBitRate(std::int64_t bitsPerSecond) { requestedBitRate_ = bitsPerSecond; }

private:
    void handleEncodedFrame(const platform::EncodedPicture &picture);

    std::unique_ptr<platform::VideoEncoder> session_;
    std::vector<transport::Bytes> headerParameterSets_;
    std::uint64_t sequence_ = 0;
    std::atomic<bool> keyFrameRequested_ = false;
    std::atomic<std::int64_t> requestedBitRate_ = 0; // 0: no change asked for
    std::optional<std::int64_t> lastKeyFrameNanoseconds_; // of the frame's grab
    std::int64_t keyFrameIntervalNanoseconds_;
    transport::RemoteVideoSource source_;
    PacketSink onPacket_;
};

} // namespace quorvel::desktop
