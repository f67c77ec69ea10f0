#pragma once

#include "platform/screen_capture_stream.h"
#include "platform/stream_policy.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel::platform {

// The capture service's StreamPolicy gives the frame rate, the opening rate and the key-frame
// interval; these defaults are the standard policy's.
struct VideoEncoderSettings {
    int width = 0;
    int height = 0;
    int framesPerSecond = StreamPolicy{}.framesPerSecond;
    std::int64_t averageBitRate = StreamPolicy{}.bitRate.ceiling;       // also the highest it may be set to
    int keyFrameIntervalFrames = StreamPolicy{}.keyFrameIntervalFrames; // a key frame at least this often

    static VideoEncoderSettings of(const StreamPolicy &policy, int width, int height)
    {
        return {.width = width,
                .height = height,
                .framesPerSecond = policy.framesPerSecond,
                .averageBitRate = policy.bitRate.ceiling,
                .keyFrameIntervalFrames = policy.keyFrameIntervalFrames};
    }
};

// One encoded picture in Annex B form (start-code delimited NAL units).
struct EncodedPicture {
    std::vector<std::uint8_t> annexB;
    bool keyFrame = false;
};

// An encoder could not be made. `status` is the codec library's status; `key` names the
// setting that failed in the configuration stage.
class VideoEncoderSetupError : public std::runtime_error {
public:
    enum class Stage { creation, configuration };
    VideoEncoderSetupError(Stage stage, std::string key, int status)
        : std::runtime_error("video encoder setup failed at " + key + ": " + std::to_string(status)),
          stage(stage), key(std::move(key)), status(status)
    {
    }
    Stage stage;
    std::string key;
    int status;
};

// A real-time H.264 encoder without frame reordering. Used from one thread at a time.
class VideoEncoder {
public:
    using Output = std::function<void(const EncodedPicture &)>;
    virtual ~VideoEncoder() = default;

    // The stream's parameter sets (SPS, PPS) in Annex B form, as the codec put them in its
    // global header; empty when it has none.
    virtual const std::vector<std::uint8_t> &parameterSets() const = 0;
    // Which codec serves, for logs.
    virtual std::string name() const = 0;
    // Encodes one frame, scaled to the encoder's size, as a key frame (an IDR picture) when
    // `keyFrame` is set, and calls `output` synchronously for every picture that comes out.
    // Returns 0, or the codec library's status of a failed submission (the frame is then lost).
    virtual int encode(const CapturedFrame &frame, bool keyFrame, const Output &output) = 0;
    // The average bit rate from the next frame on, at most the one the encoder was made with. A
    // codec that cannot change its rate while it runs keeps the one it was made with.
    virtual void setAverageBitRate(std::int64_t bitsPerSecond) = 0;
};

class VideoEncoderFactory {
public:
    virtual ~VideoEncoderFactory() = default;
    // Throws VideoEncoderSetupError.
    virtual std::unique_ptr<VideoEncoder> makeEncoder(const VideoEncoderSettings &settings) = 0;
};

} // namespace quorvel::platform
