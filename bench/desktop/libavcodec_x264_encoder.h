#pragma once

#include "platform/video_encoder.h"

namespace quorvel::bench {

// The baseline of the rate-control comparison: libx264 through libavcodec with libx264's own
// average-rate control under a one-second rate buffer (ultrafast, zerolatency, sliced
// threads), as ffmpeg runs it and as this desktop did before it chose the quantisers itself.
class LibavcodecX264Factory final : public platform::VideoEncoderFactory {
public:
    explicit LibavcodecX264Factory(int sliceThreads) : sliceThreads_(sliceThreads) {}
    std::unique_ptr<platform::VideoEncoder> makeEncoder(const platform::VideoEncoderSettings &settings) override;

private:
    int sliceThreads_;
};

} // namespace quorvel::bench
